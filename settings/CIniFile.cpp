#include "CIniFile.h"

#include "CProfileText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>
#include <unistd.h>

namespace {

// The current directory of any length, or an empty text when there is none (it was removed).
// getcwd with no buffer allocates what the path needs, so nothing is cut.
QString CurrentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return QString();
    const QString dir = QFile::decodeName(cwd);
    std::free(cwd);
    // Linux reports a directory outside the process's root as "(unreachable)..."; it names no
    // directory a file could be opened in.
    if (!dir.startsWith(QLatin1Char('/')))
        return QString();
    return dir;
}

// What a read of the settings file found.
enum class FileState { Missing, Read, Unreadable };

// Reads the whole file, refusing anything that is not a regular file (a FIFO would block the
// open) or is too large to be a settings file.
FileState ReadWhole(const QString& path, QByteArray& bytes) {
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return FileState::Missing;
    if (!info.isFile() || info.size() > CIniFile::MAX_FILE_SIZE)
        return FileState::Unreadable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileState::Unreadable;
    // Not read(MAX_FILE_SIZE + 1): that allocates the whole limit up front on every call.
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() > CIniFile::MAX_FILE_SIZE)
        return FileState::Unreadable;
    return FileState::Read;
}

} // namespace

CIniFile::CIniFile() = default;

CIniFile::~CIniFile() = default;

bool CIniFile::SetFile(const QString& name) {
    m_strPath.clear();
    if (name.isEmpty())
        return false;
    const QString dir = CurrentDirectory();
    if (dir.isEmpty())
        return false;
    // Only the root ends with the separator; "/" gives "/Config.ini", not "//Config.ini".
    m_strPath = dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
    return true;
}

bool CIniFile::SetPath(const QString& path) {
    m_strPath = path;
    return !m_strPath.isEmpty();
}

QString CIniFile::Path() const {
    return m_strPath;
}

QString CIniFile::Read(const char* section, const char* key, const QString& def) const {
    if (m_strPath.isEmpty() || !section || !key)
        return def;
    QByteArray text;
    if (ReadWhole(m_strPath, text) != FileState::Read)
        return def;
    const std::optional<QByteArray> value = CProfileText::Find(text, section, key);
    return value ? QString::fromUtf8(*value) : def;
}

bool CIniFile::Write(const char* section, const char* key, const QString& value) {
    if (m_strPath.isEmpty() || !section || !key)
        return false;
    const QByteArray sectionBytes(section);
    const QByteArray keyBytes(key);
    const QByteArray valueBytes = value.toUtf8();
    if (!CProfileText::IsValidSection(sectionBytes) || !CProfileText::IsValidKey(keyBytes) ||
        !CProfileText::IsStorableValue(valueBytes))
        return false;

    // A file that exists but cannot be read is never replaced: its other contents would be lost.
    QByteArray text;
    if (ReadWhole(m_strPath, text) == FileState::Unreadable)
        return false;
    const QByteArray updated = CProfileText::Set(text, sectionBytes, keyBytes, valueBytes);

    // The new text goes to a temporary file that replaces the old one only once it is complete.
    // Unbuffered, so that a short write (a full disk, a file-size limit) shows here: Qt 6.4's
    // commit() does not notice a failure of its own final flush and would rename a cut file.
    QSaveFile file(m_strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const bool written = file.write(updated) == updated.size() &&
                         file.error() == QFileDevice::NoError &&
                         ::fsync(file.handle()) == 0; // commit() ignores a failed sync
    if (!written) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
