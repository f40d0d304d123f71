#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace plinvar {

// Converts the window's layout, given in dialog units, into pixels for a font: a horizontal
// unit is a quarter of the font's average character width, a vertical unit an eighth of its
// height, so the window keeps its proportions with any font.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    int BaseWidth() const { return m_baseWidth; }
    int BaseHeight() const { return m_baseHeight; }

private:
    int m_baseWidth;
    int m_baseHeight;
};

}  // namespace plinvar
