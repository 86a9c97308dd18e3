/*
 * Splits a signature file into its parts without verifying anything cryptographically. The four
 * lines are checked in order and the first failure gives the reason. Until ok is true the other
 * fields mean nothing, as prehashed may be set before a later line is refused.
 */
#include "engine/run/MinisignSignature.h"

#include "engine/run/MinisignKey.h"

namespace {

constexpr const char* TRUSTED = "trusted comment: ";

} // namespace

MinisignSignature MinisignSignature::Parse(const QByteArray& text) {
    MinisignSignature out;
    const auto refuse = [&out](const char* why) {
        out.reason = why;
        return out;
    };
    const QList<QByteArray> lines = MinisignKey::Lines(text);
    if (lines.isEmpty() || !lines.front().startsWith(MinisignKey::UNTRUSTED))
        return refuse("line 1 is not an untrusted comment");
    // 2 + 8 + 64 = 74 bytes: algorithm, key ID, signature.
    const QByteArray bytes =
        MinisignKey::Decode(lines.value(1), 2 + MinisignKey::ID_BYTES + SIGNATURE_BYTES);
    if (bytes.isEmpty())
        return refuse("line 2 is not a signature");
    if (bytes.startsWith("ED"))
        out.prehashed = true;
    else if (bytes.startsWith("Ed"))
        out.prehashed = false;
    else
        return refuse("line 2 is a signature of an unknown algorithm");
    // The size is tested first because lines[2] must exist before it is indexed.
    if (lines.size() < 3 || !lines[2].startsWith(TRUSTED))
        return refuse("line 3 is not a trusted comment");
    const QByteArray global = MinisignKey::Decode(lines.value(3), SIGNATURE_BYTES);
    if (global.isEmpty())
        return refuse("line 4 is not a signature");
    out.ok = true;
    out.keyId = bytes.mid(2, MinisignKey::ID_BYTES);
    out.signature = bytes.mid(2 + MinisignKey::ID_BYTES, SIGNATURE_BYTES);
    // Cut but not trimmed: the global signature covers these bytes, so spaces at either end have
    // to stay.
    out.trustedComment = lines[2].mid(qsizetype(qstrlen(TRUSTED)));
    out.globalSignature = global;
    return out;
}
