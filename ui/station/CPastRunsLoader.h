#pragma once

#include "history/CRunHistory.h"
#include "history/RunRecord.h"

#include "ui/station/CNewestRead.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class CRecordWriter;

// Reads one phone's past runs on a thread of its own, so that a window never waits for a
// database (a shop's server that is away costs its connect time-out). Only the newest request
// is answered: one still waiting when another comes is dropped, and the answer of one already
// being read is thrown away. Answers reach the receiver on its own thread.
class CPastRunsLoader {
  public:
    // serial: the request's; records newest first; error: empty, or why the store could not
    // be read.
    using Answer = std::function<void(const QString& serial, const std::vector<RunRecord>& records,
                                      const QString& error)>;

    // history: what to read (its records not yet forwarded come marked). writer: when set, each
    // read first waits (up to WRITES_WAIT) for the records handed to it, so that a run that has
    // just ended is in the answer. answer is called on receiver's thread, never after this
    // loader is gone.
    CPastRunsLoader(CRunHistory history, std::shared_ptr<CRecordWriter> writer, QObject* receiver,
                    Answer answer);
    // Returns at once; a read still going ends on its own, unheard.
    ~CPastRunsLoader();
    CPastRunsLoader(const CPastRunsLoader&) = delete;
    CPastRunsLoader& operator=(const CPastRunsLoader&) = delete;

    // Asks for serial's records, in place of any request not answered yet. False (with nothing
    // to come) when no thread could be made.
    bool Request(const QString& serial);

    static constexpr std::chrono::milliseconds WRITES_WAIT{10000};

  private:
    struct Found {
        std::vector<RunRecord> records;
        QString error;
    };

    CNewestRead<QString, Found> m_read;
};
