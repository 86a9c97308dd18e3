#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

// The verdict field: "", "PASS" or "FAIL" in large letters. Its colours are decided from its
// current text every time it is drawn, so a new text needs no call beyond setText(): a text
// containing "PASS" is black on pure green, one containing "FAIL" black on pure red (red wins
// when both are there), anything else the window's colours. The colour lies behind the text's
// own character cells only; the rest of the field shows the window's background.
class CStatusField : public QLabel {
    Q_OBJECT
  public:
    explicit CStatusField(QWidget* parent = nullptr);

    // The field's font: SimSun when installed, else a CJK-capable face with fixed-width Latin
    // letters; a 40-pixel character cell (ascent plus descent), letters stretched to an
    // average width near 40 pixels, normal weight. Needs a QGuiApplication.
    static QFont MakeStatusFont();

    // The colour rule, for every widget that shows a verdict: true with black on pure green
    // for a text containing "PASS", black on pure red for one containing "FAIL" (red wins);
    // false, leaving both colours alone, for any other text.
    static bool VerdictColours(const QString& text, QColor* foreground, QColor* background);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
