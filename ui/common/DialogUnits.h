#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// Converts positions of a dialog template (dialog units) into pixels with the metrics of the
// dialog's font, the way the template's own platform does it: the base width is the advance
// of the 52 letters A-Z and a-z divided by 52, the base height the font's cell height; an x
// unit is a quarter of the base width, a y unit an eighth of the base height.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int BaseWidth() const { return m_baseWidth; }
    int BaseHeight() const { return m_baseHeight; }

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
    QSize Size(int width, int height) const;

    // The font the main window and the About box are laid out with: SimSun where it is
    // installed, else a CJK face whose Latin letters are all one width, as SimSun's are.
    static QFont TemplateFont(int pointSize = 9);

  private:
    int m_baseWidth;
    int m_baseHeight;
};
