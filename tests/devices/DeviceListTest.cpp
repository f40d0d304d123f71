/*
 * Checks how the text of a device list becomes devices, skipped lines and warnings.
 * ParseDeviceLine judges one line by itself; LoadDeviceList and ParseDeviceList apply the same
 * rules to a file or to text in memory and add what needs the whole list: line numbers, the byte
 * order mark, repeated addresses, the size limit and stopping. A skipped line does not fail the
 * load, whereas a missing or oversized file or a stop leaves opened false and the list without
 * devices.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceList.h"
#include "fakes/ChildProcess.h"
#include "platform/StopSignal.h"

namespace plinvar {
namespace {

using test::TempDir;
using test::WriteFile;

struct ExpectedDevice {
    std::string address;
    std::string description;
    std::string accessString;  // as the line gives it, split as the loader splits it
};

struct LineCase {
    const char* name;
    std::string line;
    LineKind kind;
    ExpectedDevice device;   // for Device
    SkipReason reason = {};  // for Skipped
    // Compared for each Device row, so a row that leaves it out asserts that there is no warning.
    std::optional<LineWarning> warning = {};
};

TEST(ParseDeviceLine, LineRules) {
    // The longest accepted access string is 511 characters: substr(1) drops the "c" and leaves ":"
    // with 510 letters, which passes, while the full 512 are refused.
    const std::string longAccess = "c:" + std::string(510, 'p');  // 512 characters
    constexpr auto kTextAfter = LineWarning::TextAfterPassword;
    // Colons are counted before the address is looked at, so "fe80::1:d:c:p" has too many colons
    // and is not reported as a bad address. Blanks in front of the access string are dropped, but
    // one inside ends it: "pub lic:secret" leaves "pub", a community with no password, and a
    // warning. In the row with the too long remainder, 1020 letters and ":c:p" make 1024
    // characters after the address.
    const LineCase cases[] = {
        {"device",
         "10.0.0.1:Office:public:secret",
         LineKind::Device,
         {"10.0.0.1", "Office", "public:secret"}},
        {"empty description",
         "10.0.0.1::public:secret",
         LineKind::Device,
         {"10.0.0.1", "", "public:secret"}},
        {"spaces around description stay, before access dropped",
         "10.0.0.1: Front desk :   public:secret",
         LineKind::Device,
         {"10.0.0.1", " Front desk ", "public:secret"}},
        {"space inside credentials cuts access and warns",
         "10.0.0.1:d:pub lic:secret",
         LineKind::Device,
         {"10.0.0.1", "d", "pub"},
         {},
         kTextAfter},
        {"text after password warns",
         "10.0.0.1:d:public:secret  trailing words",
         LineKind::Device,
         {"10.0.0.1", "d", "public:secret"},
         {},
         kTextAfter},
        {"white space after password is no text",
         "10.0.0.1:d:public:secret \t\r",
         LineKind::Device,
         {"10.0.0.1", "d", "public:secret"}},
        {"empty credentials pass", "10.0.0.1:d::", LineKind::Device, {"10.0.0.1", "d", ":"}},
        {"carriage return dropped", "10.0.0.1:d:c:p\r", LineKind::Device, {"10.0.0.1", "d", "c:p"}},
        {"lowest and highest numbers", "0.0.0.0:d:c:p", LineKind::Device, {"0.0.0.0", "d", "c:p"}},
        {"longest access",
         "10.0.0.1:d:" + longAccess.substr(1),
         LineKind::Device,
         {"10.0.0.1", "d", longAccess.substr(1)}},
        {"comment", "#10.0.0.1:d:c:p", LineKind::Ignored, {}},
        {"empty", "", LineKind::Ignored, {}},
        {"only carriage return", "\r", LineKind::Ignored, {}},
        {"only white space", " \t \r", LineKind::Ignored, {}},
        {"two colons", "10.0.0.1:d:c", LineKind::Skipped, {}, SkipReason::TooFewColons},
        {"no colon", "not a device", LineKind::Skipped, {}, SkipReason::TooFewColons},
        {"four colons", "10.0.0.1:d:c:p:x", LineKind::Skipped, {}, SkipReason::TooManyColons},
        {"IPv6 address", "fe80::1:d:c:p", LineKind::Skipped, {}, SkipReason::TooManyColons},
        {"empty address", ":d:c:p", LineKind::Skipped, {}, SkipReason::EmptyAddress},
        {"host name", "router.lab:d:c:p", LineKind::Skipped, {}, SkipReason::AddressNotIPv4},
        {"one integer", "2130706633:d:c:p", LineKind::Skipped, {}, SkipReason::AddressNotIPv4},
        {"NUL after address",
         std::string("10.0.0.1\0:d:c:p", 15),
         LineKind::Skipped,
         {},
         SkipReason::AddressNotIPv4},
        {"space then hash is no comment",
         " #10.0.0.1:d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressWithSpace},
        {"space before address",
         " 10.0.0.1:d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressWithSpace},
        {"space after address",
         "10.0.0.1 :d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressWithSpace},
        {"leading zero", "10.0.0.010:d:c:p", LineKind::Skipped, {}, SkipReason::AddressLeadingZero},
        {"leading zero, long number",
         "127.0.0.0310:d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressLeadingZero},
        {"number above 255",
         "10.0.0.256:d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressNumberTooLarge},
        {"remainder too long",
         "10.0.0.1:" + std::string(1020, 'd') + ":c:p",
         LineKind::Skipped,
         {},
         SkipReason::RemainderTooLong},
        {"access too long",
         "10.0.0.1:d:" + longAccess,
         LineKind::Skipped,
         {},
         SkipReason::AccessStringTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedLine parsed = ParseDeviceLine(c.line);
        // The fields checked below depend on the kind, so a wrong kind ends the test here,
        // together with the rows still to come.
        ASSERT_EQ(parsed.kind, c.kind);
        if (c.kind == LineKind::Device) {
            EXPECT_EQ(parsed.device.address.text, c.device.address);
            // ParseDeviceAddress returns an optional. An expected address that did not parse would
            // be empty and unequal to any address, so a typing error in the table cannot pass.
            EXPECT_EQ(parsed.device.address, ParseDeviceAddress(c.device.address));
            EXPECT_EQ(parsed.device.description, c.device.description);
            // The expected string goes through the same split, so this table checks which part of
            // the line is taken as the access string. The rules of the split have their own test.
            EXPECT_EQ(parsed.device.credentials, SplitAccessString(c.device.accessString));
            EXPECT_EQ(parsed.warning, c.warning);
        }
        if (c.kind == LineKind::Skipped) {
            EXPECT_EQ(parsed.skipReason, c.reason);
        }
    }
}

// gtest builds a new fixture for each test, so each one writes into a directory of its own.
class DeviceListFile : public ::testing::Test {
protected:
    // The name is fixed, so a second Write in the same test replaces the first list. Load the
    // first before writing the next.
    std::string Write(const std::string& content) {
        const std::string path = m_dir.File("devices.dlst");
        // ASSERT needs a function that returns void, so a failed write is reported here and the
        // path is returned all the same.
        EXPECT_TRUE(WriteFile(path, content));
        return path;
    }
    static std::vector<std::string> Addresses(const DeviceList& list) {
        std::vector<std::string> addresses;
        for (const Device& device : list.devices) {
            addresses.push_back(device.address.text);
        }
        return addresses;
    }
    // Pairs allow one comparison of count, order, line number and reason. earlierLine is left out
    // and checked separately for a repeated address.
    static std::vector<std::pair<int, SkipReason>> Skipped(const DeviceList& list) {
        std::vector<std::pair<int, SkipReason>> lines;
        for (const auto& line : list.skipped) {
            lines.emplace_back(line.lineNumber, line.reason);
        }
        return lines;
    }

    TempDir m_dir;
};

using AddressList = std::vector<std::string>;

TEST_F(DeviceListFile, DevicesInFileOrderEachParsedOnce) {
    const DeviceList list =
        LoadDeviceList(Write("# lab\r\n\r\n10.0.0.1:One:c1:p1\r\nnot a device\r\n10.0.0.2::c2:p2"));
    EXPECT_TRUE(list.opened);
    EXPECT_EQ(Skipped(list),
              (std::vector<std::pair<int, SkipReason>>{{4, SkipReason::TooFewColons}}));
    EXPECT_TRUE(list.warnings.empty());
    ASSERT_EQ(Addresses(list), (AddressList{"10.0.0.1", "10.0.0.2"}));  // last without line feed
    EXPECT_EQ(list.devices[0].address.value, 0x0a000001u);
    EXPECT_EQ(list.devices[0].description, "One");
    EXPECT_EQ(list.devices[1].description, "");
    EXPECT_EQ(list.devices[0].credentials, (Credentials{"c1", "p1"}));
    EXPECT_EQ(list.devices[1].credentials, (Credentials{"c2", "p2"}));
}

TEST_F(DeviceListFile, EveryLineWithoutDeviceIsReportedButCommentsAndBlanksAreNot) {
    const DeviceList list =
        LoadDeviceList(Write("#x:y:z:w\n\n  \t\na:b\na:b:c:d:e\n::1:d:c:p\n"
                             "localhost:d:c:p\n10.0.0.01:d:c:p\n"));
    EXPECT_TRUE(list.opened);
    EXPECT_TRUE(list.devices.empty());
    EXPECT_EQ(Skipped(list), (std::vector<std::pair<int, SkipReason>>{
                                 {4, SkipReason::TooFewColons},
                                 {5, SkipReason::TooManyColons},
                                 {6, SkipReason::TooManyColons},
                                 {7, SkipReason::AddressNotIPv4},
                                 {8, SkipReason::AddressLeadingZero},
                             }));
}

TEST_F(DeviceListFile, ByteOrderMarkStartingTheFileIsNotPartOfTheAddress) {
    const std::string bom = "\xEF\xBB\xBF";
    DeviceList list = LoadDeviceList(Write(bom + "10.0.0.1:d:c:p\n" + bom + "10.0.0.2:d:c:p\n"));
    EXPECT_EQ(Addresses(list), (AddressList{"10.0.0.1"}));
    // Only at the start of the file: elsewhere it is text like any other.
    EXPECT_EQ(Skipped(list),
              (std::vector<std::pair<int, SkipReason>>{{2, SkipReason::AddressNotIPv4}}));

    // If the mark stayed, the first line would no longer start with "#" and would be skipped for
    // its missing colons.
    list = LoadDeviceList(Write(bom + "# comment\r\n10.0.0.3:d:c:p\r\n"));
    EXPECT_TRUE(list.skipped.empty());
    EXPECT_EQ(Addresses(list), (AddressList{"10.0.0.3"}));
}

TEST_F(DeviceListFile, TextAfterThePasswordIsAWarningAndTheDeviceStays) {
    const DeviceList list = LoadDeviceList(
        Write("10.0.0.1:d:c:pass word\n10.0.0.2:d:c:p   \n10.0.0.1:d:c:p2 # note\n"));
    EXPECT_EQ(Addresses(list), (AddressList{"10.0.0.1", "10.0.0.2"}));
    ASSERT_EQ(list.warnings.size(), 2u);
    EXPECT_EQ(list.warnings[0].lineNumber, 1);
    EXPECT_EQ(list.warnings[0].warning, LineWarning::TextAfterPassword);
    EXPECT_EQ(list.warnings[1].lineNumber, 3);              // a repeated address warns too: its
    EXPECT_EQ(list.devices[0].credentials.password, "p2");  // credentials are the ones used
    EXPECT_EQ(Skipped(list), (std::vector<std::pair<int, SkipReason>>{{3, SkipReason::Duplicate}}));
}

TEST_F(DeviceListFile, RepeatedAddressKeepsFirstDeviceTakesLaterCredentialsAndNamesFirstLine) {
    const DeviceList list =
        LoadDeviceList(Write("10.0.0.1:first:c1:p1\n10.0.0.2:x:c:p\n10.0.0.1:second:c2:p2\n"));
    ASSERT_EQ(Addresses(list), (AddressList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(list.devices[0].description, "first");
    EXPECT_EQ(list.devices[0].credentials, (Credentials{"c2", "p2"}));
    ASSERT_EQ(list.skipped.size(), 1u);
    EXPECT_EQ(list.skipped[0].lineNumber, 3);
    EXPECT_EQ(list.skipped[0].reason, SkipReason::Duplicate);
    EXPECT_EQ(list.skipped[0].earlierLine, 1);
    EXPECT_EQ(DescribeSkippedLine(list.skipped[0]),
              "address of line 1 again; its credentials apply");
}

// A longer address that starts with a shorter one must not hide the shorter device.
TEST_F(DeviceListFile, AddressThatPrefixesAnEarlierOneIsStillAdded) {
    const DeviceList list = LoadDeviceList(Write("10.0.0.10:ten:c:p\n10.0.0.1:one:c:p\n"));
    EXPECT_EQ(Addresses(list), (AddressList{"10.0.0.10", "10.0.0.1"}));
}

// A list read from standard input is parsed in memory exactly as the same list in a file.
TEST_F(DeviceListFile, AListInMemoryGivesWhatTheSameFileGives) {
    // One text with the cases that could differ between the two ways in: a byte order mark, a bad
    // line, text after a password and a repeated address.
    const std::string text =
        "\xEF\xBB\xBF"
        "10.0.0.1:a:c:p\nbad\n10.0.0.2:b:c:p x\n10.0.0.1:c:d:q\n";
    const DeviceList file = LoadDeviceList(Write(text));
    const DeviceList memory = ParseDeviceList(text);
    EXPECT_TRUE(memory.opened);
    EXPECT_EQ(Addresses(memory), Addresses(file));
    // Compared with fixed values as well, since two equally wrong results would pass the
    // comparison with the file.
    EXPECT_EQ(Addresses(memory), (AddressList{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(Skipped(memory), Skipped(file));
    EXPECT_EQ(memory.warnings.size(), 1u);
    // Taken from the last line, so the later credentials replace the earlier ones in memory too.
    EXPECT_EQ(memory.devices[0].credentials.password, "q");
}

TEST_F(DeviceListFile, MissingFileGivesNoDeviceAndTheSystemsReason) {
    const DeviceList list = LoadDeviceList(m_dir.File("missing.dlst"));
    // This flag tells a list that could not be read from one that is merely empty; devices is
    // empty in both cases.
    EXPECT_FALSE(list.opened);
    EXPECT_EQ(list.error, "No such file or directory");
    EXPECT_TRUE(list.devices.empty());
}

// A wrong file or an endless one costs no more than the largest list: refused, with the reason
// both front ends show; a load that a stop ends gives nothing either.
TEST_F(DeviceListFile, AFileLargerThanAnyListOrAStoppedLoadGivesNoDevice) {
    const std::string huge = m_dir.File("huge.dlst");
    ASSERT_TRUE(WriteFile(huge, "10.0.0.1:One:c1:p1\n"));
    // Grows the file with zero bytes to the first size that is refused, without building 64 MiB of
    // text. The valid line at its start shows that not even a device read before the limit may be
    // kept.
    std::filesystem::resize_file(huge, kLargestDeviceList + 1);
    const DeviceList tooLarge = LoadDeviceList(huge);
    EXPECT_FALSE(tooLarge.opened);
    EXPECT_EQ(tooLarge.error, "more than 64 MiB, larger than any device list");
    EXPECT_TRUE(tooLarge.devices.empty());

    StopSignal stop;
    // Raised before the load starts, so the result does not depend on timing.
    stop.Raise();
    // The null pointer stands for no credential profiles, as in a load without a credentials file.
    const DeviceList stopped = LoadDeviceList(Write("10.0.0.1:One:c1:p1\n"), nullptr, &stop);
    EXPECT_FALSE(stopped.opened);
    EXPECT_TRUE(stopped.devices.empty());

    // A long list already read (standard input's) stops while its lines are parsed.
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":d:c:p\n";
    }
    // The signal raised above is still raised and is used again here.
    const DeviceList parsed = ParseDeviceList(text, nullptr, &stop);
    // No file is involved, but opened is false all the same: callers can tell a stopped load by
    // this flag whichever way the text came in.
    EXPECT_FALSE(parsed.opened);
    EXPECT_EQ(parsed.error, "the load was stopped");
    EXPECT_TRUE(parsed.devices.empty());
    // Without the signal the same text gives all its devices, so the empty list above is due to
    // the stop and not to the text.
    EXPECT_EQ(ParseDeviceList(text).devices.size(), 5000u);
}

}  // namespace
}  // namespace plinvar
