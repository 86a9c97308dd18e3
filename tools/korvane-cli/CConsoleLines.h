#pragma once

#include "engine/run/CRunProgress.h"
#include "tools/korvane-cli/CTerminalStatus.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

// Standard output shared by the runs of several phones: each block of lines is written whole,
// so lines of different phones never mix within a line. After Stop() nothing more is written.
// Given a terminal (ShowStatus), it also keeps one status line there that sums up all phones,
// erased around every block so that no line is broken by it.
class CConsoleLines {
  public:
    explicit CConsoleLines(std::FILE* out = stdout) : m_out(out) {}

    // Writes block (whole lines, each ending in '\n') at once; false once stopped.
    bool Write(const QByteArray& block);
    // Waits for a block being written, then silences every later one (and the status line).
    void Stop();

    // phones runs, each of a set of images of these sizes (CRunProgress::MeasureImages).
    void ShowStatus(int phones, const std::vector<qint64>& imageBytes,
                    std::unique_ptr<CTerminalStatus> status);
    // One phone's progress, as its host hears it; phone is its index in the order given.
    void RowStarted(int phone, int index);
    void RowConfirmed(int phone, int index);
    void PhoneEnded(int phone, bool passed);
    // The phone's run computes the set's checksums: done of total bytes.
    void Checking(int phone, qint64 done, qint64 total);
    // Redraws the status line when its time has moved on; call it now and then.
    void Tick();

    // "3/8 phones done · 41% · 0:12" for these phones' progress; "Checking 41%" while no phone
    // writes yet and some compute the checksums.
    static QString Summary(const std::vector<CRunProgress>& phones);

  private:
    void DrawStatus(); // under m_mutex

    std::FILE* m_out;
    std::mutex m_mutex;
    bool m_stopped = false;
    std::unique_ptr<CTerminalStatus> m_status; // none: no status line
    std::vector<CRunProgress> m_phones;
    std::chrono::steady_clock::time_point m_lastDrawn;
};
