#pragma once

#include <QByteArray>

#include <map>

// An image set's SHA256SUMS, in the form sha256sum writes: "HEX  NAME" or "HEX *NAME", a name
// holding a backslash or a line break escaped with a backslash at the line's start. Names are
// relative to the set's folder ("./boot.img" is boot.img).
class CChecksumList {
  public:
    // Reads the file's text; false, with error set to the operator's line ("SHA256SUMS line 7
    // is not a checksum line"), for a line of another form. Blank lines and '#' lines are skipped.
    bool Parse(const QByteArray& text, QByteArray* error);

    // The lower-case hex digest listed for name (its exact bytes), empty when it is not listed.
    // A name listed twice with two digests answers "conflict" digests: no file matches both.
    QByteArray DigestOf(const QByteArray& name) const;

  private:
    std::map<QByteArray, QByteArray> m_digests;
};
