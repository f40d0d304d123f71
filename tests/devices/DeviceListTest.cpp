#include <gtest/gtest.h>

#include <string>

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
};

TEST(ParseDeviceLine, LineRules) {
    const std::string longAddress(52, '1');
    const std::string longAccess = "c:" + std::string(510, 'p');  // 512 characters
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
        {"space inside credentials cuts access",
         "10.0.0.1:d:pub lic:secret",
         LineKind::Device,
         {"10.0.0.1", "d", "pub"}},
        {"text after access ignored",
         "10.0.0.1:d:public:secret  trailing words",
         LineKind::Device,
         {"10.0.0.1", "d", "public:secret"}},
        {"address verbatim", " 10.0.0.1 :d:c:p", LineKind::Device, {" 10.0.0.1 ", "d", "c:p"}},
        {"space then hash is no comment",
         " #10.0.0.1:d:c:p",
         LineKind::Device,
         {" #10.0.0.1", "d", "c:p"}},
        {"empty credentials pass", "10.0.0.1:d::", LineKind::Device, {"10.0.0.1", "d", ":"}},
        {"carriage return dropped", "10.0.0.1:d:c:p\r", LineKind::Device, {"10.0.0.1", "d", "c:p"}},
        {"longest address",
         std::string(51, '1') + ":d:c:p",
         LineKind::Device,
         {std::string(51, '1'), "d", "c:p"}},
        {"longest access",
         "a:d:" + longAccess.substr(1),
         LineKind::Device,
         {"a", "d", longAccess.substr(1)}},
        {"comment", "#10.0.0.1:d:c:p", LineKind::Ignored, {}},
        {"empty", "", LineKind::Ignored, {}},
        {"only carriage return", "\r", LineKind::Ignored, {}},
        {"two colons", "10.0.0.1:d:c", LineKind::Ignored, {}},
        {"four colons", "10.0.0.1:d:c:p:x", LineKind::Ignored, {}},
        {"empty address", ":d:c:p", LineKind::Skipped, {}, SkipReason::EmptyAddress},
        {"address too long",
         longAddress + ":d:c:p",
         LineKind::Skipped,
         {},
         SkipReason::AddressTooLong},
        {"remainder too long",
         "a:" + std::string(1020, 'd') + ":c:p",
         LineKind::Skipped,
         {},
         SkipReason::RemainderTooLong},
        {"access too long",
         "a:d:" + longAccess,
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
    EXPECT_TRUE(report.skipped.empty());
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

TEST_F(DeviceListFile, OnlyNonDevicesGiveAnEmptyTable) {
    const auto report = LoadDeviceList(Write("#x:y:z:w\n\na:b\na:b:c:d:e\n"), m_table, m_access);
    EXPECT_TRUE(report.opened);
    EXPECT_EQ(report.rowsAdded, 0);
    EXPECT_EQ(m_table.GetDeviceCount(), 0);
    EXPECT_EQ(m_access.Size(), 0u);
}

TEST_F(DeviceListFile, DuplicateKeepsFirstRowAndSecondAccessString) {
    const auto report = LoadDeviceList(
        Write("10.0.0.1:first:c1:p1\n10.0.0.1:second:c2:p2\n10.0.0.X:x:c:p\n10.0.0.x:y:c3:p3\n"),
        m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 2);
    EXPECT_EQ(Cell(0, COLUMN_DESCRIPTION), "first");
    EXPECT_EQ(m_access.Lookup("10.0.0.1"), "c2:p2");
    // Case-insensitive for the rows, exact for the access table.
    EXPECT_EQ(Cell(1, COLUMN_ADDRESS), "10.0.0.X");
    EXPECT_EQ(m_access.Lookup("10.0.0.x"), "c3:p3");
    EXPECT_EQ(m_access.Lookup("10.0.0.X"), "c:p");
    ASSERT_EQ(report.skipped.size(), 2u);
    EXPECT_EQ(report.skipped[0].lineNumber, 2);
    EXPECT_EQ(report.skipped[0].reason, SkipReason::Duplicate);
    EXPECT_EQ(report.skipped[1].lineNumber, 4);
}

// A longer address that starts with a shorter one must not hide the shorter device.
TEST_F(DeviceListFile, AddressThatPrefixesAnEarlierRowIsStillAdded) {
    LoadDeviceList(Write("10.0.0.10:ten:c:p\n10.0.0.1:one:c:p\n"), m_table, m_access);
    ASSERT_EQ(m_table.GetDeviceCount(), 2);
    EXPECT_EQ(Cell(1, COLUMN_ADDRESS), "10.0.0.1");
}

TEST_F(DeviceListFile, OverlongAndAddresslessLinesAreReportedAndSkipped) {
    const auto report = LoadDeviceList(
        Write(":d:c:p\n" + std::string(60, '9') + ":d:c:p\n10.0.0.3:ok:c:p\n"), m_table, m_access);
    EXPECT_EQ(report.rowsAdded, 1);
    ASSERT_EQ(report.skipped.size(), 2u);
    EXPECT_EQ(report.skipped[0].lineNumber, 1);
    EXPECT_EQ(report.skipped[0].reason, SkipReason::EmptyAddress);
    EXPECT_EQ(report.skipped[1].reason, SkipReason::AddressTooLong);
    EXPECT_EQ(m_access.Size(), 1u);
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
