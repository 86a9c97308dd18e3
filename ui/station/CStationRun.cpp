#include "ui/station/CStationRun.h"

#include "engine/run/StopSignal.h"
#include "engine/station/CStationPhones.h"
#include "history/CRecordedRun.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CWindowHost.h"

CStationRun::CStationRun(CStationPhones& phones, QByteArray key, QByteArray pin, CLogEdit& log,
                         QString toolDir, CWorkerLauncher::ThreadFactory threads,
                         std::shared_ptr<CRecordWriter> records, QObject* parent)
    : QObject(parent), m_phones(phones), m_key(std::move(key)), m_pin(std::move(pin)), m_log(log),
      m_toolDir(std::move(toolDir)), m_threads(std::move(threads)), m_records(std::move(records)) {}

CStationRun::~CStationRun() {
    Close();
}

CStationRun::StartResult CStationRun::Start(const RunStartResult& plan, const StationPhone& phone) {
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
    setup.slot = phone.slot;
    const QByteArray serial = phone.RecordSerial();
    setup.serial = QString::fromLocal8Bit(serial);
    setup.ticket = phone.ticket;
    setup.toolDir = m_toolDir;
    setup.threads = m_threads;
    auto run = std::make_unique<CRecordedRun>(plan, m_gate, setup, stop, m_records);
    if (!run->Start(std::move(lock))) {
        m_gate->Close();
        return StartResult::NoThread;
    }
    m_run = std::move(run);
    m_running = true;
    m_recordSerial = serial;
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

bool CStationRun::CheckEnded() {
    if (!m_running || !m_run->WaitForEnd(std::chrono::milliseconds(0)))
        return false;
    // The run has handed in its record and let the phone's lock go. Every operation of the run
    // was waited for, and its notifications were posted before them, so all of it has reached
    // the window by now.
    m_running = false;
    m_phones.RunEnded(m_key);
    return true;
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
    m_phones.VerdictCleared(m_key);
}

void CStationRun::ShowPass() {
    m_phones.Verdict(m_key, true);
}

void CStationRun::ShowFail() {
    m_phones.Verdict(m_key, false);
}

void CStationRun::EnableUpgrade(bool) {
    // The station's buttons follow the phones, not one run.
}

void CStationRun::EnableStop() {}

void CStationRun::PromptBootloader() {
    // Never asked: a pinned run answers it itself.
}

void CStationRun::RowStarted(int index) {
    m_phones.RowStarted(m_key, index);
}

void CStationRun::RowConfirmed(int index) {
    m_phones.RowConfirmed(m_key, index);
}

void CStationRun::ToolText(const char* line) {
    if (line)
        m_phones.ToolText(m_key, QByteArray(line));
}

void CStationRun::CheckProgress(qint64 done, qint64 total) {
    m_phones.Checking(m_key, done, total);
}

void CStationRun::RunRefused(const char* reason) {
    if (reason)
        m_phones.Refused(m_key, QByteArray(reason));
}
