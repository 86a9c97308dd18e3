#pragma once

#include "engine/run/MinisignKey.h"

#include <QByteArray>

#include <vector>

// Verifies a detached minisign signature of one file against the keys a shop trusts, through
// libsodium: the signature over the file (legacy "Ed") or over its BLAKE2b-512 hash ("ED"),
// and the global signature that covers the trusted comment. Holds only the keys, so any thread
// may use one.
class CSignatureCheck {
  public:
    // Who signed, once a signature verified.
    struct Signer {
        QByteArray keyId;   // as minisign shows it (MinisignKey::IdText)
        QByteArray comment; // the trusted comment, as signed
    };

    struct Result {
        bool ok = false;   // a valid signature by a trusted key
        QByteArray reason; // !ok: the refusal's reason for the operator
        Signer signer;     // ok: who signed
    };

    explicit CSignatureCheck(std::vector<MinisignKey> trusted);

    // Whether signatureText is a valid signature of message by a trusted key. fileName and
    // signatureName are the two files' names as found, for the reasons.
    Result Verify(const QByteArray& message, const QByteArray& fileName,
                  const QByteArray& signatureText, const QByteArray& signatureName) const;

  private:
    std::vector<MinisignKey> m_trusted;
};
