/*
 * Draws a single line of text, shortened to the width at hand, and keeps the tooltip in step with
 * whether the text is cut. Both a new text and a new size can change that, so each ends in
 * RefreshTip().
 */
#include "app/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

namespace plinvar {

void ElidedLabel::SetTextAndTip(const QString& text, const QString& tip) {
    m_tip = tip;
    setText(text);
    // Needed even when the size stays the same, since a new text may no longer fit.
    RefreshTip();
}

bool ElidedLabel::IsElided() const {
    // Text exactly as wide as the area still counts as whole.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize ElidedLabel::sizeHint() const {
    return minimumSizeHint();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Room for the dots alone, so a layout may shrink the label that far.
    return {
        fontMetrics().horizontalAdvance(QStringLiteral("...")) + margins.left() + margins.right(),
        fontMetrics().height() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    RefreshTip();
}

void ElidedLabel::RefreshTip() {
    // A tip that already holds the whole line needs it no second time.
    if (IsElided() && !m_tip.contains(text())) {
        // Text "Ready" with tip "3 lines" gives "Ready", a blank line, then "3 lines".
        setToolTip(m_tip.isEmpty() ? text() : text() + QStringLiteral("\n\n") + m_tip);
    } else {
        setToolTip(m_tip);
    }
}

}  // namespace plinvar
