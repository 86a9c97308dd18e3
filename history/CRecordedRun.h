#pragma once

#include "engine/run/CRunLock.h"
#include "engine/run/CWorkerLauncher.h"
#include "engine/run/RunStartResult.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"
#include "engine/station/CPhoneRun.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

class CRecordWriter;
class CRecordingHost;

// One run and its record, whichever front end starts it: the phone's lock, taken before
// anything else; the recording host around the front end's host; the worker on a thread of its
// own; at the run's end, on that thread, the record handed to the writer and then the lock let
// go. The run's thread holds the lock, the recording host and the writer, so a run that the
// front end leaves behind (a closed window, an interrupt) still ends whole. The front end gives
// it its host and shows what it answers. Its calls are for the front end's thread.
class CRecordedRun {
  public:
    // The lock of one run, or of the runs of one command that start together: each run holds
    // it until its end, and it goes with the last of them (or with this value, unstarted).
    struct Lock {
        std::shared_ptr<CRunLock> lock;
        QList<QByteArray> unlisted; // pins the listing did not show yet: placed before a write

        bool IsHeld() const { return lock && lock->IsHeld(); }
        bool IsBusy() const { return lock && lock->GetStatus() == CRunLock::Status::Busy; }
        // Why it is not held, in the operator's words: another run holds a phone, or the lock's
        // own reason.
        QString Refusal() const;
    };
    // pins empty: the station-wide lock of a run of whichever phone the client finds; else the
    // locks of the phones those names reach (CPhoneLocks), all or none. toolDir as for
    // CFastbootRunner.
    static Lock TakeLock(const QList<QByteArray>& pins, const QString& toolDir = QString());

    // What the run reaches and what its record says besides what the run itself tells.
    struct Setup {
        // Every call carries -s PIN and the bootloader prompt is answered at once (CPhoneRun).
        // Empty: the phone the client finds; the prompt goes to the host, and the run is one
        // of the records' only once it was answered.
        QByteArray pin;
        QString program; // the front end's name
        QString slot;    // the station's slot the phone sits in; empty: none
        QString serial;  // the phone's own serial where the pin is its place; empty: the pin
        QString ticket;  // the repair ticket or IMEI the operator gave; empty: none
        QString toolDir; // as for CFastbootRunner
        CWorkerLauncher::ThreadFactory threads;
    };

    // plan: the run start's Ready answer; host: the front end's; stop (may be null): raised
    // when the front end is gone or interrupted, which ends the run; records (may be null: no
    // record) takes the run's record. The record's start time is now.
    CRecordedRun(RunStartResult plan, std::shared_ptr<UpgradeHost> host, Setup setup,
                 std::shared_ptr<const StopSignal> stop, std::shared_ptr<CRecordWriter> records);
    // The run's thread goes on to its end if it has not: it holds all it needs.
    ~CRecordedRun();
    CRecordedRun(const CRecordedRun&) = delete;
    CRecordedRun& operator=(const CRecordedRun&) = delete;

    QByteArray Pin() const { return m_setup.pin; }

    // Starts the run holding lock (TakeLock's answer, held); once only, as a record is of one
    // run. False when it was started before or no thread could be made: then nothing runs and
    // the run keeps nothing of the lock.
    bool Start(Lock lock);
    // Ends the running tool and starts no other, the rescue reboot included.
    void Stop();
    // The record as it stands, handed to the writer now unless it went already (the run's end
    // hands it in itself): for a front end that gives the run up before its end.
    void RecordNow();
    // Whether the run is one in the sense of the records (see CRecordingHost::IsRun).
    bool IsRun() const;
    CPhoneRun::State GetState() const;
    // Waits up to limit for the run's thread; true when it is done (or never started).
    bool WaitForEnd(std::chrono::milliseconds limit) const;

  private:
    struct Shared; // what an unpinned run's thread shares with this object

    const RunStartResult m_plan;
    const Setup m_setup;
    const std::shared_ptr<const StopSignal> m_stop;
    const std::shared_ptr<CRecordWriter> m_records;
    const std::shared_ptr<CRecordingHost> m_recorder;
    std::unique_ptr<CPhoneRun> m_pinned;         // a pinned run's
    std::unique_ptr<CWorkerLauncher> m_launcher; // an unpinned run's
    std::shared_ptr<Shared> m_shared;            // an unpinned run's
};
