#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>

namespace plinvar {

// The order the device table is shown in: the list's own until a header is clicked, then by
// that column (numbers inside texts by their value: "1.0.9" before "1.0.10"), rows alike
// keeping the list's order. Only the view is sorted; a run keeps the list's order.
class DeviceSortModel final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortModel(QObject* parent = nullptr);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QCollator m_collator;
};

}  // namespace plinvar
