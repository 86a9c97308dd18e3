#include "engine/run/MinisignKey.h"

namespace {

constexpr const char* ALGORITHM = "Ed";

} // namespace

QList<QByteArray> MinisignKey::Lines(const QByteArray& text) {
    // Splitting an empty text still gives one empty line; dropping it makes the list empty, which
    // Parse tests for.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    return lines;
}

QByteArray MinisignKey::Decode(const QByteArray& line, int bytes) {
    const QByteArray encoded = line.trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Only the one spelling of those bytes: nothing trails the padding, no bit is left over.
    if (!decoded || decoded.decoded.size() != bytes || decoded.decoded.toBase64() != encoded)
        return QByteArray();
    return decoded.decoded;
}

MinisignKey MinisignKey::Parse(const QByteArray& text) {
    MinisignKey out;
    const auto refuse = [&out](const char* why) {
        out.reason = why;
        return out;
    };
    const QList<QByteArray> lines = Lines(text);
    if (lines.isEmpty() || !lines.front().startsWith(UNTRUSTED))
        return refuse("line 1 is not an untrusted comment");
    // value(1) gives an empty array when there is no second line, which Decode refuses. The length
    // wanted is 2 + 8 + 32 = 42 bytes.
    const QByteArray bytes = Decode(lines.value(1), 2 + ID_BYTES + KEY_BYTES);
    if (bytes.isEmpty())
        return refuse("line 2 is not a public key");
    if (!bytes.startsWith(ALGORITHM))
        return refuse("line 2 is not an Ed25519 public key");
    out.ok = true;
    out.id = bytes.mid(2, ID_BYTES);
    out.key = bytes.mid(2 + ID_BYTES, KEY_BYTES);
    return out;
}

QByteArray MinisignKey::IdText(const QByteArray& id) {
    quint64 number = 0;
    // Starts at the last byte, the most significant: stored 01 02 gives 0x0201, shown as "201".
    // The quint8 cast keeps bytes from 0x80 up from being sign-extended over the rest.
    for (qsizetype i = id.size() - 1; i >= 0; --i)
        number = number << 8 | quint8(id[i]);
    return QByteArray::number(number, 16).toUpper();
}
