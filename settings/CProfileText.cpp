#include "settings/CProfileText.h"

#include <algorithm>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// ASCII-only case folding: names are compared byte for byte apart from A-Z.
char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool NamesMatch(const char* a, qsizetype aLen, const QByteArray& b) {
    if (aLen != b.size())
        return false;
    for (qsizetype i = 0; i < aLen; ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

// [begin, end) narrowed to drop blanks at both ends.
void Trim(const char* data, qsizetype& begin, qsizetype& end) {
    while (begin < end && IsBlank(data[begin]))
        ++begin;
    while (end > begin && IsBlank(data[end - 1]))
        --end;
}

// Where things stand in the text for one section and key.
struct Location {
    bool sectionFound = false;
    // Just past the section's last entry line (its header when it has none), line end included.
    qsizetype insertAt = -1;
    // The line end of that last entry line; empty when it is the file's last line and has none.
    QByteArray insertEol;
    bool keyFound = false;
    qsizetype valuePrefixEnd = -1; // past the `=` and the blanks after it
    qsizetype valueBegin = -1;     // the value without its blanks
    qsizetype valueEnd = -1;
    qsizetype contentEnd = -1; // where the key line's line end starts
};

// The line that starts at pos: its text ends at contentEnd, its line end (LF, CR LF or a CR
// alone, as editors of old Macintosh files write it) at lineEnd.
void LineAt(const char* data, qsizetype size, qsizetype pos, qsizetype& contentEnd,
            qsizetype& lineEnd) {
    const char* end = data + size;
    const char* found =
        std::find_if(data + pos, end, [](char c) { return c == '\n' || c == '\r'; });
    contentEnd = found - data;
    if (found == end)
        lineEnd = size;
    else if (*found == '\r' && found + 1 < end && found[1] == '\n')
        lineEnd = contentEnd + 2;
    else
        lineEnd = contentEnd + 1;
}

Location Locate(const QByteArray& text, const QByteArray& section, const QByteArray& key) {
    Location loc;
    const char* data = text.constData();
    const qsizetype size = text.size();
    bool inSection = false;
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype contentEnd = 0;
        qsizetype lineEnd = 0;
        LineAt(data, size, pos, contentEnd, lineEnd);

        qsizetype begin = pos;
        qsizetype end = contentEnd;
        Trim(data, begin, end);
        const bool blankOrComment = begin == end || data[begin] == ';' || data[begin] == '#';

        if (!blankOrComment && data[begin] == '[') {
            if (inSection)
                break; // the section ends at the next header
            const qsizetype close = text.indexOf(']', begin + 1);
            if (close >= 0 && close < end) {
                qsizetype nameBegin = begin + 1;
                qsizetype nameEnd = close;
                Trim(data, nameBegin, nameEnd);
                if (NamesMatch(data + nameBegin, nameEnd - nameBegin, section)) {
                    inSection = true;
                    loc.sectionFound = true;
                    loc.insertAt = lineEnd;
                    loc.insertEol = text.mid(contentEnd, lineEnd - contentEnd);
                }
            }
        } else if (inSection && !blankOrComment) {
            loc.insertAt = lineEnd;
            loc.insertEol = text.mid(contentEnd, lineEnd - contentEnd);
            const qsizetype eq = text.indexOf('=', begin);
            if (eq >= 0 && eq < end) {
                qsizetype keyBegin = begin;
                qsizetype keyEnd = eq;
                Trim(data, keyBegin, keyEnd);
                if (NamesMatch(data + keyBegin, keyEnd - keyBegin, key)) {
                    loc.keyFound = true;
                    loc.valuePrefixEnd = eq + 1;
                    while (loc.valuePrefixEnd < contentEnd && IsBlank(data[loc.valuePrefixEnd]))
                        ++loc.valuePrefixEnd;
                    loc.valueBegin = eq + 1;
                    loc.valueEnd = contentEnd;
                    Trim(data, loc.valueBegin, loc.valueEnd);
                    loc.contentEnd = contentEnd;
                    return loc;
                }
            }
        }
        pos = lineEnd;
    }
    return loc;
}

// The line end new lines get: the file's first one, or CR LF for a file that has none, so that a
// file carried to a Windows build and back reads the same.
QByteArray FileEol(const QByteArray& text) {
    qsizetype contentEnd = 0;
    qsizetype lineEnd = 0;
    LineAt(text.constData(), text.size(), 0, contentEnd, lineEnd);
    if (contentEnd == text.size())
        return QByteArrayLiteral("\r\n");
    return text.mid(contentEnd, lineEnd - contentEnd);
}

bool HasLineBreak(const QByteArray& bytes) {
    return bytes.contains('\n') || bytes.contains('\r');
}

bool HasBlankEnd(const QByteArray& bytes) {
    return !bytes.isEmpty() && (IsBlank(bytes.front()) || IsBlank(bytes.back()));
}

bool IsValidName(const QByteArray& name) {
    if (name.isEmpty() || HasLineBreak(name) || HasBlankEnd(name))
        return false;
    const char first = name.front();
    return first != ';' && first != '#' && first != '[';
}

} // namespace

