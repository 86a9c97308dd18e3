#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

// One run per phone on this computer, whoever starts it. A run holds file locks (flock) in a
// folder that every account shares; they live with the open files, so they go when the run
// ends or its process dies, by SIGKILL too. A pinned run locks each of its serials and shares
// the station-wide lock with other pinned runs; an unpinned run, which may reach any phone,
// holds the station-wide lock alone. Nothing waits: a lock held elsewhere answers Busy.
// Move-only; destroying it (or Release) lets the locks go.
class CRunLock {
  public:
    enum class Status {
        Released, // never taken, or let go
        Held,
        Busy,   // another run holds a lock this one needs; nothing of this one is held
        Failed, // the folder or a lock file is unusable; ErrorString() says why
    };

    // Where the locks live: $KORVANE_LOCK_DIR when set (tests give each suite its own), else
    // /run/lock/korvane (the package's tmpfiles.d entry makes it at boot, root's and sticky). A
    // folder owned by an account other than root or this one, or not sticky, is Failed: its
    // owner, or anyone, could remove the locks of running flashes.
    static QString DefaultDir();

    // An unpinned run: the station-wide lock, exclusively.
    static CRunLock TakeStation(const QString& dir = DefaultDir());
    // Pinned runs: the station-wide lock shared, and each serial's lock exclusively; all or
    // nothing. The same serial twice is Busy, as it would be from two runs. serials are lock
    // names as they stand: CPhoneLocks turns the names that reach one phone into the same ones.
    // afterOpen, for tests, runs between a lock file's open and its lock.
    using AfterOpen = std::function<void(const QByteArray& file)>;
    static CRunLock TakePhones(const QList<QByteArray>& serials, const QString& dir = DefaultDir(),
                               const AfterOpen& afterOpen = {});

    // A lock that holds nothing, Failed with reason: for a run refused before any lock file.
    static CRunLock Failed(const QString& reason);

    // The lock file's name for a serial: its bytes with everything but letters, digits, '.',
    // '_' and '-' escaped as %XX, so that no serial leaves the folder or meets another's file.
    static QByteArray FileNameFor(const QByteArray& serial);

    CRunLock() = default;
    CRunLock(CRunLock&& other) noexcept;
    CRunLock& operator=(CRunLock&& other) noexcept;
    CRunLock(const CRunLock&) = delete;
    CRunLock& operator=(const CRunLock&) = delete;
    ~CRunLock();

    Status GetStatus() const { return m_status; }
    bool IsHeld() const { return m_status == Status::Held; }
    QString ErrorString() const { return m_error; }
    void Release();

  private:
    struct Request {
        QByteArray name;
        bool exclusive;
    };
    static CRunLock Take(const std::vector<Request>& requests, const QString& dir,
                         const AfterOpen& afterOpen);

    Status m_status = Status::Released;
    QString m_error;
    std::vector<int> m_fds;
};
