/*
 * Checks a signature in a fixed order: parse the text, find the key by its id, verify the file's
 * signature, then verify the global one over the comment. The first step that fails sets the
 * reason and ends the check, so the signer is filled in only after both signatures hold.
 */
#include "engine/run/CSignatureCheck.h"

#include "engine/run/MinisignSignature.h"
#include "engine/run/OperatorTexts.h"

#include <sodium.h>

#include <utility>

namespace {

bool SodiumReady() {
    // A function-local static runs sodium_init() once, even with several threads calling; it
    // returns a negative number on failure and 1 if the library was already set up.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Only the message's length is passed on. The signature and key must have libsodium's fixed sizes,
// which the constructor's assertions tie to the parser's constants.
bool Verifies(const QByteArray& signature, const QByteArray& message, const QByteArray& key) {
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(message.constData()),
               static_cast<unsigned long long>(message.size()),
               reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

} // namespace

CSignatureCheck::CSignatureCheck(std::vector<MinisignKey> trusted) : m_trusted(std::move(trusted)) {
    static_assert(crypto_sign_BYTES == MinisignSignature::SIGNATURE_BYTES, "Ed25519 signatures");
    static_assert(crypto_sign_PUBLICKEYBYTES == MinisignKey::KEY_BYTES, "Ed25519 keys");
}

CSignatureCheck::Result CSignatureCheck::Verify(const QByteArray& message,
                                                const QByteArray& fileName,
                                                const QByteArray& signatureText,
                                                const QByteArray& signatureName) const {
    Result result;
    const MinisignSignature signature = MinisignSignature::Parse(signatureText);
    if (!signature.ok) {
        result.reason = OperatorTexts::SignatureMalformed(signatureName, signature.reason);
        return result;
    }
    const MinisignKey* key = nullptr;
    for (const MinisignKey& trusted : m_trusted)
        if (trusted.id == signature.keyId)
            key = &trusted;
    const QByteArray keyId = MinisignKey::IdText(signature.keyId);
    if (!key) {
        result.reason = OperatorTexts::UntrustedKey(signatureName, keyId);
        return result;
    }
    QByteArray signedBytes = message;
    // In the prehashed form the signature covers the 64-byte hash, so that replaces the message;
    // the null key makes the hash unkeyed.
    if (signature.prehashed && SodiumReady()) {
        signedBytes = QByteArray(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash(reinterpret_cast<unsigned char*>(signedBytes.data()),
                           std::size_t(signedBytes.size()),
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<unsigned long long>(message.size()), nullptr, 0);
    }
    // If libsodium could not start, the hash step was skipped, and this test refuses the file
    // before any verification.
    if (!SodiumReady() || !Verifies(signature.signature, signedBytes, key->key)) {
        result.reason = OperatorTexts::SignatureNotVerified(signatureName, fileName, keyId);
        return result;
    }
    // The comment is the signer's word only when the global signature covers it too.
    if (!Verifies(signature.globalSignature, signature.signature + signature.trustedComment,
                  key->key)) {
        result.reason = OperatorTexts::CommentNotVerified(signatureName, keyId);
        return result;
    }
    result.ok = true;
    result.signer.keyId = keyId;
    result.signer.comment = signature.trustedComment;
    return result;
}
