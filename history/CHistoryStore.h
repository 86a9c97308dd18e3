#pragma once

#include "history/HistoryTarget.h"
#include "history/RunRecord.h"

#include <QDateTime>
#include <QString>

#include <vector>

// One connection to the run history, for the thread that made the store (Qt's SQL connections
// belong to one thread): each store has a connection name of its own, removed with it. Opening
// creates the tables when missing and brings an older schema up to this program's version.
// Every call answers an empty text on success, else a message saying what failed.
class CHistoryStore {
  public:
    explicit CHistoryStore(HistoryTarget target);
    ~CHistoryStore();
    CHistoryStore(const CHistoryStore&) = delete;
    CHistoryStore& operator=(const CHistoryStore&) = delete;

    // Connects and makes the schema current. An SQLite file is created when missing, in WAL
    // mode and with a busy timeout, so that runs and programs writing at once all get in.
    QString Open();
    // Adds one record (opens first when not open yet).
    QString Add(const RunRecord& record);
    // The records, newest first; only serial's when serial is not empty. A missing SQLite file
    // is an empty history and is not created.
    QString List(const QString& serial, std::vector<RunRecord>& records);
    // The records that started at from or later and before until, oldest first; an invalid
    // time leaves its end open. The period is chosen by the database, so a long history costs
    // only the rows asked for. A missing SQLite file is an empty history and is not created.
    QString ListPeriod(const QDateTime& from, const QDateTime& until,
                       std::vector<RunRecord>& records);

    const HistoryTarget& Target() const { return m_target; }

    // The schema this program writes; a database of an older one is migrated when opened,
    // one of a newer one is refused.
    static constexpr int SCHEMA_VERSION = 2;
    // How long a write waits for another writer of the same SQLite file.
    static constexpr int BUSY_TIMEOUT_MS = 30000;

  private:
    QString Connect();
    QString PrepareSchema();
    QString Failure(const QString& what, const QString& reason) const;

    HistoryTarget m_target;
    QString m_connection;
    bool m_open = false;
    bool m_busy = false; // the last failure was SQLite's lock, worth another try
};
