#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The settings store: one profile (INI) file, opened and closed again on every call.
// Values are bytes in the file (UTF-8 for the text calls); a write replaces the whole file
// atomically. The file may be as editors write it: a UTF-8 byte-order mark is no part of the
// text and stays on a write; a UTF-16 file with its byte-order mark is read as text and
// written back in UTF-16, in its byte order; lines may end in LF, CR LF or a CR alone.
class CIniFile {
  public:
    // Whether a write may go through a symbolic link at the path to the file it names. Reading
    // always follows a link.
    enum class Links {
        Follow, // the link's target is replaced, atomically, and the link stays
        Refuse, // a write to a link fails and touches neither the link nor its target
    };

    // What a write did; when it failed, why, in words for the operator (the system's own
    // reason where the system gave one).
    struct WriteResult {
        bool ok = false;
        QString reason;
    };

    explicit CIniFile(Links links = Links::Follow);
    virtual ~CIniFile();

    // Points the store at `name` in the process's current directory of this moment. Returns false,
    // and leaves the store without a path, when there is no current directory (it was removed).
    bool SetFile(const QString& name);
    // Points the store at the programs' settings file, CONFIG_FILE in the current directory of
    // this moment, which every program reads and the windows write; as SetFile.
    bool SetConfigFile();
    static constexpr const char* CONFIG_FILE = "Config.ini";
    // Points the store at an explicit path (Login.ini beside the executable uses this). Returns
    // false, and leaves the store without a path, for an empty path.
    bool SetPath(const QString& path);
    // Empty when the store has no usable path.
    QString Path() const;

    // The whole value of `key` in `section`, or `def` when the store has no path, or the file,
    // the section or the key is missing, or the file cannot be read. Read decodes it as UTF-8;
    // ReadBytes gives the bytes as they stand, a NUL or bytes that are not UTF-8 included.
    QString Read(const char* section, const char* key, const QString& def) const;
    QByteArray ReadBytes(const char* section, const char* key, const QByteArray& def) const;

    // Every key of `section` with its value, in file order (see CProfileText::Entries); empty
    // when the store has no path, or the file or the section is missing or cannot be read.
    QList<QPair<QByteArray, QByteArray>> ReadSection(const char* section) const;

    // Sets `key` in `section` to `value`, creating the file and the section when missing. Fails,
    // with the file untouched, when the store has no path, the names or the value cannot be
    // stored (a line break, a blank at either end), the old file cannot be read, the path is a
    // symbolic link and links are refused, or the new file cannot be written whole; in a UTF-16
    // file also when the file does not decode or the value is not UTF-8. Write takes text and
    // stores it as UTF-8; WriteBytes stores the bytes unchanged (in a UTF-16 file, their text).
    bool Write(const char* section, const char* key, const QString& value);
    WriteResult WriteBytes(const char* section, const char* key, const QByteArray& value);

    // Why the file at the path cannot be read as a settings file (it is too large, not a
    // regular file, or unreadable), in words for the operator; empty when it can be read, does
    // not exist, or the store has no path. Every program that reads Config.ini tells it.
    QString Problem() const;

    // Files beyond this size are not settings files: Read answers the default, Write refuses.
    static constexpr qint64 MAX_FILE_SIZE = 256 * 1024 * 1024;

  private:
    // The stored value, or nullopt for every case in which Read answers its default.
    std::optional<QByteArray> Find(const char* section, const char* key) const;

    Links m_links;
    QString m_strPath;
};
