#include "ui/station/CPastRunsLoader.h"

#include "history/CRecordWriter.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

struct CPastRunsLoader::State {
    State(CRunHistory h, std::shared_ptr<CRecordWriter> w, QObject* r, Answer a)
        : history(std::move(h)), writer(std::move(w)), receiver(r), answer(std::move(a)) {}

    const CRunHistory history;
    const std::shared_ptr<CRecordWriter> writer;
    std::mutex mutex;
    std::condition_variable changed;
    QObject* receiver;   // null once the loader is gone
    const Answer answer; // receiver's thread only
    std::optional<QString> pending;
    quint64 newest = 0; // the number of the newest request
    bool closing = false;
    bool threadRunning = false;
};

CPastRunsLoader::CPastRunsLoader(CRunHistory history, std::shared_ptr<CRecordWriter> writer,
                                 QObject* receiver, Answer answer)
    : m_state(std::make_shared<State>(std::move(history), std::move(writer), receiver,
                                      std::move(answer))) {}

CPastRunsLoader::~CPastRunsLoader() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->receiver = nullptr;
    m_state->closing = true;
    m_state->pending.reset();
    m_state->changed.notify_all();
}

bool CPastRunsLoader::Request(const QString& serial) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->pending = serial;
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

void CPastRunsLoader::ReadLoop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->pending || state->closing; });
        if (state->closing)
            break;
        const QString serial = *state->pending;
        const quint64 number = state->newest;
        state->pending.reset();
        lock.unlock();
        if (state->writer)
            state->writer->WaitIdle(WRITES_WAIT);
        std::vector<RunRecord> records;
        const QString error = state->history.List(serial, records);
        lock.lock();
        // Posted while the loader lives (it cannot go while this holds the lock); run on the
        // receiver's thread only if no newer request came meanwhile.
        if (state->receiver && number == state->newest) {
            QMetaObject::invokeMethod(
                state->receiver,
                [state, number, serial, records = std::move(records), error] {
                    {
                        std::lock_guard<std::mutex> guard(state->mutex);
                        if (!state->receiver || number != state->newest)
                            return;
                    }
                    state->answer(serial, records, error);
                },
                Qt::QueuedConnection);
        }
    }
    state->threadRunning = false;
}
