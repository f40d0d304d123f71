/*
 * Puts the rows of a source table in order by comparing the values it gives under the sort role. A
 * change in the source does not sort at once but starts a one-shot timer, and when that fires the
 * whole order is rebuilt, provided a column is chosen. The comparison handles progress keys and
 * texts itself and leaves other values to the base class.
 */
#include "app/DeviceSortModel.h"

#include "app/DeviceTableModel.h"

namespace plinvar {

DeviceSortModel::DeviceSortModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(DeviceTableModel::SortRole);
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted on a header's click and, after changes, by the timer below; never per change.
    setDynamicSortFilter(false);
    m_resort.setSingleShot(true);
    m_resort.setInterval(kResortDelayMs);
    connect(&m_resort, &QTimer::timeout, this, [this] {
        if (sortColumn() >= 0) {
            // Built anew from the list's order, so rows alike keep it.
            invalidate();
        }
    });
}

void DeviceSortModel::setSourceModel(QAbstractItemModel* source) {
    // Drops the old source's link first, so a replaced model no longer starts the timer.
    disconnect(m_sourceChanged);
    QSortFilterProxyModel::setSourceModel(source);
    if (source != nullptr) {
        m_sourceChanged =
            connect(source, &QAbstractItemModel::dataChanged, this, &DeviceSortModel::ResortSoon);
    }
}

void DeviceSortModel::ResortSoon() {
    // A timer already running is not restarted, so a steady stream of changes cannot put the sort
    // off: changes at 0, 100 and 400 ms give one sort at 500 ms.
    if (sortColumn() >= 0 && !m_resort.isActive()) {
        m_resort.start();
    }
}

bool DeviceSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    if (a.canConvert<ProgressSortKey>() && b.canConvert<ProgressSortKey>()) {
        const auto first = a.value<ProgressSortKey>();
        const auto second = b.value<ProgressSortKey>();
        if (first.rank != second.rank) {
            return first.rank < second.rank;
        }
        if (first.percent != second.percent) {
            return first.percent < second.percent;
        }
        return m_collator.compare(first.words, second.words) < 0;
    }
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        return m_collator.compare(a.toString(), b.toString()) < 0;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

}  // namespace plinvar
