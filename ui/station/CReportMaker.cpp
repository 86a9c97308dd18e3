/*
 * Writes a report on a detached thread and tells the receiver when it is done. Start, Make and the
 * destructor meet in the shared State: its mutex guards busy, which admits one report at a time,
 * and receiver, which is null once no answer is wanted.
 */
#include "ui/station/CReportMaker.h"

#include "history/CRecordWriter.h"
#include "history/CRunReport.h"

#include <QMetaObject>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct CReportMaker::State {
    State(CRunHistory h, std::shared_ptr<CRecordWriter> w, QObject* r, Done d)
        : history(std::move(h)), writer(std::move(w)), receiver(r), done(std::move(d)) {}

    const CRunHistory history;
    const std::shared_ptr<CRecordWriter> writer;
    std::mutex mutex;
    QObject* receiver; // null once the maker is gone
    const Done done;   // receiver's thread only
    // Set by Start and cleared by Make, both under the mutex.
    bool busy = false;
};

CReportMaker::CReportMaker(CRunHistory history, std::shared_ptr<CRecordWriter> writer,
                           QObject* receiver, Done done)
    : m_state(std::make_shared<State>(std::move(history), std::move(writer), receiver,
                                      std::move(done))) {}

CReportMaker::~CReportMaker() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->receiver = nullptr;
}

bool CReportMaker::Start(const QString& path) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->busy)
        return false;
    try {
        std::thread(Make, m_state, path).detach();
    } catch (const std::system_error&) {
        return false;
    }
    // Setting this after the thread has started is in time: Make needs the mutex, held here,
    // before it can clear the flag. A failed start leaves it false, so a later Start can try
    // again.
    m_state->busy = true;
    return true;
}

void CReportMaker::Make(std::shared_ptr<State> state, QString path) {
    if (state->writer)
        state->writer->WaitIdle(WRITES_WAIT);
    const QString error = CRunReport(QDate(), QDate()).Write(state->history, path);
    std::lock_guard<std::mutex> lock(state->mutex);
    // Cleared before the answer is posted, so done can start the next report.
    state->busy = false;
    // Posted while the maker lives (it cannot go while this holds the lock); run on the
    // receiver's thread only if it still lives then.
    if (state->receiver) {
        QMetaObject::invokeMethod(
            state->receiver,
            [state, path, error] {
                {
                    // The maker may have gone between the posting and this call. The lock ends
                    // with this block, before done runs, since a Start from within done takes the
                    // same mutex.
                    std::lock_guard<std::mutex> guard(state->mutex);
                    if (!state->receiver)
                        return;
                }
                state->done(path, error);
            },
            Qt::QueuedConnection);
    }
}
