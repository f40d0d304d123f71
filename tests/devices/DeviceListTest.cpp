#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/AccessTable.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "fakes/ChildProcess.h"

namespace plinvar {
namespace {

using test::TempDir;
using test::WriteFile;

struct LineCase {
    const char* name;
    std::string line;
    LineKind kind;
    DeviceLine device;       // for Device
    SkipReason reason = {};  // for Skipped
    std::optional<LineWarning> warning = {};
};

TEST(ParseDeviceLine, LineRules) {
    const std::string longAccess = "c:" + std::string(510, 'p');  // 512 characters
    constexpr auto kTextAfter = LineWarning::TextAfterPassword;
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
        ASSERT_EQ(parsed.kind, c.kind);
        if (c.kind == LineKind::Device) {
            EXPECT_EQ(parsed.device.address, c.device.address);
            EXPECT_EQ(parsed.device.description, c.device.description);
            EXPECT_EQ(parsed.device.accessString, c.device.accessString);
            EXPECT_EQ(parsed.warning, c.warning);
        }
        if (c.kind == LineKind::Skipped) {
            EXPECT_EQ(parsed.skipReason, c.reason);
        }
    }
}

class DeviceListFile : public ::testing::Test {
protected:
    std::string Write(const std::string& content) {
        const std::string path = m_dir.File("devices.dlst");
        EXPECT_TRUE(WriteFile(path, content));
        return path;
    }
    std::string Cell(int row, int column) const { return m_table.GetCellText(row, column); }
    static std::vector<std::pair<int, SkipReason>> Skipped(const DeviceListReport& report) {
        std::vector<std::pair<int, SkipReason>> lines;
        for (const auto& line : report.skipped) {
            lines.emplace_back(line.lineNumber, line.reason);
        }
        return lines;
    }

    TempDir m_dir;
    DeviceTable m_table;
    AccessTable m_access;
};

TEST_F(DeviceListFile, RowsInFileOrderWithShownEmptyProgress) {
    const auto report =
        LoadDeviceList(Write("# lab\r\n\r\n10.0.0.1:One:c1:p1\r\nnot a device\r\n10.0.0.2::c2:p2"),
                       m_table, m_access);
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.rowsAdded, 2);
    EXPECT_EQ(Skipped(report),
              (std::vector<std::pair<int, SkipReason>>{{4, SkipReason::TooFewColons}}));
    EXPECT_TRUE(report.warnings.empty());
    ASSERT_EQ(m_table.GetDeviceCount(), 2);
    EXPECT_EQ(Cell(0, COLUMN_ADDRESS), "10.0.0.1");
    EXPECT_EQ(Cell(0, COLUMN_DESCRIPTION), "One");
    EXPECT_EQ(Cell(1, COLUMN_ADDRESS), "10.0.0.2");  // last line without line feed
    EXPECT_EQ(Cell(1, COLUMN_DESCRIPTION), "");
    DeviceRowSnapshot row;
    m_table.GetRow(1, row);
    EXPECT_TRUE(row.progress.shown);
    EXPECT_EQ(row.progress.percent, 0);
    EXPECT_EQ(row.progress.caption, "");
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c1:p1");
    EXPECT_EQ(m_access.Lookup("10.0.0.2"), "c2:p2");
}

TEST_F(DeviceListFile, EveryLineWithoutRowIsReportedButCommentsAndBlanksAreNot) {
    const auto report = LoadDeviceList(Write("#x:y:z:w\n\n  \t\na:b\na:b:c:d:e\n::1:d:c:p\n"
                                             "localhost:d:c:p\n10.0.0.01:d:c:p\n"),
                                       m_table, m_access);
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.rowsAdded, 0);
    EXPECT_EQ(Skipped(report), (std::vector<std::pair<int, SkipReason>>{
                                   {4, SkipReason::TooFewColons},
                                   {5, SkipReason::TooManyColons},
                                   {6, SkipReason::TooManyColons},
                                   {7, SkipReason::AddressNotIPv4},
                                   {8, SkipReason::AddressLeadingZero},
                               }));
    EXPECT_EQ(m_table.GetDeviceCount(), 0);
    EXPECT_EQ(m_access.Size(), 0u);
}

