#pragma once

namespace plinvar {

struct DeviceRowSnapshot;

// Told of every change of the device table, while the table's lock is held: implementations
// must return quickly and must not call into the table (a window posts a repaint request).
class DeviceTableObserver {
public:
    virtual ~DeviceTableObserver() = default;
    // `data` is the row as it is after the change; valid only during the call.
    virtual void CellChanged(int row, int column, const DeviceRowSnapshot& data) = 0;
    virtual void RowInserted(int row) = 0;
    virtual void AllRowsRemoved() = 0;
};

}  // namespace plinvar
