#include "settings/CIniFile.h"

#include "settings/CProfileText.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The system's words for errno's present value.
QString SystemReason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the whole file, refusing anything that is not a regular file (a FIFO would block the
// open) or is too large to be a settings file. For Unreadable, why goes to reason.
FileState ReadWhole(const QString& path, QByteArray& bytes, QString* reason = nullptr) {
    QString why;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return FileState::Missing;
    if (!info.isFile()) {
        why = QStringLiteral("it is not a regular file");
    } else if (info.size() > CIniFile::MAX_FILE_SIZE) {
        why = QStringLiteral("it is too large for a settings file");
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            // Not read(MAX_FILE_SIZE + 1): that allocates the whole limit up front on every call.
            bytes = file.readAll();
            if (file.error() == QFileDevice::NoError && bytes.size() <= CIniFile::MAX_FILE_SIZE)
                return FileState::Read;
        }
        why = file.error() != QFileDevice::NoError ? file.errorString()
                                                   : QStringLiteral("it cannot be read");
    }
    if (reason)
        *reason = why;
    return FileState::Unreadable;
}

// How the file's bytes stand for its text. The profile rules work on the bytes of a plain file
// as they stand; a UTF-8 byte-order mark (Notepad writes one) is set aside and put back, and a
// UTF-16 file (Windows' INI tools write them) is read as UTF-8 and written back in UTF-16.
enum class Form { Plain, Utf8Mark, Utf16LE, Utf16BE };

struct Decoded {
    Form form = Form::Plain;
    QByteArray text;
    // False for UTF-16 that does not decode (an odd byte, a lone surrogate): it reads with
    // replacement characters, and writing it back would change bytes no write asked for.
    bool exact = true;
};

const char UTF8_MARK[] = "\xEF\xBB\xBF";

char16_t UnitAt(const QByteArray& raw, qsizetype at, Form form) {
    const auto first = static_cast<unsigned char>(raw[at]);
    const auto second = static_cast<unsigned char>(raw[at + 1]);
    return form == Form::Utf16LE ? char16_t(first | (second << 8))
                                 : char16_t((first << 8) | second);
}

Decoded Decode(const QByteArray& raw) {
    Decoded decoded;
    if (raw.startsWith(UTF8_MARK)) {
        decoded.form = Form::Utf8Mark;
        decoded.text = raw.mid(3);
        return decoded;
    }
    if (raw.startsWith("\xFF\xFE"))
        decoded.form = Form::Utf16LE;
    else if (raw.startsWith("\xFE\xFF"))
        decoded.form = Form::Utf16BE;
    else {
        decoded.text = raw;
        return decoded;
    }
    decoded.exact = raw.size() % 2 == 0;
    QString text;
    text.reserve((raw.size() - 2) / 2);
    for (qsizetype at = 2; at + 1 < raw.size(); at += 2) {
        const char16_t unit = UnitAt(raw, at, decoded.form);
        if (QChar::isHighSurrogate(unit)) {
            const bool paired =
                at + 3 < raw.size() && QChar::isLowSurrogate(UnitAt(raw, at + 2, decoded.form));
            decoded.exact = decoded.exact && paired;
        } else if (QChar::isLowSurrogate(unit)) {
            const bool paired = at > 2 && QChar::isHighSurrogate(UnitAt(raw, at - 2, decoded.form));
            decoded.exact = decoded.exact && paired;
        }
        text.append(QChar(unit));
    }
    decoded.text = text.toUtf8();
    return decoded;
}

// The file's bytes for text in form; text is UTF-8 for the UTF-16 forms.
QByteArray Encode(Form form, const QByteArray& text) {
    switch (form) {
    case Form::Plain:
        return text;
    case Form::Utf8Mark:
        return UTF8_MARK + text;
    case Form::Utf16LE:
    case Form::Utf16BE:
        break;
    }
    const QString decoded = QString::fromUtf8(text);
    QByteArray out(form == Form::Utf16LE ? "\xFF\xFE" : "\xFE\xFF");
    out.reserve(2 + decoded.size() * 2);
    for (const QChar c : decoded) {
        const char16_t unit = c.unicode();
        const char high = char(unit >> 8);
        const char low = char(unit & 0xff);
        out.append(form == Form::Utf16LE ? low : high);
        out.append(form == Form::Utf16LE ? high : low);
    }
    return out;
}

bool IsUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8);
    const QString text = decoder.decode(bytes); // the decoding happens only as a QString is made
    return !decoder.hasError();
}

CIniFile::WriteResult Failed(const QString& reason) {
    return {false, reason};
}

// Replaces path with a file holding bytes, through QSaveFile, which follows a link at path and
// replaces its target.
CIniFile::WriteResult ReplaceFollowingLinks(const QString& path, const QByteArray& bytes) {
    // Unbuffered, so that a short write (a full disk, a file-size limit) shows here: Qt 6.4's
    // commit() does not notice a failure of its own final flush and would rename a cut file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return Failed(file.errorString());
    errno = 0;
    if (file.write(bytes) != bytes.size() || file.error() != QFileDevice::NoError) {
        // Qt words a failed write "Unknown error"; the system's reason says what happened.
        const QString why = errno != 0 ? SystemReason() : file.errorString();
        file.cancelWriting();
        return Failed(why);
    }
    if (::fsync(file.handle()) != 0) { // commit() ignores a failed sync
        const QString why = SystemReason();
        file.cancelWriting();
        return Failed(why);
    }
    if (!file.commit())
        return Failed(file.errorString());
    return {true, QString()};
}

