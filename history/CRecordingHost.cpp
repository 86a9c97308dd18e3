/*
 * Notes the engine's calls in a record builder on their way to the front end's host. Calls such as
 * RowStarted and ShowFail change the shared state under m_mutex, release it and then call m_inner;
 * PromptBootloader goes the other way round and notes its outcome once the inner call returns.
 * RunRefused has to come before ShowFail, which picks the verdict from the flag it leaves. Finish
 * and TakeRecord read the gathered state out under the same mutex.
 */
#include "history/CRecordingHost.h"

#include "engine/run/CRunProgress.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/PhoneFacts.h"

#include <numeric>
#include <utility>

namespace {

qint64 TotalBytes(const RunStartResult& plan) {
    const std::vector<qint64> sizes = CRunProgress::MeasureImages(plan);
    // The qint64 start value sets the type of the sum; a plain 0 would add in int and overflow
    // past 2 GiB.
    return std::accumulate(sizes.begin(), sizes.end(), qint64(0));
}

} // namespace

CRecordingHost::CRecordingHost(std::shared_ptr<UpgradeHost> inner, const QByteArray& serial,
                               const RunStartResult& plan, const QString& program)
    : m_inner(std::move(inner)),
      m_builder(QString::fromLocal8Bit(serial), plan.folder, TotalBytes(plan), program) {}

CRecordingHost::~CRecordingHost() {
    HandOver();
}

void CRecordingHost::SetSlot(const QString& slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_builder.Record().slot = slot;
}

void CRecordingHost::SetSerial(const QString& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_builder.Record().serial = serial;
}

void CRecordingHost::RowStarted(int index) {
    {
        // Held for the notes alone: m_inner is called after the block, so a slow host does not
        // hold up Finish or IsRun, and one that calls back into this object does not deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_builder.RowStarted(index);
        m_openRow = index;
    }
    m_inner->RowStarted(index);
}

void CRecordingHost::RowConfirmed(int index) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A confirmation for another row changes nothing: with row 3 open, RowConfirmed(2) leaves
        // 3 open, and a later ShowFail names row 3's partition.
        if (index == m_openRow) {
            m_builder.RowEnded();
            m_openRow = -1;
        }
    }
    m_inner->RowConfirmed(index);
}

void CRecordingHost::ShowPass() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verdict = RunRecord::Verdict::Pass;
    }
    m_inner->ShowPass();
}

void CRecordingHost::RunRefused(const char* reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stays set for the object's life.
        m_refused = true;
        m_reason = RunRecord::ReasonText(QString::fromLocal8Bit(reason ? reason : ""));
    }
    m_inner->RunRefused(reason);
}

void CRecordingHost::RunFailed(const char* reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reason = RunRecord::ReasonText(QString::fromLocal8Bit(reason ? reason : ""));
    }
    m_inner->RunFailed(reason);
}

void CRecordingHost::PhoneAnswered(const PhoneFacts& facts) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The phone's own words: one line, as a reason is kept, so a serial or product never
        // breaks a listing of the records.
        bool has = false;
        const QByteArray product = facts.Value("product", &has);
        if (has)
            m_builder.Record().product = RunRecord::ReasonText(QString::fromLocal8Bit(product));
        const QByteArray serial = facts.Value("serialno", &has);
        // A serial given to the constructor or SetSerial wins, and so does a pin noted by
        // PhonePinned before this answer.
        if (has && m_builder.Record().serial.isEmpty())
            m_builder.Record().serial = RunRecord::ReasonText(QString::fromLocal8Bit(serial));
    }
    m_inner->PhoneAnswered(facts);
}

void CRecordingHost::SignatureVerified(const char* keyId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_builder.Record().signerKey = RunRecord::ReasonText(QString::fromLatin1(keyId ? keyId : ""));
}

void CRecordingHost::PhonePinned(const char* pin) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_builder.Record().serial.isEmpty())
        m_builder.Record().serial = RunRecord::ReasonText(QString::fromLocal8Bit(pin ? pin : ""));
}

void CRecordingHost::AwaitPrompt(std::shared_ptr<const StopSignal> stop) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a signal from the caller a private one stands in, since PromptBootloader never marks
    // the run as begun while m_promptStop is null.
    m_promptStop = stop ? std::move(stop) : std::make_shared<StopSignal>();
    m_prompted = false;
}

void CRecordingHost::PromptBootloader() {
    // Called without the mutex, so IsRun and TakeRecord can still answer while the prompt waits.
    m_inner->PromptBootloader();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A prompt ended by the window's close or an interrupt began no run: the phone is untouched.
    if (m_promptStop && !m_promptStop->IsRequested())
        m_prompted = true;
}

bool CRecordingHost::IsRun() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_prompted;
}

bool CRecordingHost::TakeRecord(RunRecord& record) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A call before the prompt is answered returns here without setting m_taken, so the record
        // can still be taken later.
        if (m_taken || !m_prompted)
            return false;
        m_taken = true;
    }
    // Outside the block because Finish locks m_mutex itself, and a std::mutex cannot be locked
    // twice by one thread.
    record = Finish();
    return true;
}

void CRecordingHost::ShowFail() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_verdict = m_refused ? RunRecord::Verdict::Refused : RunRecord::Verdict::Fail;
        // The row that was started and never confirmed failed; its time runs to here, the
        // rescue reboot included.
        if (m_openRow >= 0 && m_openRow < IMAGE_COUNT)
            m_failedPartition = QString::fromLatin1(g_imageTable[m_openRow].pszPartition);
        m_builder.RowEnded();
        m_openRow = -1;
    }
    m_inner->ShowFail();
}

void CRecordingHost::SetTicket(const QString& ticket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_builder.Record().ticket = ticket;
}

RunRecord CRecordingHost::Finish() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    CRunRecordBuilder builder = m_builder; // the run's thread may still note a row
    // Set on the copy, so m_builder stays as it was and Finish can be called again; the latest
    // reason noted is the one recorded.
    builder.Record().reason = m_reason;
    return builder.Finish(m_verdict, m_failedPartition);
}
