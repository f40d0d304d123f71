/*
 * Drives DeviceTable through its public calls: inserting rows, rejecting bad indexes, notifying an
 * observer, setting progress, searching by prefix and working under several threads.
 * RecordingObserver stores notifications in arrival order, so a test can change the table first
 * and compare the history afterwards. State is read back with GetRow, which fills a snapshot and
 * returns false for an absent row. The snapshot holds caption and percent separately; the visible
 * text comes from FormatProgressText.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/ProgressText.h"

namespace plinvar {
namespace {

// Records what the table told its observer.
class RecordingObserver : public DeviceTableObserver {
public:
    void CellChanged(int row, int column, const DeviceRowSnapshot& data) override {
        cells.emplace_back(row, column);
        // The caption is recorded as set, so a percent change appears here as the same caption
        // again, not as a number. Each entry shares its index with the one in cells.
        texts.push_back(column == COLUMN_PROGRESS ? data.progress.caption : data.texts[column]);
    }
    void RowInserted(int row) override { inserted.push_back(row); }
    void AllRowsRemoved() override { ++cleared; }

    std::vector<std::pair<int, int>> cells;
    std::vector<std::string> texts;
    std::vector<int> inserted;
    int cleared = 0;
};

TEST(DeviceTable, InsertedRowHasAddressEmptyCellsAndHiddenProgress) {
    DeviceTable table;
    // A negative row is refused with -1 and adds nothing, unlike a row past the end, which is
    // appended.
    EXPECT_EQ(table.InsertDevice(-1, "10.0.0.9"), -1);
    EXPECT_EQ(table.GetDeviceCount(), 0);

    EXPECT_EQ(table.InsertDevice(0, "10.0.0.1"), 0);
    EXPECT_EQ(table.InsertDevice(7, "10.0.0.2"), 1);  // past the end appends
    DeviceRowSnapshot row;
    ASSERT_TRUE(table.GetRow(1, row));
    EXPECT_EQ(row.texts[COLUMN_ADDRESS], "10.0.0.2");
    for (int column = 1; column < kDeviceColumnCount; ++column) {
        EXPECT_EQ(row.texts[column], "");
    }
    EXPECT_FALSE(row.progress.shown);
    EXPECT_EQ(row.progress.percent, 0);
    EXPECT_TRUE(row.progress.textShown);
    EXPECT_FALSE(table.GetRow(2, row));
}

TEST(DeviceTable, GuardsRejectRowsAndColumnsOutsideTheTable) {
    DeviceTable table;
    RecordingObserver observer;
    table.InsertDevice(0, "a");
    table.SetObserver(&observer);

    EXPECT_FALSE(table.SetCellText(0, 5, "x"));
    EXPECT_FALSE(table.SetCellText(0, -1, "x"));
    EXPECT_FALSE(table.SetCellText(table.GetDeviceCount(), 0, "x"));
    EXPECT_FALSE(table.SetCellText(-1, 0, "x"));
    EXPECT_FALSE(table.SetProgressCaption(1, "c"));
    // This call's result is not checked here, so the proof is the empty observer history and the
    // untouched row 0 below.
    table.SetProgressPercent(1, 50);
    table.SetProgressPercent(-1, 50);
    EXPECT_EQ(table.GetCellText(1, 0), "");
    EXPECT_EQ(table.GetCellText(0, 5), "");
    EXPECT_TRUE(observer.cells.empty());

    DeviceRowSnapshot row;
    ASSERT_TRUE(table.GetRow(0, row));
    EXPECT_EQ(row.texts[COLUMN_ADDRESS], "a");
    EXPECT_FALSE(row.progress.shown);
}

TEST(DeviceTable, ChangesTellTheObserverWhichCell) {
    DeviceTable table;
    RecordingObserver observer;
    table.SetObserver(&observer);
    table.InsertDevice(0, "10.0.0.1");
    EXPECT_TRUE(table.SetCellText(0, COLUMN_OLD_VERSION, "1.2"));
    EXPECT_TRUE(table.SetProgressCaption(0, "Upload firmware %d%%"));
    table.SetProgressPercent(0, 37);
    table.DeleteAllDevices();

    EXPECT_EQ(observer.inserted, std::vector<int>{0});
    // Caption and percent are both reported under the progress column, hence two equal pairs.
    const std::vector<std::pair<int, int>> expected = {
        {0, COLUMN_OLD_VERSION}, {0, COLUMN_PROGRESS}, {0, COLUMN_PROGRESS}};
    EXPECT_EQ(observer.cells, expected);
    const std::vector<std::string> texts = {"1.2", "Upload firmware %d%%", "Upload firmware %d%%"};
    EXPECT_EQ(observer.texts, texts);
    EXPECT_EQ(observer.cleared, 1);
    EXPECT_EQ(table.GetDeviceCount(), 0);
}

TEST(DeviceTable, CaptionRestartsTheBarAtZero) {
    DeviceTable table;
    table.InsertDevice(0, "a");
    table.SetProgressCaption(0, "Upgrade ...");
    table.SetProgressPercent(0, 100);
    DeviceRowSnapshot row;
    table.GetRow(0, row);
    EXPECT_EQ(FormatProgressText(row.progress.caption, row.progress.percent), "Upgrade ...");

    // A new caption resets the percent from 100 to 0, and at 0 the formatted text is empty, so the
    // caption stays invisible until the percent rises.
    table.SetProgressCaption(0, "Wait for response ...");
    table.GetRow(0, row);
    EXPECT_TRUE(row.progress.shown);
    EXPECT_EQ(row.progress.percent, 0);
    EXPECT_EQ(FormatProgressText(row.progress.caption, row.progress.percent), "");
}

TEST(DeviceTable, FindDeviceByPrefixMatchesBeginningsWithoutRegardToCase) {
    DeviceTable table;
    table.InsertDevice(0, "10.0.0.10");
    table.InsertDevice(1, "abc");
    EXPECT_EQ(table.FindDeviceByPrefix("10.0.0.1"), 0);
    EXPECT_EQ(table.FindDeviceByPrefix("10.0.0.10"), 0);
    EXPECT_EQ(table.FindDeviceByPrefix("10.0.0.100"), -1);
    EXPECT_EQ(table.FindDeviceByPrefix("AB"), 1);
    // An empty prefix matches every address, so the first row wins.
    EXPECT_EQ(table.FindDeviceByPrefix(""), 0);

    DeviceTable only;
    only.InsertDevice(0, "10.0.0.1");
    EXPECT_EQ(only.FindDeviceByPrefix("10.0.0.10"), -1);
}

TEST(DeviceTable, ConcurrentWritersReadersAndReloads) {
    DeviceTable table;
    std::atomic<bool> done{false};
    // Reloading takes many separate calls, so the other threads may meet an empty or half-filled
    // table in between.
    auto fill = [&] {
        table.DeleteAllDevices();
        for (int i = 0; i < 20; ++i) {
            table.InsertDevice(i, "10.0.0." + std::to_string(i));
            table.SetProgressCaption(i, std::string());
        }
    };
    fill();

    std::thread worker([&] {
        for (int n = 0; !done; ++n) {
            const int row = n % 25;  // sometimes past the end
            table.SetCellText(row, COLUMN_OLD_VERSION, "1." + std::to_string(n));
            table.SetProgressCaption(row, "Upgrade ...");
            table.GetCellText(row, COLUMN_ADDRESS);
        }
    });
    std::thread monitor([&] {
        for (int n = 0; !done; ++n) {
            // The remainder by 101 keeps the percent within 0 to 100, the bound the view thread
            // checks.
            table.SetProgressPercent(n % 25, n % 101);
        }
    });
    std::thread view([&] {
        DeviceRowSnapshot row;
        while (!done) {
            for (int i = 0; i < table.GetDeviceCount(); ++i) {
                // The table may shrink after GetDeviceCount returns, so only GetRow's result tells
                // whether the row still exists.
                if (table.GetRow(i, row)) {
                    EXPECT_EQ(row.texts[COLUMN_ADDRESS].rfind("10.0.0.", 0), 0u);
                    EXPECT_LE(row.progress.percent, 100);
                }
            }
        }
    });
    for (int reload = 0; reload < 200; ++reload) {
        fill();
        table.FindDeviceByPrefix("10.0.0.1");
    }
    // The loops end only on this flag; joining before it is set would wait forever.
    done = true;
    worker.join();
    monitor.join();
    view.join();
    // The other threads never insert or delete, so the last fill alone decides the count.
    EXPECT_EQ(table.GetDeviceCount(), 20);
}

}  // namespace
}  // namespace plinvar
