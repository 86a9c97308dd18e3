#pragma once

#include <QString>

// The settings store: one profile (INI) file, opened and closed again on every call.
// Values are UTF-8 in the file; a write replaces the whole file atomically.
class CIniFile {
  public:
    CIniFile();
    virtual ~CIniFile();

    // Points the store at `name` in the process's current directory of this moment. Returns false,
    // and leaves the store without a path, when there is no current directory (it was removed).
    bool SetFile(const QString& name);
    // Points the store at an explicit path (Login.ini beside the executable uses this). Returns
    // false, and leaves the store without a path, for an empty path.
    bool SetPath(const QString& path);
    // Empty when the store has no usable path.
    QString Path() const;

    // The whole value of `key` in `section`, or `def` when the store has no path, or the file,
    // the section or the key is missing, or the file cannot be read.
    QString Read(const char* section, const char* key, const QString& def) const;

    // Sets `key` in `section` to `value`, creating the file and the section when missing. Returns
    // false, with the file untouched, when the store has no path, the names or the value cannot be
    // stored (a line break, a blank at either end), the old file cannot be read, or the new one
    // cannot be written whole.
    bool Write(const char* section, const char* key, const QString& value);

    // Files beyond this size are not settings files: Read answers the default, Write refuses.
    static constexpr qint64 MAX_FILE_SIZE = 256 * 1024 * 1024;

  private:
    QString m_strPath;
};
