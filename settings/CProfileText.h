#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <optional>

// The text rules of a profile (INI) file, on raw file bytes, with no file access.
//
// Lines end at LF, at CR LF, or at a CR alone (old Macintosh editors write those). A header line is
// `[name]`; a key line is `name=value`. Section and key names match without regard to ASCII case,
// and blanks (space, tab) around names, around `=` and at the ends of a value are not part of them.
// Lines beginning with `;` or `#` are comments. Only the first matching section counts, and in
// it only the first matching key. Bytes are never decoded here: the file may hold anything.
class CProfileText {
  public:
    // The value of `key` in the first section named `section`, or nullopt when either is missing.
    static std::optional<QByteArray> Find(const QByteArray& text, const QByteArray& section,
                                          const QByteArray& key);

    // Every key line of the first section named `section`, in file order, as (name, value) with
    // the blanks around both left off; empty when the section is missing or holds none. A key
    // that stands twice is listed twice: the caller decides what that means.
    static QList<QPair<QByteArray, QByteArray>> Entries(const QByteArray& text,
                                                        const QByteArray& section);

    // `text` with `key` in `section` set to `value`. Only that key's line changes (it keeps its
    // line end); a missing key is added after the section's last entry, a missing section at the
    // end of the file. Every other byte stays. New lines take the file's line end, CR LF when the
    // file has none. The caller checks names and value with the two functions below first.
    static QByteArray Set(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                          const QByteArray& value);

    // A name that can be written and found again: not empty, no line break, no blank at either
    // end, not starting a comment or header; a key holds no `=`, a section no `]`.
    static bool IsValidSection(const QByteArray& section);
    static bool IsValidKey(const QByteArray& key);

    // A value that reads back unchanged: no line break (which would inject lines) and no blank
    // at either end (which reading would strip).
    static bool IsStorableValue(const QByteArray& value);
};
