#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "devices/DeviceTable.h"
#include "devices/DeviceTableObserver.h"

namespace plinvar {

// Shows the device table in a Qt view. The table tells this adapter of every change while it
// holds its lock, possibly on a run's worker thread; the adapter only posts the change to
// the GUI thread and applies it there, to a copy of the rows that the view draws from. So
// drawing never waits for the table's lock, a worker never waits for the GUI thread, and
// each change repaints just its own cell, in the order the changes happened.
class DeviceTableModel final : public QAbstractTableModel, public DeviceTableObserver {
    Q_OBJECT

public:
    enum Role {
        ProgressShownRole = Qt::UserRole + 1,  // bool: the bar is shown
        ProgressPercentRole,                   // int
        ProgressTextRole,                      // QString: the text centred on the bar
    };

    // Attaches to the table; the window makes both together, before any row exists.
    explicit DeviceTableModel(DeviceTable& table, QObject* parent = nullptr);
    // Detaches from the table; after that no change of it reaches this object.
    ~DeviceTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void CellChanged(int row, int column, const DeviceRowSnapshot& data) override;
    void RowInserted(int row) override;
    void AllRowsRemoved() override;

private:
    void ApplyCell(int row, int column, const DeviceRowSnapshot& data);
    void ApplyInsert(int row);
    void ApplyRemoveAll();

    DeviceTable& m_table;
    std::vector<DeviceRowSnapshot> m_rows;  // GUI thread only
};

}  // namespace plinvar
