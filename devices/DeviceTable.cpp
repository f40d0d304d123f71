/*
 * Holds the rows of the device table behind one mutex, so that threads can fill and read it
 * together. A change is made and reported to the observer under the same lock, which keeps
 * notifications in the order of the changes. Row numbers are checked on each call, and a bad one
 * is answered with a return value or ignored.
 */
#include "devices/DeviceTable.h"

#include <algorithm>
#include <cctype>

namespace plinvar {

namespace {

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) {
        return false;
    }
    // The size test above is needed first, as equal reads as many characters of `text` as `prefix`
    // has.
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

void DeviceTable::SetObserver(DeviceTableObserver* observer) {
    std::lock_guard lock(m_mutex);
    // Callbacks run with the mutex held, so once this returns none is still running on the
    // previous observer. The pointer is not owned here.
    m_observer = observer;
}

int DeviceTable::GetDeviceCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

int DeviceTable::InsertDevice(int row, const std::string& address) {
    std::lock_guard lock(m_mutex);
    if (row < 0) {
        return -1;
    }
    // A row past the end appends: with 3 rows, 10 becomes 3. The return value is the row really
    // used. Rows from that index on move down by one.
    const int index = std::min(row, static_cast<int>(m_rows.size()));
    Row inserted;
    inserted.texts[COLUMN_ADDRESS] = address;
    m_rows.insert(m_rows.begin() + index, std::move(inserted));
    if (m_observer != nullptr) {
        m_observer->RowInserted(index);
    }
    return index;
}

bool DeviceTable::SetCellText(int row, int column, const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (!InRange(row) || column < 0 || column >= kDeviceColumnCount) {
        return false;
    }
    m_rows[row].texts[column] = text;
    NotifyCell(row, column);
    return true;
}

std::string DeviceTable::GetCellText(int row, int column) const {
    std::lock_guard lock(m_mutex);
    if (!InRange(row) || column < 0 || column >= kDeviceColumnCount) {
        return {};
    }
    return m_rows[row].texts[column];
}

bool DeviceTable::SetProgressCaption(int row, const std::string& caption) {
    std::lock_guard lock(m_mutex);
    if (!InRange(row)) {
        return false;
    }
    // A new caption starts the bar afresh, clearing percentage and outcome, so it has to be set
    // before either of them.
    ProgressState& progress = m_rows[row].progress;
    progress.shown = true;
    progress.percent = 0;
    progress.textShown = true;
    progress.caption = caption;
    progress.outcome = RowOutcome::None;
    NotifyCell(row, COLUMN_PROGRESS);
    return true;
}

void DeviceTable::SetProgressPercent(int row, std::int32_t percent) {
    std::lock_guard lock(m_mutex);
    if (!InRange(row)) {
        return;
    }
    // Stored as given, without limiting it to a range.
    m_rows[row].progress.percent = percent;
    NotifyCell(row, COLUMN_PROGRESS);
}

void DeviceTable::SetRowOutcome(int row, RowOutcome outcome) {
    std::lock_guard lock(m_mutex);
    if (!InRange(row)) {
        return;
    }
    m_rows[row].progress.outcome = outcome;
    NotifyCell(row, COLUMN_PROGRESS);
}

std::uint64_t DeviceTable::Generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

void DeviceTable::DeleteAllDevices() {
    std::lock_guard lock(m_mutex);
    m_rows.clear();
    // Inserting leaves this count alone. A caller that kept it with a row number can tell that the
    // table was cleared since and the number is stale.
    ++m_generation;
    if (m_observer != nullptr) {
        m_observer->AllRowsRemoved();
    }
}

int DeviceTable::FindDeviceByPrefix(const std::string& text) const {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // The first match in row order wins, and an empty text matches the first row.
        if (StartsWithIgnoringCase(m_rows[i].texts[COLUMN_ADDRESS], text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool DeviceTable::GetRow(int row, DeviceRowSnapshot& out) const {
    std::lock_guard lock(m_mutex);
    if (!InRange(row)) {
        return false;
    }
    // Copied under the lock, so the fields belong to one moment.
    out = m_rows[row];
    return true;
}

// Expects the mutex to be held and the row to be checked already.
void DeviceTable::NotifyCell(int row, int column) {
    if (m_observer != nullptr) {
        m_observer->CellChanged(row, column, m_rows[row]);
    }
}

}  // namespace plinvar
