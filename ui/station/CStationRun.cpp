#include "ui/station/CStationRun.h"

#include "engine/run/StopSignal.h"
#include "history/CRecordedRun.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CWindowHost.h"

CStationRun::CStationRun(QByteArray pin, CLogEdit& log, QString toolDir,
                         CWorkerLauncher::ThreadFactory threads, QObject* parent)
    : QObject(parent), m_pin(std::move(pin)), m_log(log), m_toolDir(std::move(toolDir)),
      m_threads(std::move(threads)) {}

CStationRun::~CStationRun() {
    Close();
}

CStationRun::StartResult CStationRun::Start(const RunStartResult& plan, const QString& ticket) {
    m_error.clear();
    if (m_running)
        return StartResult::Busy;
    // Before the first write; the run lets it go when its thread is done.
    // The phone, not its name: a pin by serial meets a run by its usb: path, and two names of
    // one network address meet too.
    CRecordedRun::Lock lock = CRecordedRun::TakeLock({m_pin}, m_toolDir);
    if (!lock.IsHeld()) {
        if (lock.IsBusy())
            return StartResult::Busy;
        m_error = lock.Refusal();
        return StartResult::LockFailed;
    }

    // A gate of its own for every run: nothing the last one might still have posted reaches
    // this one. Closing the gate raises its stop, which ends the run too.
    if (m_gate)
        m_gate->Close();
    auto stop = std::make_shared<StopSignal>();
    UpgradeHost& host = *this; // the private base, reachable only from here
    m_gate = std::make_shared<CWindowHost>(*this, host, stop);
    CRecordedRun::Setup setup;
    setup.pin = m_pin;
    setup.program = QStringLiteral("korvane-station");
    setup.slot = m_slot;
    setup.serial = QString::fromLocal8Bit(m_recordSerial);
    setup.ticket = ticket;
    setup.toolDir = m_toolDir;
    setup.threads = m_threads;
    auto run = std::make_unique<CRecordedRun>(plan, m_gate, setup, stop, m_records);
    if (!run->Start(std::move(lock))) {
        m_gate->Close();
        return StartResult::NoThread;
    }
    m_run = std::move(run);
    m_running = true;
    return StartResult::Started;
}

void CStationRun::Stop() {
    if (m_run)
        m_run->Stop();
}

void CStationRun::Close() {
    if (m_gate)
        m_gate->Close();
    // A closed window hears nothing more of the run: it is recorded as it stands.
    if (m_run)
        m_run->RecordNow();
}

void CStationRun::CheckEnded() {
    if (!m_running || !m_run->WaitForEnd(std::chrono::milliseconds(0)))
        return;
    // The run has handed in its record and let the phone's lock go. Every operation of the run
    // was waited for, and its notifications were posted before them, so all of it has reached
    // the window by now.
    m_running = false;
    Q_EMIT Ended();
}

bool CStationRun::WaitForEnd(std::chrono::milliseconds limit) const {
    return !m_run || m_run->WaitForEnd(limit);
}

bool CStationRun::AppendLog(const char* text) {
    if (!text)
        return false;
    m_log.AppendLine(QByteArray(text));
    return true;
}

void CStationRun::ClearLogAndStatus() {
    m_log.Clear();
    Q_EMIT VerdictCleared();
}

void CStationRun::ShowPass() {
    Q_EMIT Verdict(true);
}

void CStationRun::ShowFail() {
    Q_EMIT Verdict(false);
}

void CStationRun::EnableUpgrade(bool) {
    // The station's buttons follow the table, not one run.
}

void CStationRun::EnableStop() {}

void CStationRun::PromptBootloader() {
    // Never asked: a pinned run answers it itself.
}

void CStationRun::RowStarted(int index) {
    Q_EMIT RunRowStarted(index);
}

void CStationRun::RowConfirmed(int index) {
    Q_EMIT RunRowConfirmed(index);
}

void CStationRun::ToolText(const char* line) {
    if (line)
        Q_EMIT RunToolText(QByteArray(line));
}

void CStationRun::CheckProgress(qint64 done, qint64 total) {
    Q_EMIT Checking(done, total);
}

void CStationRun::RunRefused(const char* reason) {
    if (reason)
        Q_EMIT Refused(QByteArray(reason));
}
