#pragma once

#include <QByteArray>
#include <QString>

// A shop's signing key of the test's own, made by Debian's minisign without a password, and
// the detached signatures it makes of an image set's SHA256SUMS, as a shop makes them: the
// prehashed "ED" form minisign writes by default, or the legacy "Ed" one (-l).
class SetSigner {
  public:
    // Makes the key pair in dir as NAME.pub and NAME.key.
    SetSigner(const QString& dir, const QString& name = QStringLiteral("shop"));

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    QString publicKeyPath() const { return m_publicKey; }
    // The key ID as minisign shows it (upper-case hex, no leading zeros).
    QByteArray keyId() const { return m_keyId; }

    // Signs file into signature (file + ".minisig" when empty) with trustedComment. False,
    // with errorString set, when minisign refuses.
    bool sign(const QString& file, const QByteArray& trustedComment, bool legacy = false,
              QString signature = QString());

  private:
    QString m_publicKey;
    QString m_secretKey;
    QByteArray m_keyId;
    QString m_error;
};
