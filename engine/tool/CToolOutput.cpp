#include "engine/tool/CToolOutput.h"

#include <algorithm>
#include <cstring>

namespace {

const char WORD[] = "OKAY";
constexpr int WORD_LENGTH = 4;
// UTF-8 of U+FFFD, the replacement character: how a NUL of the stream is shown.
const char REPLACEMENT[] = "\xEF\xBF\xBD";

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool HoldsWord(const QByteArray& text) {
    // Only ASCII letters are folded: the word is ASCII, and in UTF-8 no byte of a longer
    // character is an ASCII byte, so a match always begins where a character begins.
    return std::search(text.cbegin(), text.cend(), WORD, WORD + WORD_LENGTH,
                       [](char a, char b) { return AsciiUpper(a) == b; }) != text.cend();
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

void CToolOutput::Append(const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    if (!m_sawOkay) {
        const QByteArray window = m_carry + chunk;
        m_sawOkay = HoldsWord(window);
        m_carry = window.right(WORD_LENGTH - 1);
    }

    for (char c : chunk) {
        if (c == '\0')
            m_text.append(REPLACEMENT, 3);
        else
            m_text.append(c);
    }
    // Keep memory bounded for a tool that talks a lot; what stays is more than the tail, so
    // the character boundary of the final cut can still be found.
    const qsizetype keep = qsizetype(MAX_TEXT) + 16;
    if (m_text.size() > 4 * keep)
        m_text.remove(0, m_text.size() - keep);
}

QByteArray CToolOutput::Tail() const {
    if (m_text.size() <= qsizetype(MAX_TEXT))
        return m_text;
    qsizetype start = m_text.size() - qsizetype(MAX_TEXT);
    // A UTF-8 character is at most four bytes: skip at most three continuation bytes, so
    // that text in another encoding is not eaten.
    for (int skipped = 0; skipped < 3 && start < m_text.size() && IsContinuationByte(m_text[start]);
         ++skipped)
        ++start;
    return m_text.mid(start);
}

void CToolOutput::CopyTo(char* buffer) const {
    const QByteArray tail = Tail();
    std::memcpy(buffer, tail.constData(), std::size_t(tail.size()));
    buffer[tail.size()] = '\0';
}
