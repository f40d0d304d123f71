#pragma once

#include <QCollator>
#include <QSortFilterProxyModel>
#include <QTimer>

namespace plinvar {

// The order the device table is shown in: the list's own until a header is clicked, then by
// that column (numbers inside texts by their value: "1.0.9" before "1.0.10"), rows alike
// keeping the list's order. Only the view is sorted; a run keeps the list's order.
// Changed rows find their sorted place a moment later, all at once: sorting again at every
// change would redo the whole table's order for each event of a run.
class DeviceSortModel final : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DeviceSortModel(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;

    // How long changed rows may stay where they were.
    static constexpr int kResortDelayMs = 500;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void ResortSoon();

    QCollator m_collator;
    QTimer m_resort;
    QMetaObject::Connection m_sourceChanged;
};

}  // namespace plinvar
