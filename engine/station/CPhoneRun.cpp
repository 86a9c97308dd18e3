#include "engine/station/CPhoneRun.h"

#include "engine/run/OperatorTexts.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/tool/CFastbootRunner.h"

#include <atomic>
#include <utility>

namespace {

// The front end's host as a pinned run sees it: the prompt is answered at once, and once the
// run is stopped the front end hears nothing more from it.
class CPinnedHost : public UpgradeHost {
  public:
    CPinnedHost(std::shared_ptr<UpgradeHost> host, std::shared_ptr<const StopSignal> stop)
        : m_host(std::move(host)), m_stop(std::move(stop)) {}

    bool AppendLog(const char* text) override { return Live() && m_host->AppendLog(text); }
    void ClearLogAndStatus() override {
        if (Live())
            m_host->ClearLogAndStatus();
    }
    void ShowPass() override {
        if (Live()) {
            m_verdict = 1;
            m_host->ShowPass();
        }
    }
    void ShowFail() override {
        if (Live()) {
            m_verdict = 0;
            m_host->ShowFail();
        }
    }
    void EnableUpgrade(bool enable) override {
        if (Live())
            m_host->EnableUpgrade(enable);
    }
    void EnableStop() override {
        if (Live())
            m_host->EnableStop();
    }
    void PromptBootloader() override {} // the client lists it, so it is in its bootloader
    void RowStarted(int index) override {
        if (Live())
            m_host->RowStarted(index);
    }
    void RowConfirmed(int index) override {
        if (Live())
            m_host->RowConfirmed(index);
    }
    void ToolText(const char* line) override {
        if (Live())
            m_host->ToolText(line);
    }
    void CheckProgress(qint64 done, qint64 total) override {
        if (Live())
            m_host->CheckProgress(done, total);
    }
    void PhoneAnswered(const PhoneFacts& facts) override {
        if (Live())
            m_host->PhoneAnswered(facts);
    }
    void RunRefused(const char* reason) override {
        if (Live())
            m_host->RunRefused(reason);
    }

    // 1 after PASS was shown, 0 after FAIL, -1 when no verdict was.
    int Verdict() const { return m_verdict; }

  private:
    bool Live() const { return !m_stop->IsRequested(); }

    const std::shared_ptr<UpgradeHost> m_host;
    const std::shared_ptr<const StopSignal> m_stop;
    int m_verdict = -1; // the run's thread only
};

} // namespace

struct CPhoneRun::Shared {
    std::shared_ptr<StopSignal> stop;
    std::atomic<State> state{State::Idle};
};

CPhoneRun::CPhoneRun(QByteArray serial, RunStartResult plan, std::shared_ptr<UpgradeHost> host,
                     std::shared_ptr<const StopSignal> stopAlso, QString toolDir,
                     CWorkerLauncher::ThreadFactory threads)
    : m_serial(std::move(serial)), m_plan(std::move(plan)), m_host(std::move(host)),
      m_stopAlso(std::move(stopAlso)), m_toolDir(std::move(toolDir)),
      m_launcher(std::move(threads)) {}

CPhoneRun::~CPhoneRun() {
    Stop();
}

bool CPhoneRun::Start(std::shared_ptr<CRunLock> lock, Placer placer, std::function<void()> atEnd) {
    // A stopped run's thread may still be ending its tool: never two sequences for one phone.
    if (IsRunning() || !m_launcher.WaitForEnd(std::chrono::milliseconds(0)))
        return false;
    auto shared = std::make_shared<Shared>();
    shared->stop = std::make_shared<StopSignal>(m_stopAlso);
    shared->state = State::Running;
    auto host = std::make_shared<CPinnedHost>(m_host, shared->stop);
    CFastbootRunner runner(m_toolDir, shared->stop, m_serial);
    const bool started = m_launcher.Start(
        [shared, host, runner, plan = m_plan, lock, placer, atEnd, serial = m_serial]() mutable {
            CRunLock placed;
            bool go = true;
            RunVerdict ending = RunVerdict::Failed;
            if (placer) {
                host->ToolText("< waiting for " + serial + " >"); // as the client says it
                placed = placer(*shared->stop);
                go = placed.IsHeld();
                if (!go && placed.GetStatus() != CRunLock::Status::Released) {
                    // Refused before the first write, as the guard refuses: nothing written.
                    const QByteArray why = placed.GetStatus() == CRunLock::Status::Busy
                                               ? QByteArray(OperatorTexts::PHONE_BUSY)
                                               : placed.ErrorString().toLocal8Bit();
                    host->AppendLog(why.constData());
                    host->RunRefused(why.constData());
                    host->ShowFail();
                    host->EnableUpgrade(true);
                    ending = RunVerdict::Refused;
                }
            }
            if (go) {
                UpgradeWorker worker(*host, runner, plan, shared->stop);
                ending = worker.Run();
            }
            if (atEnd)
                atEnd();
            placed.Release();
            if (lock)
                lock->Release(); // at the run's end, not whenever the job's copy goes
            // The verdict the front end was shown decides: a stop after it keeps it.
            const int verdict = host->Verdict();
            shared->state = verdict == 1                                    ? State::Passed
                            : verdict == 0 && ending == RunVerdict::Refused ? State::Refused
                            : verdict == 0                                  ? State::Failed
                                                                            : State::Stopped;
            return verdict == 1 ? 1 : 0;
        });
    if (!started)
        return false;
    m_shared = std::move(shared);
    return true;
}

void CPhoneRun::Stop() {
    if (m_shared)
        m_shared->stop->Request();
}

CPhoneRun::State CPhoneRun::GetState() const {
    if (!m_shared)
        return State::Idle;
    const State state = m_shared->state;
    // Told to stop, a run counts as stopped at once, whatever its thread still does.
    if (state == State::Running && m_shared->stop->IsRequested())
        return State::Stopped;
    return state;
}

bool CPhoneRun::WaitForEnd(std::chrono::milliseconds limit) const {
    return m_launcher.WaitForEnd(limit);
}
