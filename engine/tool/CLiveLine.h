#pragma once

#include <QByteArray>

#include <cstddef>

// Follows a tool's text piece by piece and answers its current line: the partial line it is
// still printing, or else the last line it finished, with trailing blanks trimmed. What it
// answers is safe to show anywhere, a terminal included: control characters (a phone's reply
// may carry any byte) become '?', and a line is kept to its first MAX_LINE bytes.
class CLiveLine {
  public:
    static constexpr int MAX_LINE = 256;

    // Forgets everything, for the next call of the tool.
    void Clear();
    // Takes the next piece of the text; true when Current() changed.
    bool Append(const char* data, std::size_t size);
    // The current line, in the tool's 8-bit encoding; empty until a visible character came.
    QByteArray Current() const;
    // Whether a current line is the client's "< waiting for any device >" (or "for SERIAL"):
    // it has no phone to talk to and retries for as long as that lasts.
    static bool SaysWaiting(const QByteArray& line);

  private:
    QByteArray m_partial; // since the last line end, at most MAX_LINE bytes
    QByteArray m_last;    // the last finished line that held more than blanks, trimmed
    bool m_partialFull = false;
};