std::optional<QByteArray> CProfileText::Find(const QByteArray& text, const QByteArray& section,
                                             const QByteArray& key) {
    const Location loc = Locate(text, section, key);
    if (!loc.keyFound)
        return std::nullopt;
    return text.mid(loc.valueBegin, loc.valueEnd - loc.valueBegin);
}

QList<QPair<QByteArray, QByteArray>> CProfileText::Entries(const QByteArray& text,
                                                           const QByteArray& section) {
    QList<QPair<QByteArray, QByteArray>> entries;
    const char* data = text.constData();
    const qsizetype size = text.size();
    bool inSection = false;
    bool seen = false; // only the first section of the name counts, as for Find
    qsizetype pos = 0;
    while (pos < size) {
        qsizetype contentEnd = 0;
        qsizetype lineEnd = 0;
        LineAt(data, size, pos, contentEnd, lineEnd);
        qsizetype begin = pos;
        qsizetype end = contentEnd;
        Trim(data, begin, end);
        pos = lineEnd;
        if (begin == end || data[begin] == ';' || data[begin] == '#')
            continue;
        if (data[begin] == '[') {
            if (inSection)
                break;
            const qsizetype close = text.indexOf(']', begin + 1);
            if (!seen && close >= 0 && close < end) {
                qsizetype nameBegin = begin + 1;
                qsizetype nameEnd = close;
                Trim(data, nameBegin, nameEnd);
                inSection = seen = NamesMatch(data + nameBegin, nameEnd - nameBegin, section);
            }
            continue;
        }
        const qsizetype eq = text.indexOf('=', begin);
        if (!inSection || eq < 0 || eq >= end)
            continue;
        qsizetype keyBegin = begin;
        qsizetype keyEnd = eq;
        Trim(data, keyBegin, keyEnd);
        qsizetype valueBegin = eq + 1;
        qsizetype valueEnd = end;
        Trim(data, valueBegin, valueEnd);
        if (keyBegin < keyEnd)
            entries.append({text.mid(keyBegin, keyEnd - keyBegin),
                            text.mid(valueBegin, valueEnd - valueBegin)});
    }
    return entries;
}

QByteArray CProfileText::Set(const QByteArray& text, const QByteArray& section,
                             const QByteArray& key, const QByteArray& value) {
    const Location loc = Locate(text, section, key);
    QByteArray out;
    if (loc.keyFound) {
        // Keep the key's own spelling, its blanks and its line end; only the value changes.
        out.reserve(text.size() + value.size());
        out.append(text.constData(), loc.valuePrefixEnd);
        out.append(value);
        out.append(text.constData() + loc.contentEnd, text.size() - loc.contentEnd);
        return out;
    }

    if (loc.sectionFound) {
        QByteArray eol = loc.insertEol;
        QByteArray insert;
        if (eol.isEmpty()) {
            // The section's last entry is the file's last line, without a line end.
            eol = FileEol(text);
            insert = eol;
        }
        insert += key + '=' + value + eol;
        out = text;
        out.insert(loc.insertAt, insert);
        return out;
    }

    const QByteArray eol = FileEol(text);
    out = text;
    if (!out.isEmpty() && !out.endsWith('\n') && !out.endsWith('\r'))
        out += eol;
    out += '[' + section + ']' + eol + key + '=' + value + eol;
    return out;
}

bool CProfileText::IsValidSection(const QByteArray& section) {
    return IsValidName(section) && !section.contains(']');
}

bool CProfileText::IsValidKey(const QByteArray& key) {
    return IsValidName(key) && !key.contains('=');
}

bool CProfileText::IsStorableValue(const QByteArray& value) {
    return !HasLineBreak(value) && !HasBlankEnd(value);
}
