#pragma once

#include <QByteArray>
#include <QString>

// The Login password: only its salted Argon2id hash is ever kept, in Login.ini
// (section LOGIN, key PASSWORD). Comparison ignores case because both sides are
// normalised the same way before hashing.
class CLoginPassword {
  public:
    // <directory of the running executable>/Login.ini. Needs a QCoreApplication.
    static QString DefaultIniPath();

    // The file that iniPath names after following its links (iniPath itself when it is no
    // link): where the hash is read from and written to, also when that file is still missing.
    static QString StorePath(const QString& iniPath);

    // NFC, then QString::toUpper(); nothing is trimmed ("Straße" gives "STRASSE").
    static QString Normalize(const QString& password);

    // crypto_pwhash_str (interactive limits) over Normalize(password) in UTF-8.
    // Returns the hash string, or an empty array when hashing failed (out of memory).
    static QByteArray Hash(const QString& password);

    // True when typed, normalised like Hash(), matches storedHash. A malformed hash is false.
    static bool Verify(const QString& typed, const QByteArray& storedHash);

    // True when hash is an Argon2id string that Verify() can check.
    static bool IsWellFormed(const QByteArray& hash);

    // The hash stored in iniPath, or an empty array when the file, the key or a
    // well-formed value is missing.
    static QByteArray ReadHash(const QString& iniPath);

    // Stores hash in iniPath atomically, keeping every other byte of the file; through a link,
    // the file behind it is replaced and the link kept.
    // Returns false (file untouched) on failure or when hash is not well-formed.
    static bool WriteHash(const QString& iniPath, const QByteArray& hash);

    // Empties text / bytes, first overwriting the buffer when this object is its only
    // holder, so that a copy made for hashing does not linger in freed memory.
    static void Wipe(QString& text);
    static void Wipe(QByteArray& bytes);
};
