#pragma once

#include <QTableView>

namespace plinvar {

// The device table's view: a report-style list with the progress cells drawn as bars, and a
// line of text under the header while there are no rows.
class DeviceTableView final : public QTableView {
    Q_OBJECT

public:
    explicit DeviceTableView(QWidget* parent = nullptr);

    // Where the empty-table text goes, in viewport coordinates.
    QRect EmptyTextRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace plinvar
