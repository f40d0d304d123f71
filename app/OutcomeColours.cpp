#include "app/OutcomeColours.h"

#include <algorithm>
#include <cmath>

namespace plinvar {

namespace {

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
           0.0722 * Linear(colour.blueF());
}

QColor ReadableText(const QColor& fill) {
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return ContrastRatio(fill, black) >= ContrastRatio(fill, white) ? black : white;
}

// A fill of `hue` degrees: starts at the highlight's brightness and moves away from the base
// (darker on a light palette, lighter on a dark one) until text and fill read.
QColor Fill(const QPalette& palette, int hue) {
    const QColor highlight = palette.color(QPalette::Highlight);
    const QColor base = palette.color(QPalette::Base);
    // A grey highlight has no saturation to borrow: the colour must still say red or amber.
    const double saturation = std::clamp(double{highlight.hsvSaturationF()}, 0.6, 0.9);
    const bool darkBase = Luminance(base) < 0.18;
    const double step = darkBase ? 0.05 : -0.05;
    double value = std::clamp(double{highlight.valueF()}, 0.35, 0.95);
    QColor fill = QColor::fromHsvF(hue / 360.0, saturation, value);
    for (int i = 0; i < 14; ++i) {
        if (ContrastRatio(fill, ReadableText(fill)) >= kBarTextContrast &&
            ContrastRatio(fill, base) >= kBarFillContrast) {
            break;
        }
        value = std::clamp(value + step, 0.2, 1.0);
        fill = QColor::fromHsvF(hue / 360.0, saturation, value);
    }
    return fill;
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

BarColours BarColoursFor(const QPalette& palette, std::optional<Severity> mark) {
    constexpr int kRedHue = 0;
    constexpr int kAmberHue = 38;
    if (mark == Severity::Failure || mark == Severity::Warning) {
        const QColor fill = Fill(palette, mark == Severity::Failure ? kRedHue : kAmberHue);
        return {fill, ReadableText(fill)};
    }
    return {palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText)};
}

}  // namespace plinvar
