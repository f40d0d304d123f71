#include "app/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

namespace plinvar {

namespace {

// Rounds a * b / c to the nearest integer, as the conversion has always been done.
int ScaleRounded(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    return static_cast<int>((product + (product >= 0 ? c / 2 : -c / 2)) / c);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The average width of the Latin letters, rounded, rather than the font's own average
    // (which some fonts leave empty).
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseWidth = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    m_baseHeight = metrics.height();
    if (m_baseWidth < 1) {
        m_baseWidth = 1;
    }
    if (m_baseHeight < 1) {
        m_baseHeight = 1;
    }
}

int DialogUnits::X(int units) const {
    return ScaleRounded(units, m_baseWidth, 4);
}

int DialogUnits::Y(int units) const {
    return ScaleRounded(units, m_baseHeight, 8);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(width), Y(height)};
}

QSize DialogUnits::Size(int width, int height) const {
    return {X(width), Y(height)};
}

}  // namespace plinvar
