#include "ui/station/CDayCountsLoader.h"

#include "history/CRecordWriter.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

struct CDayCountsLoader::State {
    State(CRunHistory hi, QString h, std::shared_ptr<CRecordWriter> w, QObject* r, Answer a)
        : history(std::move(hi)), host(std::move(h)), writer(std::move(w)), receiver(r),
          answer(std::move(a)) {}

    const CRunHistory history;
    const QString host;
    const std::shared_ptr<CRecordWriter> writer;
    std::mutex mutex;
    std::condition_variable changed;
    QObject* receiver;   // null once the loader is gone
    const Answer answer; // receiver's thread only
    std::optional<QDate> pending;
    quint64 newest = 0; // the number of the newest request
    bool closing = false;
    bool threadRunning = false;
};

CDayCountsLoader::CDayCountsLoader(CRunHistory history, QString host,
                                   std::shared_ptr<CRecordWriter> writer, QObject* receiver,
                                   Answer answer)
    : m_state(std::make_shared<State>(std::move(history), std::move(host), std::move(writer),
                                      receiver, std::move(answer))) {}

CDayCountsLoader::~CDayCountsLoader() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->receiver = nullptr;
    m_state->closing = true;
    m_state->pending.reset();
    m_state->changed.notify_all();
}

bool CDayCountsLoader::Request(const QDate& day) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->pending = day;
    ++m_state->newest;
    m_state->changed.notify_all();
    if (m_state->threadRunning)
        return true;
    // The thread starts with the first request, and ends with the loader.
    try {
        std::thread(ReadLoop, m_state).detach();
        m_state->threadRunning = true;
        return true;
    } catch (const std::system_error&) {
        m_state->pending.reset();
        return false;
    }
}

void CDayCountsLoader::ReadLoop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->pending || state->closing; });
        if (state->closing)
            break;
        const QDate day = *state->pending;
        const quint64 number = state->newest;
        state->pending.reset();
        lock.unlock();
        if (state->writer)
            state->writer->WaitIdle(WRITES_WAIT);
        std::vector<RunRecord> records;
        const QString error =
            state->history.ListPeriod(CDayCounts::DayStart(day), CDayCounts::DayEnd(day), records);
        CDayCounts counts(day, state->host);
        if (error.isEmpty()) {
            for (const RunRecord& record : records)
                counts.Add(record);
        }
        lock.lock();
        // Posted while the loader lives (it cannot go while this holds the lock); run on the
        // receiver's thread only if no newer request came meanwhile.
        if (state->receiver && number == state->newest) {
            QMetaObject::invokeMethod(
                state->receiver,
                [state, number, counts = std::move(counts), error] {
                    {
                        std::lock_guard<std::mutex> guard(state->mutex);
                        if (!state->receiver || number != state->newest)
                            return;
                    }
                    state->answer(counts, error);
                },
                Qt::QueuedConnection);
        }
    }
    state->threadRunning = false;
}
