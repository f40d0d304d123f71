#pragma once

#include <QAbstractTableModel>
#include <QMetaType>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <string>
#include <vector>

#include "run/Outcome.h"

namespace plinvar {

class RunController;
struct LedgerEntry;

// A listed device's row as the window draws it, worked out from the ledger's typed state.
struct DeviceRow {
    std::string address;
    std::string description;
    bool progressShown = true;
    int percent = 0;
    std::string progressText;  // the words on the bar, complete ("Upload firmware 40%")
    std::string oldVersion;    // empty until read; "N/A" when the device did not answer
    std::string newVersion;
    std::optional<Severity> mark;  // how a finished row is marked; none while not over
    // The cells' tooltips where the words alone do not say enough; else the cell's text.
    std::string progressTip;
    std::string oldVersionTip;
    std::string newVersionTip;
};

// What the Progress column sorts by: what needs a look first (failures, warnings, devices not
// over, successes), then how far the bar is filled, then the words on it.
struct ProgressSortKey {
    int rank = 2;
    int percent = 0;
    QString words;
};

// Shows the listed devices of the controller's ledger in a Qt view. Everything it draws is
// worked out in data() from the typed state, on the window's thread; the controller says
// which entry changed.
class DeviceTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role {
        ProgressShownRole = Qt::UserRole + 1,  // bool: the bar is shown
        ProgressPercentRole,                   // int
        ProgressTextRole,                      // QString: the text centred on the bar
        MarkRole,  // int, a Severity: how a finished row is marked; none while not over
        SortRole,  // what a click on the column's header sorts by (Progress: a ProgressSortKey)
    };

    explicit DeviceTableModel(const RunController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The row of a ledger entry; -1 when the entry is not listed.
    int RowOf(int entry) const;
    // A row as drawn; an empty row outside the table.
    DeviceRow Row(int row) const;

    // "Old version"/"New version" over the version columns where they are wide enough; "O"
    // and "N" otherwise.
    void SetLongVersionHeaders(bool longHeaders);

    // The ledger's list was replaced.
    void Reset();
    // One entry's state changed.
    void EntryChanged(int entry);

private:
    DeviceRow RowFor(std::size_t index, const LedgerEntry& entry) const;
    // A row of the shown Check versions or Plan: what the device answered, judged by the pass.
    DeviceRow PassRowFor(std::size_t index, DeviceRow row) const;
    QVariant SortKey(int row, int column, const DeviceRow& shown) const;
    // Redraws the progress cells that show how long a wait has lasted.
    void RefreshWaits();
    void FollowRunState();

    const RunController& m_controller;
    std::vector<std::size_t> m_entries;  // the ledger entry of each row
    std::vector<int> m_rows;             // the row of each ledger entry, -1 for none
    QTimer m_waitClock;                  // runs while a run does: once a second
    bool m_wasBusy = false;              // a run or a pass was under way
    bool m_longVersionHeaders = false;
};

}  // namespace plinvar

Q_DECLARE_METATYPE(plinvar::ProgressSortKey)
