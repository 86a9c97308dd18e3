#pragma once

#include "history/CRunHistory.h"
#include "history/RunRecord.h"

#include <QStringList>

#include <chrono>
#include <memory>

// Writes run records on a thread of its own, so that a window never waits for a database (a
// shop's server that is away costs its connect time-out). Records handed in together are
// written together. The notice to show, the first one of the history only, is collected for
// the window's thread to take.
class CRecordWriter {
  public:
    explicit CRecordWriter(CRunHistory history);
    // Waits up to DRAIN_LIMIT for the records handed in to be written; a thread still writing
    // after that is left to the program's end.
    ~CRecordWriter();
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Queues record; returns at once.
    void Submit(RunRecord record);
    // The notices since the last call (at most one in the writer's life), for the window.
    QStringList TakeNotices();
    // Waits up to limit until every record handed in is written; true when all are.
    bool WaitIdle(std::chrono::milliseconds limit) const;

    static constexpr std::chrono::milliseconds DRAIN_LIMIT{300};

  private:
    struct State; // shared with the thread, so that it outlives a writer left behind
    static void WriteLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};
