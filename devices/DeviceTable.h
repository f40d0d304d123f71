#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "devices/DeviceTableObserver.h"

namespace plinvar {

// The five fixed columns of the device table.
enum DeviceColumn : int {
    COLUMN_ADDRESS = 0,
    COLUMN_DESCRIPTION = 1,
    COLUMN_PROGRESS = 2,
    COLUMN_OLD_VERSION = 3,
    COLUMN_NEW_VERSION = 4,
};
inline constexpr int kDeviceColumnCount = 5;

// How a row's device came out, for a view to mark the row by; none while it is not over.
enum class RowOutcome { None, Good, Attention, Failed };

// The state of a row's progress cell.
struct ProgressState {
    bool shown = false;  // off until the row's first SetProgressCaption
    std::int32_t percent = 0;
    std::string caption;  // used as a format for the percent; see FormatProgressText
    bool textShown = true;
    RowOutcome outcome = RowOutcome::None;  // cleared by a new caption
};

// A copy of one row, taken under the table lock, for drawing.
struct DeviceRowSnapshot {
    std::array<std::string, kDeviceColumnCount> texts;
    ProgressState progress;
};

// The list of devices: the run's list of work and the only place its outcome is shown.
// Every operation is atomic with respect to every other and to readers of snapshots; each
// change tells the observer which cell (or which rows) changed, while the lock is held, so
// that a view repaints in the order the changes happened.
class DeviceTable {
public:
    DeviceTable() = default;
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    // The observer must not call back into the table. Null removes it.
    void SetObserver(DeviceTableObserver* observer);

    int GetDeviceCount() const;
    // Inserts a row with the address in column 0 and empty texts elsewhere; returns the new
    // row's index, or -1 for a negative index. An index past the end appends.
    int InsertDevice(int row, const std::string& address);
    bool SetCellText(int row, int column, const std::string& text);
    std::string GetCellText(int row, int column) const;
    // Shows the progress cell at 0 percent with the caption (empty for none).
    bool SetProgressCaption(int row, const std::string& caption);
    // Sets the percent without clamping.
    void SetProgressPercent(int row, std::int32_t percent);
    void SetRowOutcome(int row, RowOutcome outcome);
    // Counts the times the table was emptied, so a reader can tell that a row it knew may
    // now hold another device.
    std::uint64_t Generation() const;
    void DeleteAllDevices();
    // The first row whose address begins with `text`, letters compared without regard to
    // case; -1 when none.
    int FindDeviceByPrefix(const std::string& text) const;

    // For drawing: false when the row is out of range.
    bool GetRow(int row, DeviceRowSnapshot& out) const;

private:
    using Row = DeviceRowSnapshot;

    bool InRange(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    void NotifyCell(int row, int column);

    mutable std::mutex m_mutex;
    std::deque<Row> m_rows;  // grows at the end without moving the rows already there
    std::uint64_t m_generation = 0;
    DeviceTableObserver* m_observer = nullptr;
};

}  // namespace plinvar
