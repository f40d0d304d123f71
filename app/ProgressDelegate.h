#pragma once

#include <QStyledItemDelegate>

namespace plinvar {

// Draws a progress cell from the model's progress roles: nothing but the cell's background
// until the bar is shown; then a framed bar, filled from the left to the percent, with the
// cell's text centred over it in a colour that reads on both the filled and the empty part.
// A finished row's mark picks the fill (app/OutcomeColours): red for a failure, amber for a
// warning, the highlight otherwise. Text too long for the bar is cut at its end.
class ProgressDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The bar's frame inside a cell, and the area within the frame that fills.
    static QRect BarRect(const QRect& cell);
    static QRect InnerRect(const QRect& cell);
};

}  // namespace plinvar
