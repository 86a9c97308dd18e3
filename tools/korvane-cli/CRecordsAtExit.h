#pragma once

#include "engine/run/StopSignal.h"
#include "history/CRecordWriter.h"

#include <chrono>
#include <memory>

// korvane-cli's run records: each run hands its own in at its end; after the verdicts they are
// waited for until committed to the bench's local file, then until handed to the shop's database
// (when one is set) for at most FORWARD_LIMIT, which an interrupt cuts short at once; a record not
// forwarded by then waits locally for the next program. Made when the run begins, so that records
// an earlier program left waiting go meanwhile.
class CRecordsAtExit {
  public:
    // interrupt: the program's stop signal (raised by SIGINT, SIGTERM, SIGHUP).
    explicit CRecordsAtExit(const StopSignal& interrupt);

    // Where the runs hand in their records.
    std::shared_ptr<CRecordWriter> Writer() const { return m_writer; }

    // Waits for the records handed in as the class says; any: whether a run handed one in.
    // Prints each notice as one line on standard error. False when a thread of the history is
    // still working (a server that does not answer): the program must then end with _Exit, not
    // by returning.
    bool Finish(bool any);

    // How long the local commit may take (a file another program holds a moment).
    static constexpr std::chrono::milliseconds COMMIT_LIMIT{1000};
    static constexpr std::chrono::milliseconds FORWARD_LIMIT{4000};

  private:
    // Waits up to limit in short steps; stops early on an interrupt when interruptible.
    bool Wait(bool forwarded, std::chrono::milliseconds limit, bool interruptible) const;
    void PrintNotices();

    const StopSignal& m_interrupt;
    const std::shared_ptr<CRecordWriter> m_writer;
};
