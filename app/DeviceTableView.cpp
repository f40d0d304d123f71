/*
 * Sets up a read-only, single-selection table and paints a line of text in place of rows while
 * there are none. The constructor fixes selection, sorting and header behaviour once; afterwards
 * the two event handlers let the base class work first, then add to it. Resizing ends in a signal,
 * so column widths are left to whoever listens.
 */
#include "app/DeviceTableView.h"

#include <QHeaderView>
#include <QPainter>

#include "app/DeviceColumns.h"

namespace plinvar {

DeviceTableView::DeviceTableView(QWidget* parent) : QTableView(parent) {
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Unsorted until a header is clicked; a third click gives the list's order back.
    horizontalHeader()->setSortIndicatorClearable(true);
    // Must come before sorting is enabled, which sorts at once by the indicated column; section -1
    // keeps the model's own order.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

QRect DeviceTableView::EmptyTextRect() const {
    const int lineHeight = fontMetrics().height();
    // With a line height of 16 this starts 8 pixels down and is 20 tall.
    return {0, lineHeight / 2, viewport()->width(), lineHeight + 4};
}

void DeviceTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    emit Resized();
}

void DeviceTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // A view without a model counts as empty too.
    if (model() != nullptr && model()->rowCount() > 0) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(EmptyTextRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromLatin1(kEmptyTableText));
}

}  // namespace plinvar
