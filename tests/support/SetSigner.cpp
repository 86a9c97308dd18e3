/*
 * Runs the minisign program to make a key pair and to sign files with it. The constructor creates
 * the pair and takes the key ID from the public key file; sign then hands minisign the secret
 * key's path, so the key's folder must last as long as the signer is used. Failures of both land
 * in m_error, and a later success leaves it as it is.
 */
#include "tests/support/SetSigner.h"

#include "tests/support/ProgramRun.h"

#include <QDir>
#include <QFile>

namespace {

const QString MINISIGN = QStringLiteral("minisign");

// run.error is set when the program did not start, crashed or ran too long; otherwise what
// minisign printed, on either stream, gives the reason.
QString Failure(const ProgramRun& run) {
    return run.error.isEmpty() ? QString::fromLocal8Bit(run.out + run.err).trimmed() : run.error;
}

} // namespace

SetSigner::SetSigner(const QString& dir, const QString& name)
    : m_publicKey(QDir(dir).filePath(name + QStringLiteral(".pub"))),
      m_secretKey(QDir(dir).filePath(name + QStringLiteral(".key"))) {
    // -W leaves out the password, so neither this run nor a later signing stops at a prompt.
    // Without -f minisign will not overwrite a key, so name must be new in dir.
    const ProgramRun made =
        runProgram(MINISIGN, {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                              m_publicKey, QStringLiteral("-s"), m_secretKey});
    if (made.exitCode != 0) {
        m_error = QStringLiteral("minisign -G: ") + Failure(made);
        return;
    }
    // "untrusted comment: minisign public key 5A1B2C3D4E5F6A7B"
    QFile key(m_publicKey);
    // The last word of the first line is the ID; a file that does not open leaves it empty for the
    // check below.
    if (key.open(QIODevice::ReadOnly))
        m_keyId = key.readLine().trimmed().split(' ').last();
    // A 64-bit ID takes at most 16 hex digits, and fewer when leading zeros are dropped, so only a
    // longer word is refused.
    if (m_keyId.isEmpty() || m_keyId.size() > 16)
        m_error = QStringLiteral("no key ID in ") + m_publicKey;
}

bool SetSigner::sign(const QString& file, const QByteArray& trustedComment, bool legacy,
                     QString signature) {
    if (signature.isEmpty())
        signature = file + QStringLiteral(".minisig");
    QStringList args{QStringLiteral("-S"),
                     QStringLiteral("-s"),
                     m_secretKey,
                     QStringLiteral("-m"),
                     file,
                     QStringLiteral("-x"),
                     signature,
                     QStringLiteral("-t"),
                     QString::fromUtf8(trustedComment)};
    if (legacy)
        args << QStringLiteral("-l");
    const ProgramRun signedRun = runProgram(MINISIGN, args);
    if (signedRun.exitCode != 0) {
        m_error = QStringLiteral("minisign -S: ") + Failure(signedRun);
        return false;
    }
    return true;
}
