#pragma once

#include <QByteArray>
#include <QPlainTextEdit>
#include <QString>

// The run's log: read-only, word-wrapped, vertical scroll bar only; the operator can select
// and copy. Every step of a run and every answer of the flashing tool lands here as a line.
//
// LogText() is the log as one text with CR LF between appended texts, each text's own line
// breaks kept as they came (a tool's LF stays LF, its CR LF stays CR LF). The display shows
// CR LF, LF and a lone CR each as one line break, so no carriage return is ever drawn.
class CLogEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit CLogEdit(QWidget* parent = nullptr);

    // Appends text (bytes in the local 8-bit encoding, UTF-8 here) as the log's new last line
    // and scrolls so that it is in view. An empty log takes the text with no separator before
    // it; otherwise CR LF comes first. Bytes that are not valid UTF-8, and NUL bytes, are
    // shown as U+FFFD. Nothing is trimmed.
    void AppendLine(const QByteArray& text);

    // The log's logical text (see above); "" when empty.
    QString LogText() const { return m_text; }

    // Empties the log.
    void Clear();

  private:
    void ScrollToLastLine();

    // The logical text, kept beside the document so that the log's own separators and the
    // tool's line breaks can be told apart (the document stores only paragraphs).
    QString m_text;
};
