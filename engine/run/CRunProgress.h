#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct RunStartResult;

// How far one run has come, worked out the same way for every front end: the row that runs,
// the bytes confirmed, the run's time on a monotonic clock, the rate and the estimate, and
// the texts that show them. Each row weighs its image's size in bytes (a zero-byte image one
// byte), and a row's weight counts once its write is confirmed: nothing is guessed while a row
// runs. Feed it the host's notifications and the verdict; it is not thread-safe, so one
// thread (or one lock) owns it.
class CRunProgress {
  public:
    // Monotonic time since any fixed moment; a test hands in its own clock.
    using Clock = std::function<std::chrono::nanoseconds()>;
    // Checking: the set's checksums are computed before the first row (the bar shows the
    // share hashed, then starts again at 0 for the writes).
    enum class State { Idle, Checking, Running, Passed, Failed };

    // Rows confirmed worth at least this many bytes give an estimate of the time left.
    static constexpr qint64 ESTIMATE_AFTER_BYTES = qint64(1) << 20;

    // imageBytes: the size of each row's image, in table order (usually MeasureImages). A row
    // without an entry, or of size zero or less, weighs one byte. Empty clock: steady_clock.
    explicit CRunProgress(std::vector<qint64> imageBytes = {}, Clock clock = {});

    // The sizes of the thirteen images of a run start's Ready answer, by the paths the worker
    // writes them from; an image that cannot be measured (or any, for another answer) counts as
    // zero bytes.
    static std::vector<qint64> MeasureImages(const RunStartResult& plan);

    // The set's checksums: done of total bytes hashed. Only before the first row.
    void Checking(qint64 done, qint64 total);
    // The first row started starts the run's clock: that is right after the prompt's dismissal.
    void RowStarted(int index);
    void RowConfirmed(int index);
    // The tool's current line (8-bit), as the host was told it.
    void ToolText(const QByteArray& line);
    // The run ended with this verdict; the times stop.
    void Finish(bool passed);
    // The run was stopped before a PASS (a FAIL shown meanwhile included): it ends as failed,
    // and its summary says where it was stopped.
    void Stop();
    // The guard refused the run before any write for reason (8-bit); the FAIL that follows
    // keeps it, and the summary says it.
    void Refused(const QByteArray& reason);
    bool WasStopped() const { return m_stopped; }

    State GetState() const { return m_state; }
    int RowCount() const { return int(m_weights.size()); }
    int CurrentRow() const { return m_row; } // -1 before the first row
    int RowsConfirmed() const { return m_rowsConfirmed; }
    qint64 BytesConfirmed() const { return m_bytesConfirmed; }
    qint64 BytesTotal() const { return m_bytesTotal; }
    // Confirmed share of the bytes, 0 to 1; while checking, the share hashed.
    double Fraction() const;
    std::chrono::nanoseconds Elapsed() const;    // of the run
    std::chrono::nanoseconds RowElapsed() const; // of the current row
    // Bytes a second of the rows confirmed so far; 0 before the first.
    double BytesPerSecond() const;
    // Time left at the confirmed rows' rate, less the time since the last row was confirmed
    // (never below zero); none before ESTIMATE_AFTER_BYTES are confirmed.
    std::optional<std::chrono::nanoseconds> Remaining() const;
    QByteArray ToolLine() const { return m_toolLine; }

    // While running: the tool's line and the row's seconds ("Sending 'boot' (96 KB) · 3 s");
    // before the first row, the tool's line alone ("< waiting for any device >"); after the
    // verdict: Summary().
    QString LiveText() const;
    // "13 images, 2.1 GiB in 41.2 s, 52 MiB/s" after a PASS; the failed partition after a FAIL;
    // "Refused: REASON" after a refusal.
    QString Summary() const;
    // Percent, run time and, once there is one, the estimate: "43% · 0:12 · est. 0:20 left";
    // while checking, "Checking 43%".
    QString TimesText() const;
    // One line for a terminal: "43% 7/13 userdata 0:12 Sending 'userdata' (4096 KB)"; while
    // checking, "Checking 43%".
    QString StatusLine() const;

    static QString FormatBytes(qint64 bytes);
    static QString FormatClock(std::chrono::nanoseconds time); // m:ss, or h:mm:ss
  private:
    std::chrono::nanoseconds Now() const;
    int Percent() const;
    QString CheckingText() const;

    std::vector<qint64> m_weights;
    std::vector<bool> m_confirmed;
    Clock m_clock;
    State m_state = State::Idle;
    int m_row = -1;
    int m_rowsConfirmed = 0;
    qint64 m_bytesConfirmed = 0;
    qint64 m_bytesTotal = 0;
    qint64 m_checkDone = 0;
    qint64 m_checkTotal = 0;
    std::chrono::nanoseconds m_runStart{0};
    std::chrono::nanoseconds m_rowStart{0};
    std::chrono::nanoseconds m_lastConfirmed{0}; // when the last row was confirmed
    std::chrono::nanoseconds m_end{0};           // when the verdict came
    QByteArray m_toolLine;
    QByteArray m_refusal;
    bool m_stopped = false;
};
