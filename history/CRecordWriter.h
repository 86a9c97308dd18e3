#pragma once

#include "history/CRunHistory.h"
#include "history/RunRecord.h"

#include <QStringList>

#include <chrono>
#include <memory>
#include <vector>

// Writes run records off the caller's thread: each is committed to the bench's local file on a
// thread of its own (milliseconds), then forwarded to the shop's database, when one is set, on
// another, so that neither a window nor a flash ever waits for a database and a shop's server
// that is slow or frozen never holds up the next local commit. Records waiting from before are
// forwarded when the writer is made (a program's start) and after each record written. The
// notice to show, the first one of the history only, is collected for the caller to take.
class CRecordWriter {
  public:
    explicit CRecordWriter(CRunHistory history);
    // Close(DRAIN_LIMIT), unless closed already.
    ~CRecordWriter();
    CRecordWriter(const CRecordWriter&) = delete;
    CRecordWriter& operator=(const CRecordWriter&) = delete;

    // Queues records; returns at once.
    void Submit(RunRecord record);
    void Submit(std::vector<RunRecord> records);
    // The notices since the last call (at most one in the writer's life), for the window.
    QStringList TakeNotices();
    // Waits up to limit until every record handed in is committed (locally, or where it could
    // go); true when all are.
    bool WaitIdle(std::chrono::milliseconds limit) const;
    // As WaitIdle, and until no forward is going or asked for either.
    bool WaitForwarded(std::chrono::milliseconds limit) const;

    // Waits up to limit for the records handed in to be committed, then ends the writer's
    // threads. A thread still working after that (a forward, or a server that does not answer)
    // is left to the program's end, and the answer is false: the program must then end with
    // _Exit, so that the thread never meets the process's own teardown. A record submitted
    // afterwards is committed on the caller's thread.
    bool Close(std::chrono::milliseconds limit);

    const CRunHistory& History() const;

    static constexpr std::chrono::milliseconds DRAIN_LIMIT{300};

  private:
    struct State; // shared with the threads, so that it outlives a writer left behind
    static void WriteLoop(std::shared_ptr<State> state);
    static void ForwardLoop(std::shared_ptr<State> state);
    // Under the state's mutex: asks for a forward, starting its thread when none runs.
    static void WantForward(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    bool m_closed = false;
};
