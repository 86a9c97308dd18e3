#pragma once

#include "history/CDayCounts.h"
#include "history/CRunHistory.h"

#include "ui/station/CNewestRead.h"
#include <QDate>

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class CRecordWriter;

// Reads one host's day of runs on a thread of its own and counts them (CDayCounts), so that
// neither the window nor a flash ever waits for the record store (a shop's server that is away
// costs its connect time-out there, not here). Only the newest request is answered, on the
// receiver's thread.
class CDayCountsLoader {
  public:
    // error: empty, or why the store could not be read (counts are then empty).
    using Answer = std::function<void(const CDayCounts& counts, const QString& error)>;

    // history: what to read (records still waiting for the shop's database count too). host:
    // whose runs count (this computer's). writer: when set, each read first waits (up to
    // WRITES_WAIT) for the records handed to it, so that a run that has just ended is counted.
    // answer is called on receiver's thread, never after this loader is gone.
    CDayCountsLoader(CRunHistory history, QString host, std::shared_ptr<CRecordWriter> writer,
                     QObject* receiver, Answer answer);
    // Returns at once; a read still going ends on its own, unheard.
    ~CDayCountsLoader();
    CDayCountsLoader(const CDayCountsLoader&) = delete;
    CDayCountsLoader& operator=(const CDayCountsLoader&) = delete;

    // Asks for the counts of day (a local calendar day), in place of any request not answered
    // yet. False (with nothing to come) when no thread could be made.
    bool Request(const QDate& day);

    static constexpr std::chrono::milliseconds WRITES_WAIT{10000};

  private:
    struct Found {
        CDayCounts counts;
        QString error;
    };

    CNewestRead<QDate, Found> m_read;
};
