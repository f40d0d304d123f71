#include "app/DeviceSortModel.h"

#include "app/DeviceTableModel.h"

namespace plinvar {

DeviceSortModel::DeviceSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(DeviceTableModel::SortRole);
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

bool DeviceSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        return m_collator.compare(a.toString(), b.toString()) < 0;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

}  // namespace plinvar
