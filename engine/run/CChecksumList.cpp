#include "engine/run/CChecksumList.h"

#include "engine/run/OperatorTexts.h"

namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// sha256sum's escapes in a name: \\ and \n (and \r, which newer versions write).
bool Unescape(const QByteArray& name, QByteArray& out) {
    out.clear();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i >= name.size())
            return false;
        switch (name[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

constexpr qsizetype HEX_DIGITS = 64;
// Stands for the digest of a name listed twice with two digests: never a file's.
const QByteArray CONFLICT = "conflict";

} // namespace

bool CChecksumList::Parse(const QByteArray& text, QByteArray* error) {
    m_digests.clear();
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const bool escaped = line.startsWith('\\');
        const QByteArray body = escaped ? line.mid(1) : line;
        bool ok = body.size() > HEX_DIGITS + 2 && body[HEX_DIGITS] == ' ' &&
                  (body[HEX_DIGITS + 1] == ' ' || body[HEX_DIGITS + 1] == '*');
        for (qsizetype d = 0; ok && d < HEX_DIGITS; ++d)
            ok = IsHex(body[d]);
        QByteArray name = body.mid(HEX_DIGITS + 2);
        if (ok && escaped)
            ok = Unescape(body.mid(HEX_DIGITS + 2), name);
        if (!ok || name.isEmpty()) {
            m_digests.clear();
            if (error)
                *error = OperatorTexts::SumsLineMalformed(int(i + 1));
            return false;
        }
        while (name.startsWith("./"))
            name.remove(0, 2);
        const QByteArray digest = body.left(HEX_DIGITS).toLower();
        const auto listed = m_digests.find(name);
        if (listed == m_digests.end())
            m_digests.emplace(name, digest);
        else if (listed->second != digest)
            listed->second = CONFLICT;
    }
    return true;
}

QByteArray CChecksumList::DigestOf(const QByteArray& name) const {
    const auto listed = m_digests.find(name);
    return listed == m_digests.end() ? QByteArray() : listed->second;
}
