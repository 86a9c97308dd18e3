/*
 * Starts, stops and follows the runs of many phones at once, keeping at most one run object per
 * phone key and reusing it from run to run. A start narrows the keys to phones that may start,
 * checks the image set once for all of them, then starts each phone by itself, so one phone's
 * refusal leaves the others going. The end of a run is noticed only when CheckEnded is called,
 * which then emits RunEnded with the serial of that run's record. After Close nothing starts any
 * more, but the run objects stay, so WaitForRuns can still wait for their threads.
 */
#include "ui/station/CStationRuns.h"

#include "engine/run/CRunProgress.h"
#include "engine/run/OperatorTexts.h"
#include "engine/station/CStationPhones.h"
#include "ui/common/CLogEdit.h"
#include "ui/station/CStationRun.h"

#include <algorithm>

namespace {

QString Local(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

} // namespace

CStationRuns::CStationRuns(CStationPhones& phones, LogOf logOf, QString toolDir,
                           CWorkerLauncher::ThreadFactory threads,
                           std::shared_ptr<CRecordWriter> records, const QString& adminFile,
                           QObject* parent)
    : QObject(parent), m_phones(phones), m_logOf(std::move(logOf)), m_toolDir(std::move(toolDir)),
      m_threads(std::move(threads)), m_records(std::move(records)), m_runStart(adminFile) {}

CStationRuns::~CStationRuns() {
    Close();
}

// Null when the key has no run object yet and its phone is unknown or has no pin. A run still
// going is handed back even if the phone's pin has changed meanwhile; the new pin takes effect at
// a later start.
CStationRun* CStationRuns::EnsureRun(const QByteArray& key) {
    const StationPhone* phone = m_phones.Find(key);
    CStationRun* run = m_runs.value(key);
    // A slot given another place pins its next run there.
    if (run && phone && run->Pin() != phone->pin && !run->IsRunning()) {
        m_runs.remove(key);
        delete run;
        run = nullptr;
    }
    if (run)
        return run;
    if (!phone || phone->pin.isEmpty())
        return nullptr;
    run = new CStationRun(m_phones, key, phone->pin, m_logOf(key), m_toolDir, m_threads, m_records,
                          this);
    m_runs.insert(key, run);
    return run;
}

CStationRuns::StartOutcome CStationRuns::Start(const QList<QByteArray>& keys,
                                               const QByteArray& folder, bool automatic) {
    StartOutcome outcome;
    if (m_closed)
        return outcome;
    // Filtered before any run starts, so a key given twice passes twice: the first start succeeds,
    // the second answers Busy and is listed as refused.
    QList<QByteArray> startable;
    for (const QByteArray& key : keys) {
        const StationPhone* phone = m_phones.Find(key);
        if (phone && m_phones.CanStart(*phone))
            startable.append(key);
    }
    if (startable.isEmpty())
        return outcome;

    // One check of the image set for every phone this start concerns.
    const RunStartResult plan = m_runStart.Check(folder);
    if (!plan.IsReady()) {
        outcome.stationRefused = true;
        outcome.refusal = plan;
        const bool folderMessage = plan.kind == RunStartResult::Kind::Empty ||
                                   plan.kind == RunStartResult::Kind::TooLong ||
                                   plan.kind == RunStartResult::Kind::NotHandOver;
        // A folder message on a start by hand goes back to the caller alone; an automatic start
        // writes it to each phone's log, as it does other refusals.
        if (folderMessage && !automatic) {
            outcome.folderRefused = true;
            return outcome;
        }
        for (const QByteArray& key : startable)
            m_logOf(key).AppendLine(plan.Message());
        return outcome;
    }
    outcome.checked = true;

    const std::vector<qint64> sizes = CRunProgress::MeasureImages(plan);
    for (const QByteArray& key : startable) {
        CStationRun* run = EnsureRun(key);
        if (!run)
            continue;
        QByteArray why;
        switch (run->Start(plan, *m_phones.Find(key))) {
        case CStationRun::StartResult::Started:
            // Only after a successful start, so a refused one leaves the phone's last verdict
            // standing.
            m_phones.RunStarted(key, sizes);
            continue;
        case CStationRun::StartResult::Busy:
            why = OperatorTexts::PHONE_BUSY;
            break;
        case CStationRun::StartResult::LockFailed:
            why = run->ErrorString().toLocal8Bit();
            break;
        case CStationRun::StartResult::NoThread:
            why = OperatorTexts::NO_THREAD;
            break;
        }
        m_logOf(key).AppendLine(why);
        outcome.refused.append(Local(m_phones.Find(key)->name) + QStringLiteral(": ") + Local(why));
    }
    return outcome;
}

CStationRuns::StartOutcome CStationRuns::AutoStartEligible(const QList<QByteArray>& keys,
                                                           const QByteArray& folder) {
    if (!m_autoStart)
        return {};
    QList<QByteArray> eligible;
    for (const QByteArray& key : keys) {
        const StationPhone* phone = m_phones.Find(key);
        if (phone && m_phones.CanAutoStart(*phone))
            eligible.append(key);
    }
    return Start(eligible, folder, true);
}

void CStationRuns::Stop(const QList<QByteArray>& keys) {
    for (const QByteArray& key : keys) {
        CStationRun* run = m_runs.value(key);
        if (run && run->IsRunning())
            run->Stop();
    }
}

void CStationRuns::Close() {
    // Set first, so a Start called from here on returns an empty outcome.
    m_closed = true;
    for (CStationRun* run : std::as_const(m_runs))
        run->Close();
}

void CStationRuns::CheckEnded() {
    QList<QByteArray> serials;
    for (CStationRun* run : std::as_const(m_runs))
        if (run->CheckEnded())
            serials.append(run->RecordSerial());
    // Told once every run is looked at: whatever the window does then cannot change m_runs
    // under the loop.
    for (const QByteArray& serial : serials)
        Q_EMIT RunEnded(serial);
}

bool CStationRuns::WaitForRuns(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool all = true;
    for (const CStationRun* run : std::as_const(m_runs)) {
        // The runs share one deadline: with a limit of 3000 ms and 2000 spent on the first, the
        // second gets at most 1000. Once it has passed, the rest are only polled with 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait stands left of the && so that it is made even after an earlier run has timed
        // out.
        all = run->WaitForEnd(std::max(left, std::chrono::milliseconds(0))) && all;
    }
    return all;
}
