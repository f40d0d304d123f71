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

signals:
    // The view took another size: the columns that fit their contents share out the width
    // again.
    void Resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace plinvar
