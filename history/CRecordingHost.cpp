#include "history/CRecordingHost.h"

#include "engine/run/CRunProgress.h"
#include "engine/run/ImageEntry.h"

#include <numeric>
#include <utility>

namespace {

qint64 TotalBytes(const RunStartResult& plan) {
    const std::vector<qint64> sizes = CRunProgress::MeasureImages(plan);
    return std::accumulate(sizes.begin(), sizes.end(), qint64(0));
}

} // namespace

CRecordingHost::CRecordingHost(std::shared_ptr<UpgradeHost> inner, const QByteArray& serial,
                               const RunStartResult& plan, const QString& program)
    : m_inner(std::move(inner)),
      m_builder(QString::fromLocal8Bit(serial), plan.folder, TotalBytes(plan), program) {}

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
        std::lock_guard<std::mutex> lock(m_mutex);
        m_builder.RowStarted(index);
        m_openRow = index;
    }
    m_inner->RowStarted(index);
}

void CRecordingHost::RowConfirmed(int index) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        m_refused = true;
    }
    m_inner->RunRefused(reason);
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
    return builder.Finish(m_verdict, m_failedPartition);
}
