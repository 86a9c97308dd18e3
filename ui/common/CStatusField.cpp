#include "ui/common/CStatusField.h"

#include "engine/run/OperatorTexts.h"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {

constexpr int kCellHeight = 40;   // ascent plus descent, in pixels
constexpr int kAverageWidth = 40; // broad letters, as wide as the cell is high

// SimSun first (under either of its names); the WenQuanYi face keeps Latin letters one width
// like SimSun and carries the Chinese glyphs.
const QStringList& PreferredFamilies() {
    static const QStringList families = {QStringLiteral("SimSun"), QStringLiteral("\u5B8B\u4F53"),
                                         QStringLiteral("WenQuanYi Zen Hei Mono"),
                                         QStringLiteral("WenQuanYi Zen Hei")};
    return families;
}

// The average width the way Windows measures it for dialog units: the 52 letters' advance
// over 52. averageCharWidth() of a CJK face reports something near full width instead.
qreal AverageLetterWidth(const QFont& font) {
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return QFontMetricsF(font).horizontalAdvance(letters) / letters.size();
}

} // namespace

// Decided from the text alone, case-sensitive. The FAIL test comes second and is not an
// alternative to the first, so a text holding both words ends red.
bool CStatusField::VerdictColours(const QString& text, QColor* foreground, QColor* background) {
    bool matched = false;
    QColor back;
    if (text.contains(QLatin1String(OperatorTexts::PASS), Qt::CaseSensitive)) {
        back = QColor(0, 255, 0);
        matched = true;
    }
    if (text.contains(QLatin1String(OperatorTexts::FAIL), Qt::CaseSensitive)) {
        back = QColor(255, 0, 0);
        matched = true;
    }
    if (!matched)
        return false;
    if (foreground)
        *foreground = Qt::black;
    if (background)
        *background = back;
    return true;
}

CStatusField::CStatusField(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWordWrap(true);
}

QFont CStatusField::MakeStatusFont() {
    QStringList families;
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : PreferredFamilies()) {
        if (installed.contains(family, Qt::CaseInsensitive))
            families.append(family);
    }
    // None of ours installed: the system's default face, with fontconfig's per-character
    // fallback for anything it lacks.
    QFont font;
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);

    // Qt sizes a font by its em; a Windows cell height is ascent plus descent. Scalable faces
    // are rendered at whole pixel sizes here, so an exact 40 may not exist (WenQuanYi gives
    // 39.0 or 40.3): take the size whose cell comes closest, which paintEvent rounds to 40.
    int best = kCellHeight;
    qreal bestError = -1;
    for (int pixels = kCellHeight / 2; pixels <= kCellHeight; ++pixels) {
        font.setPixelSize(pixels);
        const qreal error = std::abs(QFontMetricsF(font).height() - kCellHeight);
        if (bestError < 0 || error < bestError) {
            best = pixels;
            bestError = error;
        }
    }
    font.setPixelSize(best);

    const qreal natural = AverageLetterWidth(font);
    if (natural > 0) {
        const int stretch = static_cast<int>(std::lround(100.0 * kAverageWidth / natural));
        font.setStretch(qBound(1, stretch, 4000));
    }
    return font;
}

void CStatusField::paintEvent(QPaintEvent*) {
    const QString current = text();
    if (current.isEmpty())
        return; // the window's background shows through

    QColor foreground = palette().color(foregroundRole());
    QColor background; // invalid: nothing is filled, the window's background shows
    VerdictColours(current, &foreground, &background);
    const QRect area = contentsRect();

    // Lay the text out left-aligned and word-wrapped from the top, one row of character
    // cells per line (40 pixels with the status font), so that the background lies behind
    // each line's own cells only.
    const int cellHeight = qRound(QFontMetricsF(font()).height());
    QTextLayout layout(current, font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int row = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        line.setPosition(QPointF(0, row * cellHeight));
        ++row;
    }
    layout.endLayout();

    QPainter painter(this);
    painter.setClipRect(area);
    const QPointF origin = area.topLeft();
    if (background.isValid()) {
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const QPointF topLeft = line.position() + origin;
            const QRect cells(topLeft.toPoint(),
                              QSize(qRound(line.naturalTextWidth()), cellHeight));
            painter.fillRect(cells, background);
        }
    }
    painter.setPen(foreground);
    layout.draw(&painter, origin);
}
