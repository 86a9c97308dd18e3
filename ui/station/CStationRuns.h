#pragma once

#include "engine/run/CRunStart.h"
#include "engine/run/CWorkerLauncher.h"
#include "engine/run/RunStartResult.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class CLogEdit;
class CRecordWriter;
class CStationPhones;
class CStationRun;

// The station's runs, one CStationRun per phone, made when the phone first starts: starting
// them (each start checks the image set once for all its phones), Auto-start, stopping, closing
// and waiting for their threads. Each run's life is written into the phones' state as it goes;
// the window only shows the phones and what a start reports. Window's thread only.
class CStationRuns : public QObject {
    Q_OBJECT
  public:
    // The log of a phone's row, made on first use; it must outlive this object.
    using LogOf = std::function<CLogEdit&(const QByteArray& key)>;

    // What a start leaves for the operator who asked for it; empty when every phone started.
    struct StartOutcome {
        // The run start refused the folder or its images for every phone of the start, with
        // refusal's message: the whole station's, not one phone's.
        bool stationRefused = false;
        // Of those, a refusal of the folder itself (no folder, too long, not text) on a start
        // the operator asked for. Every other refusal went to each phone's log as well.
        bool folderRefused = false;
        RunStartResult refusal;
        // The image set was checked and found whole.
        bool checked = false;
        // "PHONE: why" for each phone that did not start; the why is in its log too.
        QStringList refused;
    };

    // toolDir as for CFastbootRunner, threads as for CWorkerLauncher; records takes every run's
    // record (none: no records); adminFile: the Login.ini whose [GUARD] holds the signature rule
    // (as for CRunStart).
    CStationRuns(CStationPhones& phones, LogOf logOf, QString toolDir,
                 CWorkerLauncher::ThreadFactory threads, std::shared_ptr<CRecordWriter> records,
                 const QString& adminFile, QObject* parent = nullptr);
    // Ends every running tool, without waiting.
    ~CStationRuns() override;

    // Starts each phone of keys that can start with the images of folder. automatic:
    // Auto-start's, for which a refusal of the folder goes to each phone's log as well.
    StartOutcome Start(const QList<QByteArray>& keys, const QByteArray& folder, bool automatic);

    // Auto-start on or off; on its own it starts nothing (AutoStartEligible does).
    void SetAutoStart(bool on) { m_autoStart = on; }
    bool IsAutoStart() const { return m_autoStart; }
    // With Auto-start on, starts each phone of keys that can start and is not held back.
    StartOutcome AutoStartEligible(const QList<QByteArray>& keys, const QByteArray& folder);

    // Ends the running tool of each phone of keys; no rescue reboot, no verdict.
    void Stop(const QList<QByteArray>& keys);
    // For the window's close: every running tool ends, no rescue reboot starts, nothing of a
    // run reaches the phones afterwards, and nothing starts again.
    void Close();
    // Looks for runs whose thread is done (each then says so through the phones and RunEnded).
    void CheckEnded();
    // Waits up to limit, in all, for every run's thread; true if all ended.
    bool WaitForRuns(std::chrono::milliseconds limit) const;

  Q_SIGNALS:
    // A phone's run is over and its state says how it ended; serial is the one its record
    // carries.
    void RunEnded(const QByteArray& serial);

  private:
    CStationRun* EnsureRun(const QByteArray& key);

    CStationPhones& m_phones;
    const LogOf m_logOf;
    const QString m_toolDir;
    const CWorkerLauncher::ThreadFactory m_threads;
    const std::shared_ptr<CRecordWriter> m_records;
    CRunStart m_runStart;
    QHash<QByteArray, CStationRun*> m_runs; // children of this object
    bool m_autoStart = false;
    bool m_closed = false;
};
