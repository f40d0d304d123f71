/*
 * Checks how a run picks the firmware image for each device from the object id and description the
 * device reports. The first two tests work on the rule text alone; the others set up fake devices
 * and a policy, run the campaign to its end, and then read the uploads, the last state of each
 * device and the report. Devices are looked up by row, which is the order they were added in.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunFixture.h"
#include "present/FailureWords.h"
#include "present/ReportEntries.h"
#include "run/ModelRule.h"
#include "run/RunLedger.h"

namespace plinvar {
namespace {

using test::FakeDevice;

// The inner braces of a case give the object id first and the description second, so {"", "text"}
// is a device that reported a description only.
struct MatchCase {
    const char* rule;
    DeviceModel model;
    bool matches;
};

// An id rule is compared number by number from the front: one ending in 2 takes 2.1 but not 21,
// although the text alone would fit. In a pattern ? takes exactly one character: against two
// spaces it uses up the second one, and "imulated" then meets "simulated" and fails.
TEST(ModelRule, AnObjectIdIsAPrefixByWholePartsAndAnyOtherTextAPatternOfTheDescription) {
    const std::string id = ".1.3.6.1.4.1.32473.2.1";
    const MatchCase cases[] = {
        {".1.3.6.1.4.1.32473.2.1", {id, "x"}, true},
        {"1.3.6.1.4.1.32473.2.1", {id, "x"}, true},  // the leading dot is optional
        {".1.3.6.1.4.1.32473.2", {id, "x"}, true},   // the maker's subtree
        {".1.3.6.1.4.1.32473.2", {".1.3.6.1.4.1.32473.21", "x"}, false},   // not part 2
        {".1.3.6.1.4.1.32473.2.1.5", {id, "x"}, false},                    // deeper than the device
        {".1.3.6.1.4.1.32473.2.1", {"", "1.3.6.1.4.1.32473.2.1"}, false},  // no id given
        {"*model A*", {"", "Plinvar simulated device, model A"}, true},
        {"*MODEL a*", {"", "Plinvar simulated device, model A"}, true},  // letters in any case
        {"model A", {"", "Plinvar simulated device, model A"}, false},   // the whole text
        {"Plinvar ?imulated*", {"", "Plinvar simulated device"}, true},
        {"Plinvar ?imulated*", {"", "Plinvar  simulated device"}, false},
        {"*", {id, ""}, false},  // a blank description is no model, not a match
        {"*", {id, "a"}, true},
        {"a*b*c", {"", "aXbYbZc"}, true},
        {"a*b*c", {"", "aXbYbZ"}, false},
    };
    for (const MatchCase& c : cases) {
        std::string error;
        const auto rule = ParseModelRule(c.rule, error);
        // Ends the test at a rule that does not parse, since the next line dereferences it.
        ASSERT_TRUE(rule) << c.rule << ": " << error;
        EXPECT_EQ(ModelMatches(*rule, c.model), c.matches)
            << c.rule << " against " << c.model.objectId << " \"" << c.model.description << "\"";
    }
}

// Text made of digits and dots is judged as an object id and does not fall back to being a
// pattern, so "1" is refused instead of matching a description "1". 4294967296 is 2^32, one more
// than 32 bits hold.
TEST(ModelRule, TextsThatAreNoRuleAreRefusedWithTheirReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty"},
        {"1..3", "not an object id"},
        {".1.3.", "not an object id"},
        {"1", "at least two numbers"},
        {".1.3.06", "not an object id"},          // leading zeros never match an agent's id
        {".1.3.4294967296", "not an object id"},  // above 32 bits
        {"model\x1b[2J", "control character"},
    };
    for (const auto& [text, reason] : cases) {
        std::string error;
        EXPECT_FALSE(ParseModelRule(text, error)) << text;
        EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
    }
}

class ModelImagesTest : public UpgradeRunTest {
protected:
    // The model text must be a valid rule: the parse result is dereferenced unchecked and its
    // error is dropped. Without `expect` the entry names no version for its image.
    ImageForModel For(const char* model, const std::shared_ptr<const FirmwareImage>& image,
                      std::optional<std::string> expect = std::nullopt) {
        std::string error;
        return {*ParseModelRule(model, error), image, std::move(expect)};
    }
    // The image is shared and const, so several policy entries and the test itself can hold the
    // same one.
    std::shared_ptr<const FirmwareImage> Load(const std::string& path) {
        return std::make_shared<const FirmwareImage>(LoadFirmwareImage(path));
    }
};

TEST_F(ModelImagesTest, EachDeviceGetsTheImageOfItsModelAndAWrongModelNothingAtAll) {
    FakeDevice a;
    FakeDevice b;
    // Fits the second rule by its description only; its id ends in 2.2, so the first rule, ending
    // in 2.1, passes it by.
    b.model = {".1.3.6.1.4.1.32473.2.2", "Simulated model B"};
    b.versions = {"5.0", "6.0"};
    FakeDevice other;
    other.model = {".1.3.6.1.4.1.8072.3.2.10", "Linux router\x1b[2J 5.10"};
    FakeDevice blank;
    blank.model = {"", ""};  // answers its version, and nothing of its model
    AddDevice("127.0.3.1", a);
    AddDevice("127.0.3.2", b);
    AddDevice("127.0.3.3", other);
    AddDevice("127.0.3.4", blank);
    // The two sizes differ so that an upload's size tells which image was sent.
    const auto imageA = Load(WriteImage("a.bin", 1000));
    const auto imageB = Load(WriteImage("b.bin", 3000));
    std::vector<std::string> packets;
    m_network.beforeEachCall = [&packets](const std::string& call, const std::string& address) {
        packets.push_back(call + " " + address);
    };

    RunPolicy policy;
    policy.imagesByModel = {For(".1.3.6.1.4.1.32473.2.1", imageA, "2.0"),
                            For("*model B", imageB, "6.0")};
    RunToEnd(policy);

    const std::vector<test::UploadRecord> uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].address, "127.0.3.1");
    EXPECT_EQ(uploads[0].imageSize, 1000u);
    EXPECT_EQ(uploads[1].address, "127.0.3.2");
    EXPECT_EQ(uploads[1].imageSize, 3000u);
    // The wrong models were asked once (version and model together) and sent nothing else.
    for (const char* address : {"127.0.3.3", "127.0.3.4"}) {
        // An exact count of one also catches a repeated query, which the check for other calls
        // below would let through.
        EXPECT_EQ(std::count(packets.begin(), packets.end(), std::string("query ") + address), 1);
        EXPECT_EQ(std::count_if(packets.begin(), packets.end(),
                                [&](const std::string& p) {
                                    return p.ends_with(address) && !p.starts_with("query");
                                }),
                  0);
    }

    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
    EXPECT_EQ(Last(0).imageSha256, imageA->sha256);
    EXPECT_EQ(Last(0).imageName, "a.bin");
    EXPECT_EQ(Last(1).outcome, Outcome::Upgraded);
    EXPECT_EQ(Last(1).expectedVersion, "6.0");  // its image's, not another's
    EXPECT_EQ(Last(1).imageName, "b.bin");
    EXPECT_EQ(Last(2).outcome, Outcome::WrongModel);
    EXPECT_EQ(Last(3).outcome, Outcome::WrongModel);
    EXPECT_FALSE(IsSuccess(Outcome::WrongModel));
    EXPECT_EQ(FactsOf(Outcome::WrongModel).severity, Severity::Failure);

    // The report names what each reported, with its control characters made harmless, and
    // gives a wrong model no image.
    CredentialMask mask;
    RunLedger ledger;
    // The report is rebuilt by replaying the logged events: first the list, then the run with its
    // number and addresses, then each event in logged order. Report entries are then read by the
    // same rows as the devices.
    ledger.SetList(m_devices);
    std::vector<DeviceAddress> addresses;
    for (const Device& device : m_devices) {
        addresses.push_back(device.address);
    }
    const std::vector<test::RunLog::Entry> entries = m_log.Entries();
    // The run's number is taken from the first event, so there must be one.
    ASSERT_FALSE(entries.empty());
    ledger.BeginRun(entries.front().event.run, addresses);
    for (const auto& entry : entries) {
        ledger.Apply(entry.event);
    }
    const std::vector<ReportEntry> report = RunReportOf(ledger, mask, "");
    ASSERT_EQ(report.size(), 4u);
    EXPECT_EQ(report[0].model, ".1.3.6.1.4.1.32473.2.1 \"Simulated model A\"");
    EXPECT_EQ(report[0].image, "a.bin");
    EXPECT_EQ(report[2].outcome, "wrong_model");
    EXPECT_EQ(report[2].image, "");
    EXPECT_EQ(report[2].imageSha256, "");
    EXPECT_EQ(report[2].reason.find('\x1b'), std::string::npos);
    // The reason follows the outcome "wrong model" on a line: it names what the device
    // reported without saying "model" again.
    EXPECT_EQ(report[2].reason.rfind("Reports .1.3.6.1.4.1.8072.3.2.10 \"Linux router", 0), 0u)
        << report[2].reason;
    // The fragment starts at the quote that closes the description, so the cleaned text between
    // the two checks is left open.
    EXPECT_NE(report[2].reason.find("\", which no image of this campaign is for: not flashed"),
              std::string::npos)
        << report[2].reason;
    EXPECT_EQ(report[3].reason, "Reports neither sysObjectID.0 nor sysDescr.0: not flashed");
    for (const ReportEntry& entry : report) {
        // Leaving off the first letter catches both "Model" and "model".
        EXPECT_EQ(entry.reason.find("odel"), std::string::npos) << entry.reason;
    }
}

// The device fits both rules in each run. The order of the rules does not settle it: two entries
// with one image count as one choice, while two different images leave the device without any.
TEST_F(ModelImagesTest, ADeviceFittingTwoDifferentImagesGetsNeitherButOneImageMayServeTwoModels) {
    AddDevice("127.0.3.1");
    const auto imageA = Load(WriteImage("a.bin", 1000));
    const auto imageB = Load(WriteImage("b.bin", 2000));

    RunPolicy policy;
    policy.imagesByModel = {For(".1.3.6.1.4.1.32473", imageA), For("*model A", imageA)};
    RunToEnd(policy);
    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
    EXPECT_EQ(m_network.Uploads().size(), 1u);

    // Clears the first run's events so that Last(0) speaks of the second run. The network's
    // uploads are not cleared, which is why the count below is still one.
    m_log.Reset();
    policy.imagesByModel = {For(".1.3.6.1.4.1.32473", imageA), For("*model A", imageB)};
    RunToEnd(policy);
    EXPECT_EQ(Last(0).outcome, Outcome::WrongModel);
    EXPECT_EQ(m_network.Uploads().size(), 1u);  // nothing more was sent
    const std::string reason = OutcomeReason(Last(0), Outcome::WrongModel);
    EXPECT_NE(reason.find("more than one image (a.bin, b.bin)"), std::string::npos) << reason;
}

TEST_F(ModelImagesTest, WithoutImagesByModelNoModelIsAsked) {
    FakeDevice device;
    device.model = {"", ""};  // would be a wrong model if one were checked
    AddDevice("127.0.3.1", device);
    RunToEnd();
    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
    // The upgrade alone would not prove that the model went unasked; this flag shows that none was
    // read.
    EXPECT_FALSE(Last(0).modelRead);
}

}  // namespace
}  // namespace plinvar
