/*
 * Builds one run's record in place: the constructor stamps the start, row calls add up write
 * times, and Finish returns a completed copy.
 */
#include "history/CRunRecordBuilder.h"

#include <QDateTime>

CRunRecordBuilder::CRunRecordBuilder(const QString& serial, const QByteArray& folder,
                                     qint64 totalBytes, const QString& program) {
    m_record.serial = serial;
    m_record.folder = RunRecord::FolderText(folder);
    m_record.totalBytes = totalBytes;
    m_record.program = program;
    m_record.version = RunRecord::ThisVersion();
    m_record.host = RunRecord::ThisHost();
    m_record.started = QDateTime::currentDateTimeUtc();
    m_record.runId = RunRecord::NewRunId();
}

void CRunRecordBuilder::RowStarted(int index) {
    // Closing the open row comes before the range check, so an index out of range still ends the
    // row before it.
    RowEnded();
    if (index < 0 || index >= IMAGE_COUNT)
        return;
    m_openRow = index;
    m_rowClock.start();
}

void CRunRecordBuilder::RowEnded() {
    if (m_openRow < 0)
        return;
    // A row written twice (a retry by hand) counts both times.
    m_record.rowSeconds[m_openRow] += m_rowClock.nsecsElapsed() / 1e9;
    m_openRow = -1;
}

RunRecord CRunRecordBuilder::Finish(RunRecord::Verdict verdict, const QString& failedPartition) {
    // Must come before the copy, or a row still open at the end would lose its time.
    RowEnded();
    RunRecord record = m_record;
    record.ended = QDateTime::currentDateTimeUtc();
    record.verdict = verdict;
    record.failedPartition = verdict == RunRecord::Verdict::Fail ? failedPartition : QString();
    // Record() may have set a reason early; only FAIL and REFUSED keep it.
    if (verdict != RunRecord::Verdict::Fail && verdict != RunRecord::Verdict::Refused)
        record.reason.clear();
    return record;
}
