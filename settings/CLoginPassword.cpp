#include "settings/CLoginPassword.h"

#include "settings/CIniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <sodium.h>

namespace {

constexpr char kSection[] = "LOGIN";
constexpr qsizetype kHashBase64Chars = 43;
constexpr char kKey[] = "PASSWORD";

bool SodiumReady() {
    // sodium_init() is idempotent and thread-safe, but once is enough.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The costs of "$argon2id$v=19$m=KIB,t=PASSES,p=LANES$..." within libsodium's moderate limits.
// False for a string whose costs cannot be read: it is malformed anyway.
bool CostsWithinModerateLimits(const QByteArray& hash) {
    const QList<QByteArray> fields = hash.split('$');
    if (fields.size() < 4)
        return false;
    qulonglong memoryKiB = 0;
    qulonglong passes = 0;
    bool haveMemory = false;
    bool havePasses = false;
    for (const QByteArray& cost : fields[3].split(',')) {
        bool ok = false;
        if (cost.startsWith("m=")) {
            memoryKiB = cost.mid(2).toULongLong(&ok);
            haveMemory = ok;
        } else if (cost.startsWith("t=")) {
            passes = cost.mid(2).toULongLong(&ok);
            havePasses = ok;
        }
    }
    return haveMemory && havePasses && passes <= crypto_pwhash_OPSLIMIT_MODERATE &&
           memoryKiB <= crypto_pwhash_MEMLIMIT_MODERATE / 1024;
}

} // namespace

QString CLoginPassword::DefaultIniPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Login.ini"));
}

QString CLoginPassword::StorePath(const QString& iniPath) {
    // An installed Login.ini is a link into the system's configuration folder, whose file may
    // not exist yet. The link itself is never replaced, so the file behind it is the one read
    // and written; a loop of links is left for the write to refuse.
    QFileInfo info(iniPath);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? iniPath : info.filePath();
}

QString CLoginPassword::Normalize(const QString& password) {
    QString nfc = password.normalized(QString::NormalizationForm_C);
    QString upper = nfc.toUpper();
    Wipe(nfc);
    return upper;
}

QByteArray CLoginPassword::Hash(const QString& password) {
    if (!SodiumReady())
        return {};
    QString normalized = Normalize(password);
    QByteArray utf8 = normalized.toUtf8();
    Wipe(normalized);
    char out[crypto_pwhash_STRBYTES];
    const int rc =
        crypto_pwhash_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    Wipe(utf8);
    if (rc != 0)
        return {};
    return QByteArray(out);
}

bool CLoginPassword::IsWellFormed(const QByteArray& hash) {
    if (!SodiumReady())
        return false;
    // The library reads the string up to its NUL and expects it to fit its buffer.
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.contains('\0') ||
        !hash.startsWith(crypto_pwhash_argon2id_STRPREFIX))
        return false;
    // crypto_pwhash_str always writes a 32-byte hash (43 unpadded base64 characters). A cut
    // string may still decode, as a shorter hash, when its last character's spare bits are 0.
    if (hash.size() - (hash.lastIndexOf('$') + 1) != kHashBase64Chars)
        return false;
    // The verification spends what the string asks for: a planted t=4294967295 would hold the
    // window for good. No hash this program makes costs more than the moderate limits.
    if (!CostsWithinModerateLimits(hash))
        return false;
    // -1 means the string does not decode; 0 or 1 only say whether the limits are current.
    return crypto_pwhash_argon2id_str_needs_rehash(hash.constData(),
                                                   crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                                   crypto_pwhash_MEMLIMIT_INTERACTIVE) >= 0;
}

bool CLoginPassword::Verify(const QString& typed, const QByteArray& storedHash) {
    if (!IsWellFormed(storedHash))
        return false;
    QString normalized = Normalize(typed);
    QByteArray utf8 = normalized.toUtf8();
    Wipe(normalized);
    const bool ok = crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(),
                                             static_cast<unsigned long long>(utf8.size())) == 0;
    Wipe(utf8);
    return ok;
}

QByteArray CLoginPassword::ReadHash(const QString& iniPath) {
    CIniFile ini;
    if (!ini.SetPath(iniPath))
        return {};
    const QByteArray hash = ini.Read(kSection, kKey, QString()).toUtf8();
    return IsWellFormed(hash) ? hash : QByteArray();
}

bool CLoginPassword::WriteHash(const QString& iniPath, const QByteArray& hash) {
    if (!IsWellFormed(hash))
        return false;
    CIniFile ini;
    if (!ini.SetPath(StorePath(iniPath)))
        return false;
    return ini.Write(kSection, kKey, QString::fromLatin1(hash));
}

void CLoginPassword::Wipe(QString& text) {
    // Only a buffer this string owns alone is overwritten: normalized() and toUpper() hand
    // back shared copies when nothing changes, and the other holder still needs its text.
    // Static data (literals) is read-only and holds no typed secret.
    if (!text.isEmpty() && text.data_ptr().isMutable() && !text.data_ptr().isShared())
        sodium_memzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text = QString();
}

void CLoginPassword::Wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.data_ptr().isMutable() && !bytes.data_ptr().isShared())
        sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes = QByteArray();
}
