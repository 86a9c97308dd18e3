#include "history/CRecordedRun.h"

#include "engine/run/OperatorTexts.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/station/CPhoneLocks.h"
#include "engine/tool/CFastbootRunner.h"
#include "history/CRecordWriter.h"
#include "history/CRecordingHost.h"

#include <atomic>
#include <utility>

namespace {

// The run's end on its own thread: the record first, then the lock, so that no other run of
// the phone starts before this one's record is handed in.
void EndRun(CRecordingHost& recorder, CRecordWriter* records, std::shared_ptr<CRunLock>& lock) {
    RunRecord record;
    if (records && recorder.TakeRecord(record))
        records->Submit(std::move(record));
    lock.reset(); // the last run holding it lets it go
}

CPhoneRun::State StateAfter(RunVerdict verdict) {
    switch (verdict) {
    case RunVerdict::Passed:
        return CPhoneRun::State::Passed;
    case RunVerdict::Refused:
        return CPhoneRun::State::Refused;
    case RunVerdict::Failed:
        return CPhoneRun::State::Failed;
    case RunVerdict::Stopped:
        break;
    }
    return CPhoneRun::State::Stopped;
}

} // namespace

struct CRecordedRun::Shared {
    std::shared_ptr<StopSignal> stop;
    std::atomic<CPhoneRun::State> state{CPhoneRun::State::Idle};
};

QString CRecordedRun::Lock::Refusal() const {
    if (IsHeld())
        return QString();
    if (!lock || IsBusy())
        return QString::fromLocal8Bit(OperatorTexts::PHONE_BUSY);
    return lock->ErrorString();
}

CRecordedRun::Lock CRecordedRun::TakeLock(const QList<QByteArray>& pins, const QString& toolDir) {
    Lock taken;
    if (pins.isEmpty()) {
        taken.lock = std::make_shared<CRunLock>(CRunLock::TakeStation());
        return taken;
    }
    CPhoneLocks::Taken phones = CPhoneLocks(toolDir).Take(pins);
    taken.lock = std::make_shared<CRunLock>(std::move(phones.lock));
    taken.unlisted = std::move(phones.unlisted);
    return taken;
}

CRecordedRun::CRecordedRun(RunStartResult plan, std::shared_ptr<UpgradeHost> host, Setup setup,
                           std::shared_ptr<const StopSignal> stop,
                           std::shared_ptr<CRecordWriter> records)
    : m_plan(std::move(plan)), m_setup(std::move(setup)), m_stop(std::move(stop)),
      m_records(std::move(records)), m_recorder(std::make_shared<CRecordingHost>(
                                         std::move(host), m_setup.pin, m_plan, m_setup.program)) {
    m_recorder->SetSlot(m_setup.slot);
    if (!m_setup.serial.isEmpty())
        m_recorder->SetSerial(m_setup.serial);
    m_recorder->SetTicket(m_setup.ticket);
    // The phone the client finds: a run only once its prompt is answered.
    if (m_setup.pin.isEmpty())
        m_recorder->AwaitPrompt(m_stop);
}

CRecordedRun::~CRecordedRun() = default;

bool CRecordedRun::Start(Lock lock) {
    if (m_pinned || m_launcher) // one run, one record
        return false;
    std::shared_ptr<CRecordingHost> recorder = m_recorder;
    std::shared_ptr<CRecordWriter> records = m_records;
    std::shared_ptr<CRunLock> held = std::move(lock.lock);

    if (!m_setup.pin.isEmpty()) {
        CPhoneRun::Placer placer;
        if (lock.unlisted.contains(m_setup.pin))
            placer = [locks = CPhoneLocks(m_setup.toolDir),
                      pin = m_setup.pin](const StopSignal& stop) { return locks.Place(pin, stop); };
        auto run = std::make_unique<CPhoneRun>(m_setup.pin, m_plan, recorder, m_stop,
                                               m_setup.toolDir, m_setup.threads);
        if (!run->Start(nullptr, placer, [recorder, records, held]() mutable {
                EndRun(*recorder, records.get(), held);
            }))
            return false;
        m_pinned = std::move(run);
        return true;
    }

    auto shared = std::make_shared<Shared>();
    shared->stop = std::make_shared<StopSignal>(m_stop);
    shared->state = CPhoneRun::State::Running;
    auto launcher = std::make_unique<CWorkerLauncher>(m_setup.threads);
    // Everything the thread uses is its own or shared with it, so a thread left behind at the
    // front end's end never reaches into it; the runner is made, used and destroyed there.
    const bool started = launcher->Start(
        [shared, recorder, records, held, plan = m_plan, toolDir = m_setup.toolDir]() mutable {
            CFastbootRunner runner(toolDir, shared->stop);
            UpgradeWorker worker(*recorder, runner, plan, shared->stop);
            const RunVerdict verdict = worker.Run();
            EndRun(*recorder, records.get(), held);
            shared->state = StateAfter(verdict);
            return verdict == RunVerdict::Passed ? 1 : 0;
        });
    if (!started)
        return false;
    m_launcher = std::move(launcher);
    m_shared = std::move(shared);
    return true;
}

void CRecordedRun::Stop() {
    if (m_pinned)
        m_pinned->Stop();
    if (m_shared)
        m_shared->stop->Request();
}

void CRecordedRun::RecordNow() {
    RunRecord record;
    if (m_records && m_recorder->TakeRecord(record))
        m_records->Submit(std::move(record));
}

bool CRecordedRun::IsRun() const {
    return m_recorder->IsRun();
}

CPhoneRun::State CRecordedRun::GetState() const {
    if (m_pinned)
        return m_pinned->GetState();
    if (!m_shared)
        return CPhoneRun::State::Idle;
    const CPhoneRun::State state = m_shared->state;
    // Told to stop, a run counts as stopped at once, whatever its thread still does.
    if (state == CPhoneRun::State::Running && m_shared->stop->IsRequested())
        return CPhoneRun::State::Stopped;
    return state;
}

bool CRecordedRun::WaitForEnd(std::chrono::milliseconds limit) const {
    if (m_pinned)
        return m_pinned->WaitForEnd(limit);
    return !m_launcher || m_launcher->WaitForEnd(limit);
}
