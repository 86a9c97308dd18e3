#pragma once

#include "history/HistoryTarget.h"
#include "history/RunRecord.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// Keeps the record of every run, from any thread: each call uses a connection of its own.
// Records are committed to the bench's local SQLite file first (milliseconds); with a shop's
// PostgreSQL database set, they wait there in an outbox until Forward() has handed them over.
// A history that cannot be written never stops a run; the answer says what happened so that the
// front end can tell the operator in one line.
class CRunHistory {
  public:
    struct Outcome {
        bool kept = false; // the record is in the local file or in the shop's database
        QString keptIn;    // where it went (a path or the PostgreSQL URL); empty when lost
        QString notice;    // empty when all went as configured; else one line for the operator
        bool firstNotice = false; // the first notice of this history object: the one a window shows
        bool waiting = false;     // kept in the local file, for Forward() to hand to the shop
    };

    // target: where the history lives. local: the bench's SQLite file, which takes every record
    // first (target itself when that is a file). configError: a message about a Config.ini
    // setting that could not be used (the records then go to local).
    CRunHistory(HistoryTarget target, HistoryTarget local, QString configError = QString());
    // The history set up from Config.ini in the current directory, with the default local file.
    static CRunHistory FromConfig();

    // Commits record; never throws. Local first; where the local file cannot be written and a
    // shop's database is set, straight there (bounded by its time-outs).
    Outcome Record(const RunRecord& record);
    // The records of runs that ended together, through one connection. kept: all of them were.
    Outcome Record(const std::vector<RunRecord>& records);

    // Hands every record waiting in the local file to the shop's database, oldest first, and
    // removes the local copy of each once the shop has it. A record the shop already holds (its
    // run id: an answer lost last time) is not stored twice. kept: nothing waits any more.
    // Bounded by the database's time-outs only, so callers that must not wait run it on a
    // thread of their own.
    Outcome Forward();
    // Whether records wait for a shop's database at all.
    bool Forwards() const { return m_target.StoreKind() == HistoryTarget::Kind::PostgreSQL; }

    // serial's records (all when empty), newest first: the history's own and those still
    // waiting in the local file (marked waiting). On an error, records still holds the waiting
    // ones.
    QString List(const QString& serial, std::vector<RunRecord>& records) const;
    // The records that started at from or later and before until, oldest first, as
    // CHistoryStore::ListPeriod reads them, with those of the period still waiting in the local
    // file; a record in both (forwarded, its local copy not yet removed) comes once.
    QString ListPeriod(const QDateTime& from, const QDateTime& until,
                       std::vector<RunRecord>& records) const;

    const HistoryTarget& Target() const { return m_target; }
    const HistoryTarget& Local() const { return m_local; }
    QString ConfigError() const { return m_configError; }

  private:
    Outcome Told(Outcome outcome);

    HistoryTarget m_target;
    HistoryTarget m_local;
    QString m_configError;
    std::shared_ptr<std::atomic<bool>> m_told;
};
