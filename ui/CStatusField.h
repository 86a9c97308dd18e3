#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

// The verdict field: "", "PASS" or "FAIL" in large letters. Its colours are decided from its
// current text every time it is drawn, so a new text needs no call beyond setText().
class CStatusField : public QLabel {
    Q_OBJECT
public:
    explicit CStatusField(QWidget* parent = nullptr);

    // The field's font: SimSun when installed, else a CJK-capable face with fixed-width Latin
    // letters; a 40-pixel character cell (ascent plus descent), letters stretched to an
    // average width near 40 pixels, normal weight. Needs a QGuiApplication.
    static QFont MakeStatusFont();

    // The colour rule: text containing "PASS" is drawn black on pure green, then text
    // containing "FAIL" black on pure red (so both words end red); case-sensitive. Any other
    // text keeps the window's colours, and background is invalid (nothing is filled).
    struct Colours {
        QColor text;
        QColor background;
    };
    static Colours ColoursFor(const QString& text, const QColor& windowText);

protected:
    void paintEvent(QPaintEvent* event) override;
};
