#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "present/ReportEntries.h"
#include "run/RetryPlan.h"
#include "run/RunLedger.h"

namespace plinvar {
namespace {

using test::Address;
using test::TempDir;

Device Listed(const std::string& address) {
    return {Address(address), "", {"public", "S3cret-pw"}};
}

ReportEntry Entry(const std::string& address, const std::string& outcome,
                  const std::string& carriedOver = {}) {
    ReportEntry entry;
    entry.address = address;
    entry.outcome = outcome;
    entry.reason = outcome + " here";
    entry.oldVersion = "1.0";
    entry.carriedOver = carriedOver;
    return entry;
}

template <typename T, typename Text>
std::vector<std::string> Texts(const std::vector<T>& items, Text text) {
    std::vector<std::string> texts;
    for (const T& item : items) {
        texts.push_back(text(item));
    }
    return texts;
}

std::vector<std::string> Addresses(const std::vector<DeviceAddress>& addresses) {
    return Texts(addresses, [](const DeviceAddress& a) { return a.text; });
}

// Both front ends take the listed devices in list order, each once; those the list lacks
// are named in the record's order.
TEST(RetryPlan, SelectsListedDevicesInListOrderAndNamesTheMissingOnes) {
    const std::vector<Device> listed = {Listed("10.0.0.1"), Listed("10.0.0.2"), Listed("10.0.0.3"),
                                        Listed("10.0.0.2")};
    const RetrySelection selection = SelectForRetry(
        listed,
        {Address("10.0.0.9"), Address("10.0.0.3"), Address("10.0.0.2"), Address("10.0.0.7")});
    EXPECT_EQ(Texts(selection.devices, [](const Device& d) { return d.address.text; }),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(Addresses(selection.missing), (std::vector<std::string>{"10.0.0.9", "10.0.0.7"}));
    EXPECT_EQ(MissingFromListText(selection.missing),
              "2 devices to retry are not in the device list: 10.0.0.9, 10.0.0.7");
    EXPECT_TRUE(SelectForRetry(listed, {}).devices.empty());
}

// The retry wave's record is the campaign's: the earlier order, this wave's entries where it
// took the device, the others marked with the record they were first carried from.
TEST(RetryPlan, CarryOverKeepsTheEarlierOrderAndWhereEachEntryWasDone) {
    const std::vector<ReportEntry> earlier = {Entry("10.0.0.1", "upgraded", "wave1.json"),
                                              Entry("10.0.0.2", "failed"),
                                              Entry("10.0.0.3", "upgraded")};
    const std::vector<ReportEntry> run = {Entry("10.0.0.4", "upgraded"),
                                          Entry("10.0.0.2", "upgraded")};
    const std::vector<ReportEntry> merged = CarryOver(earlier, "wave2.csv", run);
    EXPECT_EQ(Texts(merged, [](const ReportEntry& e) { return e.address + " " + e.carriedOver; }),
              (std::vector<std::string>{"10.0.0.1 wave1.json", "10.0.0.2 ", "10.0.0.3 wave2.csv",
                                        "10.0.0.4 "}));
    EXPECT_EQ(merged[1], run[1]);
}

struct PlanCase {
    const char* name;
    std::vector<ReportEntry> entries;
    std::vector<std::string> toRetry;  // empty with `error`
    const char* error;                 // a part of the refusal; null: read
};

class ReadRetryPlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ReadRetryPlanCases, RetriesWhatDidNotSucceedAndRefusesWhatIsNoRunsRecord) {
    const PlanCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("wave1.json");
    ASSERT_EQ(WriteReportFile(path, c.entries), std::nullopt);
    std::string error;
    const std::optional<RetryPlan> plan = ReadRetryPlan(path, error);
    if (c.error != nullptr) {
        EXPECT_FALSE(plan);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(plan) << error;
    EXPECT_EQ(Addresses(plan->toRetry), c.toRetry);
    EXPECT_EQ(plan->entries, c.entries);
    EXPECT_EQ(plan->name, "wave1.json");
}

INSTANTIATE_TEST_SUITE_P(
    RetryPlan, ReadRetryPlanCases,
    ::testing::Values(
        // In flight when the record was last written, a code of a later version, or named twice:
        // no success, retried once.
        PlanCase{"NoSuccess",
                 {Entry("10.0.0.1", "upgraded"), Entry("10.0.0.2", "failed"),
                  Entry("10.0.0.3", "in_progress"), Entry("10.0.0.4", "uploaded"),
                  Entry("10.0.0.5", "wrong_model"), Entry("10.0.0.6", "already_current"),
                  Entry("10.0.0.2", "failed")},
                 {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"},
                 nullptr},
        PlanCase{"Inventory",
                 {Entry("10.0.0.1", "current"), Entry("10.0.0.2", "unreachable")},
                 {},
                 "it is an inventory"},
        PlanCase{"NotAnAddress",
                 {Entry("10.0.0.1", "failed"), Entry("010.0.0.2", "failed")},
                 {},
                 "device 2: 010.0.0.2 is not a device address"}),
    [](const ::testing::TestParamInfo<PlanCase>& each) { return std::string(each.param.name); });

// An opened record stands in for what no run here told: shown and exported as it is, its
// failures retried when listed, until a run tells the device's state.
TEST(RetryPlan, TheLedgerShowsAnOpenedRecordUntilARunTellsTheDevicesState) {
    RunLedger ledger;
    ledger.SetList({Listed("10.0.0.1"), Listed("10.0.0.2"), Listed("10.0.0.3")});
    ledger.TakeRecord({Entry("10.0.0.1", "upgraded"), Entry("10.0.0.2", "not_verified"),
                       Entry("10.0.0.9", "failed"), Entry("10.0.0.3", "uploaded")});
    const auto& entries = ledger.Entries();
    ASSERT_EQ(entries.size(), 4u);  // the unlisted device is known, not shown as listed
    EXPECT_FALSE(entries[3].listed);
    EXPECT_EQ(RunLedger::OutcomeOf(entries[1]), Outcome::NotVerified);
    EXPECT_EQ(RunLedger::OutcomeOf(entries[2]), Outcome::InterruptedAfterUpload);
    EXPECT_EQ(ReportEntryFor(entries[1], CredentialMask(), "sha"),
              Entry("10.0.0.2", "not_verified"));
    EXPECT_EQ(Addresses(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));

    // A list loaded afterwards keeps what the record said, and a device it adds that nothing
    // is known of is no failure to retry.
    ledger.SetList({Listed("10.0.0.9"), Listed("10.0.0.2"), Listed("10.0.0.4")});
    EXPECT_EQ(Addresses(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.9", "10.0.0.2"}));

    RunEvent done;
    done.run = 1;
    done.kind = RunEventKind::DeviceDone;
    done.device.address = Address("10.0.0.2");
    done.device.outcome = Outcome::Upgraded;
    ledger.BeginRun(1, {Address("10.0.0.2")});
    ledger.Apply(done);
    EXPECT_EQ(RunLedger::OutcomeOf(entries[1]), Outcome::Upgraded);
    EXPECT_EQ(Addresses(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.9"}));
    EXPECT_EQ(RunReportOf(ledger, CredentialMask(), "").size(), 1u);

    // Another record replaces everything shown.
    ledger.TakeRecord({Entry("10.0.0.4", "failed")});
    EXPECT_EQ(Addresses(ledger.ToRetry()), (std::vector<std::string>{"10.0.0.4"}));
}

}  // namespace
}  // namespace plinvar
