/*
 * Reduces a tool's output, arriving in pieces cut anywhere, to one line fit for display. Append
 * cleans bytes into m_partial and, at a line end, moves them to m_last; Current chooses between
 * the two. Both outlive the call, so a line split across pieces is joined until Clear.
 */
#include "engine/tool/CLiveLine.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

QByteArray Trimmed(QByteArray line) {
    qsizetype end = line.size();
    while (end > 0 && IsBlank(line[end - 1]))
        --end;
    line.truncate(end);
    return line;
}

// A line cut at MAX_LINE may end in the first bytes of a UTF-8 character: drop those, so no
// half character is shown.
void DropBrokenTail(QByteArray& line) {
    qsizetype start = line.size();
    for (int skipped = 0; skipped < 3 && start > 0 && IsContinuationByte(line[start - 1]);
         ++skipped)
        --start;
    if (start == 0)
        return;
    const unsigned char lead = static_cast<unsigned char>(line[start - 1]);
    const qsizetype have = line.size() - (start - 1);
    const qsizetype need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A three-byte character cut after E2 82 has 2 of the 3 bytes needed, so both go.
    if (have < need)
        line.truncate(start - 1);
}

} // namespace

void CLiveLine::Clear() {
    m_partial.clear();
    m_last.clear();
    m_partialFull = false;
}

bool CLiveLine::Append(const char* data, std::size_t size) {
    if (!data || size == 0)
        return false;
    const QByteArray before = Current();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            // A bare carriage return rewrites the line in place, as a terminal shows it.
            const QByteArray finished = Trimmed(m_partial);
            // In "\r\n" the '\n' finds an empty partial, which must not wipe the line '\r' just
            // finished.
            if (!finished.isEmpty())
                m_last = finished;
            m_partial.clear();
            m_partialFull = false;
            continue;
        }
        if (m_partialFull)
            continue;
        if (m_partial.size() >= MAX_LINE) {
            DropBrokenTail(m_partial);
            // Dropping a tail can leave the line under MAX_LINE; without the flag, later bytes
            // would be appended after the gap.
            m_partialFull = true;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t')
            m_partial.append(' ');
        else if (u < 0x20 || u == 0x7F)
            m_partial.append('?');
        else
            m_partial.append(c);
    }
    // Compares only the piece's start and end: lines that came and went within it go unreported.
    return Current() != before;
}

QByteArray CLiveLine::Current() const {
    const QByteArray partial = Trimmed(m_partial);
    return partial.isEmpty() ? m_last : partial;
}

bool CLiveLine::SaysWaiting(const QByteArray& line) {
    return line.startsWith("< waiting for ") && line.endsWith('>');
}
