#pragma once

#include "history/HistoryTarget.h"
#include "history/RunRecord.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

// Keeps the record of every pinned run, from any thread: each call uses a connection of its
// own. A history that cannot be written never stops a run; the answer says what happened so
// that the front end can tell the operator in one line.
class CRunHistory {
  public:
    struct Outcome {
        bool kept = false; // the record is in the configured database or in the fallback file
        QString keptIn;    // where it went (a path or the PostgreSQL URL); empty when lost
        QString notice;    // empty when all went as configured; else one line for the operator
        bool firstNotice = false; // the first notice of this history object: the one a window shows
    };

    // target: where records go. fallback: the local SQLite file that takes a record the shop's
    // PostgreSQL database refuses (unused when target is a file itself). configError: a message
    // about a Config.ini setting that could not be used (the records then go to the fallback).
    CRunHistory(HistoryTarget target, HistoryTarget fallback, QString configError = QString());
    // The history set up from Config.ini in the current directory, with the default local file
    // as fallback.
    static CRunHistory FromConfig();

    // Writes record; never throws, never blocks longer than the database's timeouts.
    Outcome Record(const RunRecord& record);
    // Writes the records of runs that ended together through one connection, so that a shop's
    // database that is away costs one time-out, not one per phone. kept: all of them were.
    Outcome Record(const std::vector<RunRecord>& records);

    const HistoryTarget& Target() const { return m_target; }
    QString ConfigError() const { return m_configError; }

  private:
    Outcome Told(Outcome outcome);

    HistoryTarget m_target;
    HistoryTarget m_fallback;
    QString m_configError;
    std::shared_ptr<std::atomic<bool>> m_told;
};
