#include "app/ProgressDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include "app/DeviceTableModel.h"
#include "app/OutcomeColours.h"

namespace plinvar {

QRect ProgressDelegate::BarRect(const QRect& cell) {
    return cell.adjusted(2, 2, -2, -2);
}

QRect ProgressDelegate::InnerRect(const QRect& cell) {
    return BarRect(cell).adjusted(1, 1, -1, -1);
}

void ProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem cellOption = option;
    initStyleOption(&cellOption, index);
    cellOption.text.clear();  // the bar draws the text itself
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cellOption, painter, widget);

    if (!index.data(DeviceTableModel::ProgressShownRole).toBool()) {
        return;
    }
    const int percent = index.data(DeviceTableModel::ProgressPercentRole).toInt();
    const QString fullText = index.data(DeviceTableModel::ProgressTextRole).toString();
    const QVariant markData = index.data(DeviceTableModel::MarkRole);
    const std::optional<Severity> mark =
        markData.isValid() ? std::optional(static_cast<Severity>(markData.toInt())) : std::nullopt;
    const QPalette& palette = option.palette;
    const BarColours colours = BarColoursFor(palette, mark);
    const QRect bar = BarRect(option.rect);
    const QRect inner = InnerRect(option.rect);
    if (inner.width() <= 0 || inner.height() <= 0) {
        return;
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(palette.color(QPalette::Dark));
    painter->setBrush(palette.base());
    painter->drawRect(bar.adjusted(0, 0, -1, -1));

    // The fill ends at left + width * percent / 100, rounded towards zero; a percent above
    // 100 never paints outside the bar. Words on an empty bar say what the row waits for.
    const long long width = inner.width();
    const int filled =
        percent > 0 ? static_cast<int>(std::min<long long>(width * percent / 100, width)) : 0;
    const QRect fill(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    if (filled > 0) {
        painter->fillRect(fill, colours.fill);
    }
    {
        if (!fullText.isEmpty()) {
            painter->setFont(option.font);
            // A narrow cell cuts the words at their end, where the tooltip has them whole.
            const QString text =
                QFontMetrics(option.font).elidedText(fullText, Qt::ElideRight, inner.width() - 4);
            // The text twice, each time clipped to one part, so it reads on both.
            painter->setClipRect(fill);
            painter->setPen(colours.text);
            painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text);
            painter->setClipRect(rest);
            painter->setPen(palette.color(QPalette::Text));
            painter->drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text);
        }
    }
    painter->restore();
}

}  // namespace plinvar
