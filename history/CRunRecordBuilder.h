#pragma once

#include "history/RunRecord.h"

#include <QElapsedTimer>

// Gathers one run's record as the run goes: the front end tells it when the run and each
// row start and end, and takes the finished record at the end, whatever the ending.
class CRunRecordBuilder {
  public:
    // serial: the serial or usb: path; folder: the folder's bytes; program: the executable's name.
    CRunRecordBuilder(const QString& serial, const QByteArray& folder, qint64 totalBytes,
                      const QString& program);

    // Row index (table order) starts now; the row before it, if still open, ends.
    void RowStarted(int index);
    // The open row ends now.
    void RowEnded();
    // Fields the front end learns as the run goes (product, reason, set identity, slot, ticket).
    RunRecord& Record() { return m_record; }
    // The record of a run that ended now with verdict; failedPartition only for FAIL.
    RunRecord Finish(RunRecord::Verdict verdict, const QString& failedPartition = QString());

  private:
    RunRecord m_record;
    QElapsedTimer m_rowClock;
    int m_openRow = -1;
};
