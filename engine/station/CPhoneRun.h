#pragma once

#include "engine/run/CRunLock.h"
#include "engine/run/CWorkerLauncher.h"
#include "engine/run/RunStartResult.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One pinned phone's flash run on a thread of its own: the same worker and sequence as the
// window's, with its own runner (every call carries -s SERIAL), stop signal, buffers and host.
// A phone the client lists is in its bootloader already, so the bootloader prompt is answered
// at once and never reaches the host. Runs of several phones share nothing but the image
// table and the run start's plan, which each run holds a copy of.
class CPhoneRun {
  public:
    // Refused: the guard refused the run before any write (its FAIL was shown).
    enum class State { Idle, Running, Passed, Failed, Refused, Stopped };

    // serial is what -s gets; plan is the run start's Ready answer for the folder; host receives
    // the run's log and verdict (its PromptBootloader is never called). stopAlso (may be null)
    // stops this run too once raised. toolDir as for CFastbootRunner.
    CPhoneRun(QByteArray serial, RunStartResult plan, std::shared_ptr<UpgradeHost> host,
              std::shared_ptr<const StopSignal> stopAlso = nullptr, QString toolDir = QString(),
              CWorkerLauncher::ThreadFactory threads = {});
    // Stops the run; its thread may outlive the object and ends without touching it.
    ~CPhoneRun();
    CPhoneRun(const CPhoneRun&) = delete;
    CPhoneRun& operator=(const CPhoneRun&) = delete;

    QByteArray Serial() const { return m_serial; }
    // Before the first write of a phone not listed yet when its lock was taken: waits for it and
    // locks its place too (CPhoneLocks::Place), or answers why not (Released: stopped).
    using Placer = std::function<CRunLock(const StopSignal& stop)>;

    // Starts the sequence; false when it runs already or no thread could be made. lock (may be
    // null), taken by the caller for this serial (CPhoneLocks::Take), is released by the run
    // when its thread ends. placer (may be empty) runs on the run's thread before the worker;
    // a refusal is logged and ends in FAIL with no tool started. atEnd (may be empty) runs on
    // the run's thread once the worker is done, before any lock is released.
    bool Start(std::shared_ptr<CRunLock> lock = nullptr, Placer placer = {},
               std::function<void()> atEnd = {});
    // Ends the running tool and starts no other, the rescue reboot included; the host hears
    // nothing more and the state becomes Stopped. Any thread may call it.
    void Stop();
    State GetState() const;
    bool IsRunning() const { return GetState() == State::Running; }
    // Waits up to limit for the run to end; true when it has (or never started).
    bool WaitForEnd(std::chrono::milliseconds limit) const;

  private:
    struct Shared; // what the run's thread holds, so it outlives this object

    const QByteArray m_serial;
    const RunStartResult m_plan;
    const std::shared_ptr<UpgradeHost> m_host;
    const std::shared_ptr<const StopSignal> m_stopAlso;
    const QString m_toolDir;
    CWorkerLauncher m_launcher;
    std::shared_ptr<Shared> m_shared;
};
