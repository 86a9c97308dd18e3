#include "engine/run/SigningPolicy.h"

#include "engine/run/OperatorTexts.h"
#include "engine/tool/CFastbootRunner.h"
#include "settings/CIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A key file is two short lines; anything far larger is not one.
constexpr qint64 KEY_FILE_LIMIT = 64 * 1024;

// Reads the key file at path into keys; empty on success, else the refusal.
QByteArray ReadKey(const QString& path, std::vector<MinisignKey>& keys) {
    const QByteArray shown = QFile::encodeName(path);
    QFile file(path);
    if (!QFileInfo(path).isFile())
        return OperatorTexts::TrustedKeysUnreadable(shown, "not a regular file");
    if (!file.open(QIODevice::ReadOnly))
        return OperatorTexts::TrustedKeysUnreadable(shown, file.errorString().toLocal8Bit());
    const QByteArray text = file.read(KEY_FILE_LIMIT + 1);
    if (file.error() != QFileDevice::NoError)
        return OperatorTexts::TrustedKeysUnreadable(shown, file.errorString().toLocal8Bit());
    if (text.size() > KEY_FILE_LIMIT)
        return OperatorTexts::TrustedKeyMalformed(shown, "larger than 64 KiB");
    const MinisignKey key = MinisignKey::Parse(text);
    if (!key.ok)
        return OperatorTexts::TrustedKeyMalformed(shown, key.reason);
    keys.push_back(key);
    return QByteArray();
}

// Every key of the file or folder at path. A missing path is refused unless missingIsEmpty.
QByteArray ReadKeys(const QString& path, bool missingIsEmpty, std::vector<MinisignKey>& keys) {
    const QFileInfo info(path);
    if (!info.exists()) {
        if (missingIsEmpty)
            return QByteArray();
        return OperatorTexts::TrustedKeysUnreadable(QFile::encodeName(path),
                                                    info.isSymLink() ? "a link to nothing"
                                                                     : "no such file or folder");
    }
    if (!info.isDir())
        return ReadKey(path, keys);
    QDir folder(path);
    if (!folder.isReadable())
        return OperatorTexts::TrustedKeysUnreadable(QFile::encodeName(path),
                                                    "the folder cannot be listed");
    const QStringList names =
        folder.entryList({QStringLiteral("*.pub")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QByteArray refusal = ReadKey(folder.filePath(name), keys);
        if (!refusal.isEmpty())
            return refusal;
    }
    return QByteArray();
}

} // namespace

QString SigningPolicy::AdminFilePath() {
    return CFastbootRunner::GetAppDir() + QStringLiteral("/Login.ini");
}

SigningPolicy SigningPolicy::FromAdminFile(const QString& path) {
    SigningPolicy policy;
    QByteArray requiredValue;
    QByteArray keysValue;
    // The installed Login.ini is a link to the administrator's file, missing until a password
    // is set: then nothing is required.
    const QFileInfo file(path);
    if (file.exists()) {
        CIniFile ini;
        ini.SetPath(path);
        const QString problem = ini.Problem();
        if (!problem.isEmpty()) {
            policy.error = OperatorTexts::AdminFileUnreadable(problem.toLocal8Bit());
            return policy;
        }
        requiredValue = ini.ReadBytes(SECTION, REQUIRED_KEY, QByteArray());
        keysValue = ini.ReadBytes(SECTION, KEYS_KEY, QByteArray());
    }
    if (!requiredValue.isNull() && requiredValue != "0" && requiredValue != "1") {
        policy.error = OperatorTexts::SIGNATURE_SETTING_INVALID;
        return policy;
    }
    policy.required = requiredValue == "1";
    if (keysValue.isNull()) {
        policy.error = ReadKeys(QString::fromLatin1(DEFAULT_KEYS), true, policy.keys);
        return policy;
    }
    // Relative paths from the folder of the file behind the link, where the administrator
    // keeps Login.ini: the current folder is the operator's.
    const QDir home = QFileInfo(file.canonicalFilePath()).dir();
    for (const QByteArray& entry : keysValue.split(';')) {
        if (entry.trimmed().isEmpty())
            continue;
        policy.error =
            ReadKeys(home.absoluteFilePath(QFile::decodeName(entry.trimmed())), false, policy.keys);
        if (!policy.error.isEmpty())
            return policy;
    }
    return policy;
}
