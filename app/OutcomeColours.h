#pragma once

#include <QColor>
#include <QPalette>
#include <optional>

#include "run/Outcome.h"

namespace plinvar {

// The colours of a progress bar's filled part and of the text over it.
struct BarColours {
    QColor fill;
    QColor text;
};

// A device in flight or upgraded fills its bar in the palette's highlight; a warning fills it
// amber, a failure red. Those two are made from the palette (the highlight's saturation and
// brightness, moved until they read), so that their text keeps a contrast of 4.5:1 and the
// fill stands apart from the empty part, on a light and on a dark palette alike.
BarColours BarColoursFor(const QPalette& palette, std::optional<Severity> mark);

// The contrast of two colours as WCAG 2 measures it, from 1 (the same) to 21.
double ContrastRatio(const QColor& a, const QColor& b);

// What the colours aim for: text on the fill, and the fill against the empty part.
inline constexpr double kBarTextContrast = 4.5;
inline constexpr double kBarFillContrast = 1.8;

}  // namespace plinvar
