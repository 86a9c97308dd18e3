#pragma once

#include <QByteArray>

#include <cstddef>

// Collects a tool's output stream read by read. The verdict word is looked for in the whole
// stream, across read boundaries, while only a bounded tail of the text is kept for the caller.
class CToolOutput {
  public:
    // The text handed to the caller: at most this many bytes, then its NUL.
    static constexpr std::size_t MAX_TEXT = 4095;

    void Append(const QByteArray& chunk);
    // True when the stream so far holds "OKAY" in any mix of letter case.
    bool ContainsOkay() const { return m_sawOkay; }
    // The last MAX_TEXT bytes of the text (each NUL of the stream shown as U+FFFD), starting
    // at a character boundary.
    QByteArray Tail() const;
    // Tail() and its NUL into buffer, which must hold MAX_TEXT + 1 bytes.
    void CopyTo(char* buffer) const;

  private:
    QByteArray m_carry; // last bytes of the stream, so a word split over two reads is found
    QByteArray m_text;  // displayed text; trimmed from the front once it is well beyond MAX_TEXT
    bool m_sawOkay = false;
};
