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
class CStationPhones;
struct StationPhone;
class CRecordedRun;
class CWindowHost;
class StopSignal;

// The runs of one phone in the station, one at a time, each a pinned run with its record
// (CRecordedRun: -s PIN on every call, the bootloader prompt answered at once) that holds the
// phone's lock against every other run on this computer until its thread is done. The run reaches
// the window only through a gate of its own, so one phone's stop, failure or rescue reboot never
// touches another. This object is the run's host on the window's thread, bound to the phone's
// key: the lines land in the phone's log, the rest in that phone's state (CStationPhones).
// Window's thread only.
class CStationRun : public QObject, private UpgradeHost {
  public:
    enum class StartResult { Started, Busy, LockFailed, NoThread };

    // The runs of key's phone among phones, pinned by pin. phones and log (the phone's lines)
    // must outlive this object. toolDir as for CFastbootRunner; threads as for CWorkerLauncher;
    // records takes each run's record when it ends (or when the window closes on it); none: no
    // records.
    CStationRun(CStationPhones& phones, QByteArray key, QByteArray pin, CLogEdit& log,
                QString toolDir, CWorkerLauncher::ThreadFactory threads,
                std::shared_ptr<CRecordWriter> records, QObject* parent = nullptr);
    // Ends a run still going (its tool ended, no rescue reboot), without waiting for it.
    ~CStationRun() override;

    QByteArray Pin() const { return m_pin; }
    // The serial the last run's record carries: the phone's own where the pin is its place.
    QByteArray RecordSerial() const { return m_recordSerial; }
    // From Start until CheckEnded() says so: the run's thread may still be working.
    bool IsRunning() const { return m_running; }

    // Starts a run of plan (a Ready answer of CRunStart) on phone, key's phone as it stands now:
    // its record carries the phone's serial, slot and ticket. Nothing starts while a run is
    // going, when another run holds the phone (Busy), when the lock cannot be had (LockFailed;
    // the reason is in ErrorString()) or when no thread can be made.
    StartResult Start(const RunStartResult& plan, const StationPhone& phone);
    QString ErrorString() const { return m_error; }
    // Ends the running tool; no rescue reboot follows and no verdict is shown.
    void Stop();
    // As Stop, and nothing of the run reaches the window any more (for the window's close).
    void Close();
    // Looks whether the run's thread is done; if so, tells the phone's state the run ended and
    // answers true, once.
    bool CheckEnded();
    // Waits up to limit for the run's thread; true when it is done (or none ever ran).
    bool WaitForEnd(std::chrono::milliseconds limit) const;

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

    CStationPhones& m_phones;
    const QByteArray m_key;
    const QByteArray m_pin;
    CLogEdit& m_log;
    const QString m_toolDir;
    const CWorkerLauncher::ThreadFactory m_threads;
    std::shared_ptr<CWindowHost> m_gate;
    std::unique_ptr<CRecordedRun> m_run; // the last run started
    const std::shared_ptr<CRecordWriter> m_records;
    bool m_running = false;
    QString m_error;
    QByteArray m_recordSerial;
};
