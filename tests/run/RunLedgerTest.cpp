/*
 * Checks the bookkeeping behind a run's report without running anything: events are built by hand
 * and applied to a RunLedger, whose counts, exit status, retry list and report entries are then
 * compared. The first tests pin the text codes of outcomes and version states, which reports are
 * read back by. The ledger tests follow one order: SetList gives the devices, BeginRun names those
 * that belong to the run, and Apply feeds events under that run's id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/TestAddress.h"
#include "present/FailureWords.h"
#include "present/ReportEntries.h"
#include "run/RunLedger.h"

namespace plinvar {
namespace {

using test::Address;

// Every listed device carries the same credentials. The second one is the text that the masking
// test registers as a secret.
Device Listed(const std::string& address, const std::string& description = {}) {
    return {Address(address), description, {"public", "S3cret-pw"}};
}

// The outcome stays empty, so a DeviceTaken event made here leaves its device in flight.
RunEvent Event(RunId run, RunEventKind kind, const std::string& address) {
    RunEvent event;
    event.run = run;
    event.kind = kind;
    event.device.address = Address(address);
    return event;
}

RunEvent Done(RunId run, const std::string& address, Outcome outcome) {
    RunEvent event = Event(run, RunEventKind::DeviceDone, address);
    event.device.outcome = outcome;
    return event;
}

std::vector<std::string> Texts(const std::vector<DeviceAddress>& addresses) {
    std::vector<std::string> texts;
    for (const DeviceAddress& address : addresses) {
        texts.push_back(address.text);
    }
    return texts;
}

TEST(Outcome, EveryCodeNamesItsOutcomeAndOnlyUpgradedAndCurrentSucceed) {
    // This list is written by hand: a new outcome is covered only once it is added here.
    const Outcome all[] = {Outcome::Upgraded,    Outcome::AlreadyCurrent,
                           Outcome::Unchanged,   Outcome::NotVerified,
                           Outcome::Failed,      Outcome::InterruptedAfterUpload,
                           Outcome::Interrupted, Outcome::NotStarted};
    for (const Outcome outcome : all) {
        SCOPED_TRACE(FactsOf(outcome).code);
        EXPECT_EQ(OutcomeFromCode(FactsOf(outcome).code), outcome);
        EXPECT_EQ(IsSuccess(outcome),
                  outcome == Outcome::Upgraded || outcome == Outcome::AlreadyCurrent);
    }
    // Codes match exactly; a trailing space is enough to make one unknown.
    EXPECT_EQ(OutcomeFromCode("upgraded "), std::nullopt);
    EXPECT_EQ(FactsOf(Outcome::Failed).severity, Severity::Failure);
    EXPECT_EQ(FactsOf(Outcome::NotStarted).severity, Severity::None);
}

// An inventory's codes stand in the same report field as outcomes: a reader must never take
// one for the other, or a retry would take current devices for failed ones.
TEST(Outcome, InventoryStatesHaveCodesOfTheirOwn) {
    // Also kept by hand, so a new state has to be added for its code to be checked against the
    // outcome codes.
    const VersionState all[] = {VersionState::Current,  VersionState::OtherVersion,
                                VersionState::Answered, VersionState::Unreachable,
                                VersionState::Refused,  VersionState::LocalError};
    for (const VersionState state : all) {
        const char* code = VersionStateCode(state);
        SCOPED_TRACE(code);
        EXPECT_EQ(VersionStateFromCode(code), state);
        EXPECT_EQ(OutcomeFromCode(code), std::nullopt);
    }
    // The loop above shows that no state code reads as an outcome; this one checks the other
    // direction with a few codes that are not version states.
    for (const char* code : {"upgraded", "already_current", "not_started", "in_progress"}) {
        EXPECT_EQ(VersionStateFromCode(code), std::nullopt) << code;
    }
    const std::optional<std::string> none;
    // The first argument is the version read and the second the expected one. No answer means
    // Unreachable, and the third argument turns that same silence into Refused. An empty string
    // still counts as an answer, and the comparison is exact, so "2.4 " is another version than
    // "2.4".
    EXPECT_EQ(StateOfVersion(none, "2.4"), VersionState::Unreachable);
    EXPECT_EQ(StateOfVersion("2.4", "2.4"), VersionState::Current);
    EXPECT_EQ(StateOfVersion("2.4 ", "2.4"), VersionState::OtherVersion);
    EXPECT_EQ(StateOfVersion("2.4", none), VersionState::Answered);
    EXPECT_EQ(StateOfVersion("", none), VersionState::Answered);
    EXPECT_EQ(StateOfVersion(none, "2.4", true), VersionState::Refused);
}

// One device is done, one is taken and one is untouched, so each of the three ways a device can be
// counted shows up once.
TEST(RunLedger, CountsTheRunsDevicesAndGivesTheExitStatus) {
    RunLedger ledger;
    ledger.SetList({Listed("10.0.0.1"), Listed("10.0.0.2"), Listed("10.0.0.3")});
    ledger.BeginRun(1, {Address("10.0.0.1"), Address("10.0.0.2"), Address("10.0.0.3")});
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.1"));
    ledger.Apply(Done(1, "10.0.0.1", Outcome::Upgraded));
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.2"));
    // A late event of another run changes nothing.
    ledger.Apply(Done(7, "10.0.0.3", Outcome::Upgraded));

    const RunCounts counts = ledger.Counts();
    EXPECT_EQ(counts.devices, 3);
    EXPECT_EQ(counts.Of(Outcome::Upgraded), 1);
    EXPECT_EQ(counts.Of(Outcome::Interrupted), 1);  // in flight
    EXPECT_EQ(counts.Of(Outcome::NotStarted), 1);
    // With an argument of 0 the unfinished devices alone make the status 1. An argument of 2 gives
    // 130 whatever the devices did, in line with the shell convention of 128 plus the signal
    // number.
    EXPECT_EQ(ledger.ExitStatus(0), 1);
    EXPECT_EQ(ledger.ExitStatus(2), 130);
    // Both the device in flight and the one never taken up are due for a retry, in list order.
    EXPECT_EQ(Texts(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));

    // The device counted as Interrupted above was only in flight; its DeviceDone replaces that.
    // AlreadyCurrent counts as success, so the status can drop to 0.
    ledger.Apply(Done(1, "10.0.0.2", Outcome::AlreadyCurrent));
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.3"));
    ledger.Apply(Done(1, "10.0.0.3", Outcome::Upgraded));
    EXPECT_EQ(ledger.ExitStatus(0), 0);
    EXPECT_TRUE(ledger.ToRetry().empty());
}

// A device's record goes with its address, wherever a reloaded list puts it, and a device the
// run touched stays on record when the new list leaves it out.
TEST(RunLedger, KeepsEachDevicesRecordByAddressAcrossListReloads) {
    RunLedger ledger;
    ledger.SetList({Listed("10.0.0.1", "one"), Listed("10.0.0.2", "two")});
    ledger.BeginRun(1, {Address("10.0.0.1"), Address("10.0.0.2")});
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.1"));
    ledger.Apply(Done(1, "10.0.0.1", Outcome::Upgraded));
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.2"));

    // The same devices in another order, one gone and one new.
    ledger.SetList({Listed("10.0.0.3", "three"), Listed("10.0.0.1", "first again")});
    ledger.AddToRun({Address("10.0.0.3"), Address("10.0.0.1")});
    const auto& entries = ledger.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Listed devices come first, in the order of the new list, and the one that was dropped
    // follows them.
    EXPECT_EQ(entries[0].address.text, "10.0.0.3");
    EXPECT_EQ(entries[1].address.text, "10.0.0.1");
    EXPECT_EQ(RunLedger::OutcomeOf(entries[1]), Outcome::Upgraded);
    EXPECT_EQ(entries[1].description, "first again");
    EXPECT_EQ(entries[2].address.text, "10.0.0.2");  // in flight, no longer listed
    EXPECT_FALSE(entries[2].listed);
    EXPECT_EQ(ledger.LastTaken(), 2u);

    // Its events still land on its record.
    ASSERT_EQ(ledger.Apply(Done(1, "10.0.0.2", Outcome::Failed)), 2u);
    const RunCounts counts = ledger.Counts();
    EXPECT_EQ(counts.devices, 3);
    EXPECT_EQ(counts.Of(Outcome::Upgraded), 1);
    EXPECT_EQ(counts.Of(Outcome::Failed), 1);
    EXPECT_EQ(counts.Of(Outcome::NotStarted), 1);
    // Nothing done is retried; the device that left the list is, being the run's.
    EXPECT_EQ(Texts(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.3", "10.0.0.2"}));
}

// A retry counts only its own devices; the others keep what they had.
TEST(RunLedger, ARetryCountsItsOwnDevicesAndKeepsTheOthersRecords) {
    RunLedger ledger;
    ledger.SetList({Listed("10.0.0.1"), Listed("10.0.0.2")});
    ledger.BeginRun(1, {Address("10.0.0.1"), Address("10.0.0.2")});
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.1"));
    ledger.Apply(Done(1, "10.0.0.1", Outcome::Upgraded));
    ledger.Apply(Event(1, RunEventKind::DeviceTaken, "10.0.0.2"));
    ledger.Apply(Done(1, "10.0.0.2", Outcome::Failed));

    ledger.BeginRun(2, ledger.ToRetry());
    RunCounts counts = ledger.Counts();
    EXPECT_EQ(counts.devices, 1);
    EXPECT_EQ(counts.Of(Outcome::NotStarted), 1);
    // The run's report names only its devices; the export of the list keeps the earlier
    // outcome until the retry takes the device up.
    const auto report = RunReportOf(ledger, CredentialMask(), "");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].outcome, "not_started");
    EXPECT_EQ(RunLedger::OutcomeOf(ledger.Entries()[1]), Outcome::Failed);

    // From here on the retry's own result stands in place of the Failed left by run 1.
    ledger.Apply(Event(2, RunEventKind::DeviceTaken, "10.0.0.2"));
    ledger.Apply(Done(2, "10.0.0.2", Outcome::Upgraded));
    counts = ledger.Counts();
    EXPECT_EQ(counts.Of(Outcome::Upgraded), 1);
    EXPECT_EQ(ledger.ExitStatus(0), 0);
}

// The report's words come from one place; no credential reaches them.
TEST(RunLedger, EntryForMasksDeviceTextsAndGivesTheReasonWords) {
    RunLedger ledger;
    // The description holds an escape character that starts a terminal control sequence. The
    // report must show it as "?", leaving the harmless rest, "[2J", as plain text.
    ledger.SetList({Listed("10.0.0.1", "Desk\x1b[2J"), Listed("10.0.0.2")});
    ledger.BeginRun(1, {Address("10.0.0.1"), Address("10.0.0.2")});
    RunEvent taken = Event(1, RunEventKind::DeviceTaken, "10.0.0.1");
    ledger.Apply(taken);
    RunEvent failed = Done(1, "10.0.0.1", Outcome::Failed);
    failed.device.stage = DeviceStage::Uploading;
    failed.device.failure = DeviceFailure::Rejected;
    // The secret is joined to other text here, so masking has to work inside a word:
    // "admin_S3cret-pw" becomes "admin_***".
    failed.device.deviceMessage = "Access violation: admin_S3cret-pw";
    failed.device.oldVersion = "1.0 S3cret-pw";
    failed.device.oldVersionRead = true;
    failed.device.imageSha256 = "ab";
    failed.device.startedAt = std::chrono::system_clock::now();
    // Three seconds apart, so the two times still differ when they are written to whole seconds.
    failed.device.endedAt = failed.device.startedAt + std::chrono::seconds(3);
    ledger.Apply(failed);
    CredentialMask mask;
    mask.AddSecret("S3cret-pw");

    const auto report = RunReportOf(ledger, mask, "cd");
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].description, "Desk?[2J");
    EXPECT_EQ(report[0].outcome, "failed");
    EXPECT_EQ(report[0].failure, "rejected");
    EXPECT_EQ(report[0].reason, "Access violation: admin_***");
    EXPECT_EQ(report[0].oldVersion, "1.0 ***");
    // A version that was not read is absent, not an empty string.
    EXPECT_EQ(report[0].newVersion, std::nullopt);
    EXPECT_EQ(report[0].imageSha256, "ab");  // the image this device was sent
    EXPECT_LT(report[0].startedAt, report[0].endedAt);
    EXPECT_EQ(report[1].outcome, "not_started");
    // A device with no image hash of its own gets the one passed to RunReportOf, "cd".
    EXPECT_EQ(report[1].imageSha256, "cd");
    EXPECT_TRUE(report[1].startedAt.empty());

    // Each row gives the facts that choose the wording. An old version of " " is treated like an
    // unknown one, so a blank answer is not offered as something to compare with.
    const struct {
        Outcome outcome;
        std::optional<std::string> oldVersion;
        bool newVersion;
        const char* reason;
    } words[] = {
        {Outcome::NotVerified, {}, false, "no version read afterwards"},
        {Outcome::NotVerified, {}, true, "no version known from before to compare with"},
        {Outcome::NotVerified, " ", true, "no version known from before to compare with"},
        {Outcome::NotVerified, "1.0", true,
         "reported 2.0 only once, at the end of the wait: verify the device"},
        {Outcome::InterruptedAfterUpload, {}, false, "the device has the whole image: verify it"},
        {Outcome::Upgraded, "1.0", true, ""},
    };
    for (const auto& c : words) {
        // The device's own outcome is left empty, because OutcomeReason takes the outcome as a
        // separate argument.
        DeviceState device;
        device.oldVersion = c.oldVersion;
        if (c.newVersion) {
            device.newVersion = "2.0";
        }
        EXPECT_EQ(OutcomeReason(device, c.outcome), c.reason);
    }
}

}  // namespace
}  // namespace plinvar