TEST_F(DeviceListFile, ByteOrderMarkStartingTheFileIsNotPartOfTheAddress) {
    const std::string bom = "\xEF\xBB\xBF";
    auto report = LoadDeviceList(Write(bom + "10.0.0.1:d:c:p\n" + bom + "10.0.0.2:d:c:p\n"),
                                 m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 1);
    EXPECT_EQ(Cell(0, COLUMN_ADDRESS), "10.0.0.1");
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c:p");
    // Only at the start of the file: elsewhere it is text like any other.
    EXPECT_EQ(Skipped(report),
              (std::vector<std::pair<int, SkipReason>>{{2, SkipReason::AddressNotIPv4}}));

    m_table.DeleteAllDevices();
    report = LoadDeviceList(Write(bom + "# comment\r\n10.0.0.3:d:c:p\r\n"), m_table, m_access);
    EXPECT_TRUE(report.skipped.empty());
    EXPECT_EQ(report.rowsAdded, 1);
}

TEST_F(DeviceListFile, TextAfterThePasswordIsAWarningAndTheRowStays) {
    const auto report =
        LoadDeviceList(Write("10.0.0.1:d:c:pass word\n10.0.0.2:d:c:p   \n10.0.0.1:d:c:p2 # note\n"),
                       m_table, m_access);
    EXPECT_EQ(report.rowsAdded, 2);
    ASSERT_EQ(report.warnings.size(), 2u);
    EXPECT_EQ(report.warnings[0].lineNumber, 1);
    EXPECT_EQ(report.warnings[0].warning, LineWarning::TextAfterPassword);
    EXPECT_EQ(report.warnings[1].lineNumber, 3);     // a repeated address warns too: its
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c:p2");  // credentials are the ones used
    EXPECT_EQ(Skipped(report),
              (std::vector<std::pair<int, SkipReason>>{{3, SkipReason::Duplicate}}));
}

TEST_F(DeviceListFile, RepeatedAddressKeepsFirstRowTakesLaterCredentialsAndNamesFirstLine) {
    m_table.InsertDevice(0, "10.0.0.9");
    const auto report = LoadDeviceList(
        Write("10.0.0.1:first:c1:p1\n10.0.0.2:x:c:p\n10.0.0.1:second:c2:p2\n10.0.0.9:y:c9:p9\n"),
        m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 3);
    EXPECT_EQ(Cell(1, COLUMN_ADDRESS), "10.0.0.1");
    EXPECT_EQ(Cell(1, COLUMN_DESCRIPTION), "first");
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c2:p2");
    EXPECT_EQ(m_access.Lookup("10.0.0.9"), "c9:p9");
    ASSERT_EQ(report.skipped.size(), 2u);
    EXPECT_EQ(report.skipped[0].lineNumber, 3);
    EXPECT_EQ(report.skipped[0].reason, SkipReason::Duplicate);
    EXPECT_EQ(report.skipped[0].earlierLine, 1);
    EXPECT_EQ(DescribeSkippedLine(report.skipped[0]),
              "address of line 1 again; its credentials apply");
    EXPECT_EQ(report.skipped[1].earlierLine, 0);
    EXPECT_EQ(DescribeSkippedLine(report.skipped[1]),
              "address already in the table; its credentials apply");
}

// A longer address that starts with a shorter one must not hide the shorter device.
TEST_F(DeviceListFile, AddressThatPrefixesAnEarlierRowIsStillAdded) {
    LoadDeviceList(Write("10.0.0.10:ten:c:p\n10.0.0.1:one:c:p\n"), m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 2);
    EXPECT_EQ(Cell(1, COLUMN_ADDRESS), "10.0.0.1");
}

TEST_F(DeviceListFile, ChoosingMissingFileEmptiesTableAndKeepsAccessTable) {
    SharedPath listPath;
    ChooseDeviceList(Write("10.0.0.1:d:c:p\n"), listPath, m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 1);

    const std::string missing = m_dir.File("missing.dlst");
    const auto report = ChooseDeviceList(missing, listPath, m_table, m_access);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->opened);
    EXPECT_EQ(listPath.Get(), missing);
    EXPECT_EQ(m_table.GetDeviceCount(), 0);
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c:p");
}

TEST_F(DeviceListFile, CancelledChoiceChangesNothing) {
    SharedPath listPath;
    const std::string path = Write("10.0.0.1:d:c:p\n");
    ChooseDeviceList(path, listPath, m_table, m_access);
    EXPECT_FALSE(ChooseDeviceList(std::nullopt, listPath, m_table, m_access).has_value());
    EXPECT_EQ(listPath.Get(), path);
    EXPECT_EQ(m_table.GetDeviceCount(), 1);
}

}  // namespace
}  // namespace plinvar
