#pragma once

#include <QByteArray>

// A detached minisign signature, as `minisign -S` writes it: an untrusted comment line, the
// base64 of the algorithm, the signer's key ID and the Ed25519 signature, the trusted comment
// line, and the base64 of the global signature over the signature and the trusted comment.
// The algorithm is "ED" (the file's BLAKE2b-512 hash is signed) or the legacy "Ed" (the file
// itself).
struct MinisignSignature {
    static constexpr int SIGNATURE_BYTES = 64;

    bool ok = false;            // the text was a signature
    QByteArray reason;          // !ok: why not ("line 3 is not a trusted comment")
    bool prehashed = false;     // "ED"
    QByteArray keyId;           // MinisignKey::ID_BYTES
    QByteArray signature;       // SIGNATURE_BYTES, of the file or its hash
    QByteArray trustedComment;  // the bytes after "trusted comment: ", as signed
    QByteArray globalSignature; // SIGNATURE_BYTES, of signature + trustedComment

    // Reads a signature file's text.
    static MinisignSignature Parse(const QByteArray& text);
};
