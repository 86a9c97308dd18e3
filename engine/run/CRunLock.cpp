#include "engine/run/CRunLock.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char STATION_FILE[] = "station.lock";
// Longer escaped serials are named by their hash: a file name has at most 255 bytes.
constexpr int MAX_ESCAPED = 200;

QString Reason(const QString& what, int error) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// The shared folder, opened without following a link planted in its place. A folder this
// process makes is opened up to every account (sticky, like /run/lock itself), whatever the
// umask, since runs of other accounts must lock in it too.
int OpenFolder(const QString& dir, QString* error) {
    const QByteArray path = QFile::encodeName(dir);
    const bool made = ::mkdir(path.constData(), 01777) == 0;
    if (!made && errno != EEXIST) {
        *error = Reason(QStringLiteral("The run lock folder %1 cannot be made").arg(dir), errno);
        return -1;
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = Reason(QStringLiteral("The run lock folder %1 cannot be opened").arg(dir), errno);
        return -1;
    }
    if (made)
        (void)::fchmod(fd, 01777);
    // The owner of a sticky folder may remove any file in it, and anyone who may write to a
    // folder that is not sticky may remove any lock file there: either way a running flash's
    // locks could vanish and a second run reach its phone. Only root or this account may own
    // it, and it must be sticky.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error =
            Reason(QStringLiteral("The run lock folder %1 cannot be examined").arg(dir), errno);
        ::close(fd);
        return -1;
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        *error = QStringLiteral("The run lock folder %1 is owned by another account (uid %2), "
                                "which could remove the locks of running flashes")
                     .arg(dir)
                     .arg(info.st_uid);
        ::close(fd);
        return -1;
    }
    if ((info.st_mode & S_ISVTX) == 0) {
        *error = QStringLiteral("The run lock folder %1 is not sticky (mode %2), so other "
                                "accounts could remove the locks of running flashes")
                     .arg(dir)
                     .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        ::close(fd);
        return -1;
    }
    return fd;
}

// A lock file of the folder: never through a symbolic link, never anything but a regular
// file (a FIFO planted there would block the open). An existing file is opened without
// O_CREAT, which a sticky folder refuses for another account's file (protected_regular).
int OpenLockFile(int dirFd, const QByteArray& name, const QString& dir, QString* error) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    const QString shown = dir + QLatin1Char('/') + QFile::decodeName(name);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::openat(dirFd, name.constData(), flags);
        bool made = false;
        if (fd < 0 && errno == ENOENT) {
            fd = ::openat(dirFd, name.constData(), flags | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST)
                continue; // another run made it just now
            made = fd >= 0;
        }
        if (fd < 0) {
            *error = Reason(QStringLiteral("The run lock %1 cannot be opened").arg(shown), errno);
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            *error = QStringLiteral("The run lock %1 is not a regular file").arg(shown);
            return -1;
        }
        if (made)
            (void)::fchmod(fd, 0666); // the umask must not shut other accounts out
        return fd;
    }
    *error = QStringLiteral("The run lock %1 cannot be opened").arg(shown);
    return -1;
}

} // namespace

QString CRunLock::DefaultDir() {
    const QByteArray chosen = qgetenv("KORVANE_LOCK_DIR");
    if (!chosen.isEmpty())
        return QFile::decodeName(chosen);
    return QStringLiteral("/run/lock/korvane");
}

QByteArray CRunLock::FileNameFor(const QByteArray& serial) {
    QByteArray escaped;
    for (const char c : serial) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain)
            escaped += c;
        else
            escaped += '%' + QByteArray(1, c).toHex().toUpper();
    }
    if (escaped.size() > MAX_ESCAPED) // '#' is always escaped, so this form meets no other
        return "phone#" + QCryptographicHash::hash(serial, QCryptographicHash::Sha256).toHex() +
               ".lock";
    return "phone-" + escaped + ".lock";
}

CRunLock CRunLock::Failed(const QString& reason) {
    CRunLock lock;
    lock.m_status = Status::Failed;
    lock.m_error = reason;
    return lock;
}

CRunLock CRunLock::TakeStation(const QString& dir) {
    return Take({{STATION_FILE, true}}, dir, {});
}

CRunLock CRunLock::TakePhones(const QList<QByteArray>& serials, const QString& dir,
                              const AfterOpen& afterOpen) {
    std::vector<Request> requests{{STATION_FILE, false}};
    for (const QByteArray& serial : serials)
        requests.push_back({FileNameFor(serial), true});
    return Take(requests, dir, afterOpen);
}

CRunLock CRunLock::Take(const std::vector<Request>& requests, const QString& dir,
                        const AfterOpen& afterOpen) {
    CRunLock lock;
    const int dirFd = OpenFolder(dir, &lock.m_error);
    if (dirFd < 0) {
        lock.m_status = Status::Failed;
        return lock;
    }
    lock.m_status = Status::Held;
    for (const Request& request : requests) {
        const QString shown = dir + QLatin1Char('/') + QFile::decodeName(request.name);
        // A file removed between its open and its lock (its owner may remove it; see the
        // administration notes) and made anew is another lock: the one locked must still be the
        // one at the name, or another run could hold the new one at the same time.
        bool trusted = false;
        for (int attempt = 0; attempt < 5 && lock.m_status == Status::Held && !trusted; ++attempt) {
            const int fd = OpenLockFile(dirFd, request.name, dir, &lock.m_error);
            if (fd < 0) {
                lock.m_status = Status::Failed;
                break;
            }
            if (afterOpen)
                afterOpen(request.name);
            if (::flock(fd, (request.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
                const int error = errno;
                ::close(fd);
                if (error == EWOULDBLOCK) {
                    lock.m_status = Status::Busy;
                } else {
                    lock.m_status = Status::Failed;
                    lock.m_error =
                        Reason(QStringLiteral("The run lock %1 cannot be taken").arg(shown), error);
                }
                break;
            }
            struct stat locked {};
            struct stat named {};
            trusted =
                ::fstat(fd, &locked) == 0 &&
                ::fstatat(dirFd, request.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
            if (trusted)
                lock.m_fds.push_back(fd);
            else
                ::close(fd); // not the file at the name: try the one there now
        }
        if (lock.m_status == Status::Held && !trusted) {
            lock.m_status = Status::Failed;
            lock.m_error = QStringLiteral("The run lock %1 keeps being replaced").arg(shown);
        }
        if (lock.m_status != Status::Held)
            break;
    }
    ::close(dirFd);
    if (lock.m_status != Status::Held) {
        const Status status = lock.m_status;
        const QString error = lock.m_error;
        lock.Release(); // all or nothing
        lock.m_status = status;
        lock.m_error = error;
    }
    return lock;
}

CRunLock::CRunLock(CRunLock&& other) noexcept
    : m_status(std::exchange(other.m_status, Status::Released)), m_error(std::move(other.m_error)),
      m_fds(std::move(other.m_fds)) {
    other.m_fds.clear();
}

CRunLock& CRunLock::operator=(CRunLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_status = std::exchange(other.m_status, Status::Released);
        m_error = std::move(other.m_error);
        m_fds = std::move(other.m_fds);
        other.m_fds.clear();
    }
    return *this;
}

CRunLock::~CRunLock() {
    Release();
}

void CRunLock::Release() {
    // Closing the only descriptor of each open file lets its lock go.
    for (const int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    m_status = Status::Released;
}