// Replaces the directory entry at path with a new file holding bytes, never writing through a
// link: the new file is made beside it (O_EXCL, so no link is followed there either) and
// renamed over the entry, and rename replaces a link that appeared meanwhile rather than its
// target. The old file's permission bits are kept; a new one gets 0666 less the umask.
CIniFile::WriteResult ReplaceRefusingLinks(const QString& path, const QByteArray& bytes) {
    const QByteArray target = QFile::encodeName(path);
    struct stat old {};
    const bool exists = ::lstat(target.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode))
        return Failed(QStringLiteral("it is a symbolic link"));

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Failed(SystemReason());

    const auto abandon = [&]() {
        const QString why = SystemReason();
        ::close(fd);
        ::unlink(temp.constData());
        return Failed(why);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return abandon();
        }
        done += n;
    }
    if ((exists && ::fchmod(fd, old.st_mode & 07777) != 0) || ::fsync(fd) != 0)
        return abandon();
    if (::close(fd) != 0) {
        const QString why = SystemReason();
        ::unlink(temp.constData());
        return Failed(why);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const QString why = SystemReason();
        ::unlink(temp.constData());
        return Failed(why);
    }
    return {true, QString()};
}

} // namespace

CIniFile::CIniFile(Links links) : m_links(links) {}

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

bool CIniFile::SetConfigFile() {
    return SetFile(QString::fromLatin1(CONFIG_FILE));
}

bool CIniFile::SetPath(const QString& path) {
    m_strPath = path;
    return !m_strPath.isEmpty();
}

QString CIniFile::Path() const {
    return m_strPath;
}

QString CIniFile::Read(const char* section, const char* key, const QString& def) const {
    const std::optional<QByteArray> value = Find(section, key);
    return value ? QString::fromUtf8(*value) : def;
}

QByteArray CIniFile::ReadBytes(const char* section, const char* key, const QByteArray& def) const {
    return Find(section, key).value_or(def);
}

QString CIniFile::Problem() const {
    if (m_strPath.isEmpty())
        return QString();
    QByteArray text;
    QString reason;
    return ReadWhole(m_strPath, text, &reason) == FileState::Unreadable ? reason : QString();
}

std::optional<QByteArray> CIniFile::Find(const char* section, const char* key) const {
    if (m_strPath.isEmpty() || !section || !key)
        return std::nullopt;
    QByteArray raw;
    if (ReadWhole(m_strPath, raw) != FileState::Read)
        return std::nullopt;
    return CProfileText::Find(Decode(raw).text, section, key);
}

QList<QPair<QByteArray, QByteArray>> CIniFile::ReadSection(const char* section) const {
    if (m_strPath.isEmpty() || !section)
        return {};
    QByteArray raw;
    if (ReadWhole(m_strPath, raw) != FileState::Read)
        return {};
    return CProfileText::Entries(Decode(raw).text, section);
}

bool CIniFile::Write(const char* section, const char* key, const QString& value) {
    return WriteBytes(section, key, value.toUtf8()).ok;
}

CIniFile::WriteResult CIniFile::WriteBytes(const char* section, const char* key,
                                           const QByteArray& value) {
    if (m_strPath.isEmpty())
        return Failed(QStringLiteral("there is no current directory"));
    const QByteArray sectionBytes(section ? section : "");
    const QByteArray keyBytes(key ? key : "");
    if (!CProfileText::IsValidSection(sectionBytes) || !CProfileText::IsValidKey(keyBytes))
        return Failed(QStringLiteral("the section or key name cannot be stored"));
    if (!CProfileText::IsStorableValue(value))
        return Failed(value.contains('\n') || value.contains('\r')
                          ? QStringLiteral("the value holds a line break")
                          : QStringLiteral("the value begins or ends with a blank"));
    if (m_links == Links::Refuse && QFileInfo(m_strPath).isSymLink())
        return Failed(QStringLiteral("it is a symbolic link"));

    // A file that exists but cannot be read is never replaced: its other contents would be lost.
    QByteArray raw;
    QString unreadable;
    if (ReadWhole(m_strPath, raw, &unreadable) == FileState::Unreadable)
        return Failed(unreadable);
    const Decoded decoded = Decode(raw);
    if (!decoded.exact)
        return Failed(QStringLiteral("it is not UTF-16 text throughout"));
    const bool utf16 = decoded.form == Form::Utf16LE || decoded.form == Form::Utf16BE;
    if (utf16 && !IsUtf8(value))
        return Failed(QStringLiteral("the value is not text, which a UTF-16 file must hold"));
    const QByteArray updated =
        Encode(decoded.form, CProfileText::Set(decoded.text, sectionBytes, keyBytes, value));
    if (updated.size() > MAX_FILE_SIZE)
        return Failed(QStringLiteral("it would grow too large for a settings file"));
    return m_links == Links::Refuse ? ReplaceRefusingLinks(m_strPath, updated)
                                    : ReplaceFollowingLinks(m_strPath, updated);
}
