#pragma once

#include "history/CRunHistory.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class CRecordWriter;

// Writes the report of every run record (CRunReport) on a thread of its own, so that the window
// never waits for a database or for a long history. One report at a time; its answer reaches
// the receiver on the receiver's thread, never after this maker is gone.
class CReportMaker {
  public:
    // path: the report's; error: empty when it was written, else why not.
    using Done = std::function<void(const QString& path, const QString& error)>;

    // writer: when set, the report first waits (up to WRITES_WAIT) for the records handed to
    // it, so that runs that have just ended are in it.
    CReportMaker(CRunHistory history, std::shared_ptr<CRecordWriter> writer, QObject* receiver,
                 Done done);
    // Returns at once; a report being written is finished unheard.
    ~CReportMaker();
    CReportMaker(const CReportMaker&) = delete;
    CReportMaker& operator=(const CReportMaker&) = delete;

    // Starts writing the report to path. False (with no answer to come) while another is being
    // written, or when no thread could be made.
    bool Start(const QString& path);

    static constexpr std::chrono::milliseconds WRITES_WAIT{10000};

  private:
    struct State; // shared with the thread, so that it outlives a maker left behind
    static void Make(std::shared_ptr<State> state, QString path);

    std::shared_ptr<State> m_state;
};
