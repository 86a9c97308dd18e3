#include "ui/common/CLogEdit.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextOption>

namespace {

// Decodes the tool's bytes for display and for the logical text. QString::fromUtf8 already
// turns malformed sequences into U+FFFD; a NUL would survive as U+0000 and vanish on screen.
QString DecodeLocal8Bit(const QByteArray& text) {
    QString decoded = QString::fromUtf8(text);
    decoded.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
    return decoded;
}

// The same text with every CR LF, LF and lone CR as one paragraph break, so that a Windows
// style line end is not shown as a break plus a stray CR.
QString ForDisplay(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        if (ch == u'\r') {
            if (i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            shown.append(QChar(QChar::ParagraphSeparator));
        } else if (ch == u'\n') {
            shown.append(QChar(QChar::ParagraphSeparator));
        } else {
            shown.append(ch);
        }
    }
    return shown;
}

} // namespace

CLogEdit::CLogEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A word wider than the control still breaks, as in a native edit control.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
}

void CLogEdit::AppendLine(const QByteArray& text) {
    const QString decoded = DecodeLocal8Bit(text);

    // Build the pieces first: should memory run out, the log keeps its previous text.
    QString shown = ForDisplay(decoded);
    const bool first = m_text.isEmpty();
    if (!first)
        shown.prepend(QChar(QChar::ParagraphSeparator));

    if (!first)
        m_text.append(QLatin1String("\r\n"));
    m_text.append(decoded);

    // Insert at the end through a cursor of our own: the log is not rebuilt, and the
    // operator's selection survives the append.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);

    ScrollToLastLine();
}

void CLogEdit::Clear() {
    m_text.clear();
    clear();
}

void CLogEdit::ScrollToLastLine() {
    // The scroll bar's range counts display lines and is brought up to date with the
    // document's layout as the text is inserted; its maximum puts the last line in view.
    // With the viewport's updates off, the scroll only moves the top line instead of laying
    // out the old view again to blit it; turning them back on repaints the whole view, which
    // an append changes anyway. That halves the cost of an append to a long log.
    QScrollBar* bar = verticalScrollBar();
    QWidget* view = viewport();
    const bool updates = view->updatesEnabled();
    view->setUpdatesEnabled(false);
    bar->setValue(bar->maximum());
    view->setUpdatesEnabled(updates);
}
