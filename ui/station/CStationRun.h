#pragma once

#include "engine/run/CWorkerLauncher.h"
#include "engine/run/RunStartResult.h"
#include "engine/run/UpgradeHost.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class CLogEdit;
class CRecordWriter;
class CRecordedRun;
class CWindowHost;
class StopSignal;

// The runs of one phone in the station, one at a time, each a pinned run with its record
// (CRecordedRun: -s PIN on every call, the bootloader prompt answered at once) that holds the
// phone's lock against every other run on this computer until its thread is done. The run reaches
// the window only through a gate of its own, so one phone's stop, failure or rescue reboot never
// touches another. This object is the run's host on the window's thread: the lines land in the
// phone's log, the rest is told through the signals. Window's thread only.
class CStationRun : public QObject, private UpgradeHost {
    Q_OBJECT
  public:
    enum class StartResult { Started, Busy, LockFailed, NoThread };

    // log receives the phone's lines and must outlive this object. toolDir as for
    // CFastbootRunner; threads as for CWorkerLauncher.
    CStationRun(QByteArray pin, CLogEdit& log, QString toolDir,
                CWorkerLauncher::ThreadFactory threads = {}, QObject* parent = nullptr);
    // Ends a run still going (its tool ended, no rescue reboot), without waiting for it.
    ~CStationRun() override;

    QByteArray Pin() const { return m_pin; }
    // Where each run's record goes when it ends (or when the window closes on it); none: no
    // records.
    void SetRecords(std::shared_ptr<CRecordWriter> records) { m_records = std::move(records); }
    // What the next run's record says of the phone: its own serial where the pin is its place
    // (empty: the pin), and the slot it sits in (empty: none).
    void SetIdentity(QByteArray serial, QString slot) {
        m_recordSerial = std::move(serial);
        m_slot = std::move(slot);
    }
    QByteArray RecordSerial() const { return m_recordSerial.isEmpty() ? m_pin : m_recordSerial; }
    // From Start until Ended(): the run's thread may still be working.
    bool IsRunning() const { return m_running; }

    // Starts a run of plan (a Ready answer of CRunStart); ticket (may be empty) goes into its
    // record. Nothing starts while a run is going, when another run holds the phone (Busy), when
    // the lock cannot be had (LockFailed; the reason is in ErrorString()) or when no thread can
    // be made.
    StartResult Start(const RunStartResult& plan, const QString& ticket = QString());
    QString ErrorString() const { return m_error; }
    // Ends the running tool; no rescue reboot follows and no verdict is shown.
    void Stop();
    // As Stop, and nothing of the run reaches the window any more (for the window's close).
    void Close();
    // Looks whether the run's thread is done; if so, lets the phone's lock go and says Ended().
    void CheckEnded();
    // Waits up to limit for the run's thread; true when it is done (or none ever ran).
    bool WaitForEnd(std::chrono::milliseconds limit) const;

  Q_SIGNALS:
    void RunRowStarted(int index);
    void RunRowConfirmed(int index);
    // The running tool's current line (see CLiveLine), at most one per CWindowHost interval.
    void RunToolText(const QByteArray& line);
    void Verdict(bool passed);
    // Before the first write: the set's checksums, done of total bytes hashed.
    void Checking(qint64 done, qint64 total);
    // The guard refused the run before any write; the FAIL verdict follows.
    void Refused(const QByteArray& reason);
    void VerdictCleared();
    void Ended();

  private:
    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override;
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool enable) override;
    void EnableStop() override;
    void PromptBootloader() override;
    void RowStarted(int index) override;
    void RowConfirmed(int index) override;
    void ToolText(const char* line) override;
    void CheckProgress(qint64 done, qint64 total) override;
    void RunRefused(const char* reason) override;

    const QByteArray m_pin;
    CLogEdit& m_log;
    const QString m_toolDir;
    const CWorkerLauncher::ThreadFactory m_threads;
    std::shared_ptr<CWindowHost> m_gate;
    std::unique_ptr<CRecordedRun> m_run; // the last run started
    std::shared_ptr<CRecordWriter> m_records;
    bool m_running = false;
    QString m_error;
    QByteArray m_recordSerial;
    QString m_slot;
};
