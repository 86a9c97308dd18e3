#pragma once

#include <QByteArray>
#include <QList>

// A minisign public key, as `minisign -G` writes its file: an untrusted comment line, then the
// base64 of the algorithm "Ed", the 8-byte key ID and the 32-byte Ed25519 key.
struct MinisignKey {
    static constexpr int ID_BYTES = 8;
    static constexpr int KEY_BYTES = 32;

    bool ok = false;   // the text was a public key
    QByteArray reason; // !ok: why not ("line 2 is not a public key")
    QByteArray id;     // ID_BYTES, as stored
    QByteArray key;    // KEY_BYTES

    // Reads a public key file's text.
    static MinisignKey Parse(const QByteArray& text);

    // The key ID as minisign shows it: the stored bytes read as a little-endian number, in
    // upper-case hex without leading zeros ("5A1B2C3D4E5F6A7B", "45EA6CF02130A8E").
    static QByteArray IdText(const QByteArray& id);
    QByteArray IdText() const { return IdText(id); }

    // What minisign's files share. A file's lines without their line ends (LF, or CR LF); a
    // last line without one counts, an empty one after the last line end does not.
    static QList<QByteArray> Lines(const QByteArray& text);
    // The bytes of line when it is the standard base64 of exactly bytes bytes; else empty.
    static QByteArray Decode(const QByteArray& line, int bytes);
    // The first line's prefix in both files.
    static constexpr const char* UNTRUSTED = "untrusted comment: ";
};
