#pragma once

namespace plinvar {

// Told of every change of the device table, while the table's lock is held: implementations
// must return quickly and must not call into the table (a window posts a repaint request).
class DeviceTableObserver {
public:
    virtual ~DeviceTableObserver() = default;
    virtual void CellChanged(int row, int column) = 0;
    virtual void RowInserted(int row) = 0;
    virtual void AllRowsRemoved() = 0;
};

}  // namespace plinvar
