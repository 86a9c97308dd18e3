#include "history/CRecordWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

struct CRecordWriter::State {
    explicit State(CRunHistory h) : history(std::move(h)) {}

    CRunHistory history; // the thread's only
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<RunRecord> queue;
    QStringList notices;
    bool writing = false;
    bool closing = false;
    bool threadRunning = false;
};

CRecordWriter::CRecordWriter(CRunHistory history)
    : m_state(std::make_shared<State>(std::move(history))) {}

CRecordWriter::~CRecordWriter() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->closing = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, DRAIN_LIMIT,
                              [this] { return m_state->queue.empty() && !m_state->writing; });
}

void CRecordWriter::Submit(RunRecord record) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->queue.push_back(std::move(record));
    m_state->changed.notify_all();
    if (m_state->threadRunning)
        return;
    // The thread starts with the first record, and ends when the writer does.
    try {
        std::thread(WriteLoop, m_state).detach();
        m_state->threadRunning = true;
    } catch (const std::system_error&) {
        // No thread: written here, once, rather than lost.
        std::vector<RunRecord> records(m_state->queue.begin(), m_state->queue.end());
        m_state->queue.clear();
        const CRunHistory::Outcome outcome = m_state->history.Record(records);
        if (outcome.firstNotice)
            m_state->notices << outcome.notice;
    }
}

QStringList CRecordWriter::TakeNotices() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    QStringList notices;
    std::swap(notices, m_state->notices);
    return notices;
}

bool CRecordWriter::WaitIdle(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(
        lock, limit, [this] { return m_state->queue.empty() && !m_state->writing; });
}

void CRecordWriter::WriteLoop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return !state->queue.empty() || state->closing; });
        if (state->queue.empty())
            break;
        std::vector<RunRecord> records(state->queue.begin(), state->queue.end());
        state->queue.clear();
        state->writing = true;
        lock.unlock();
        const CRunHistory::Outcome outcome = state->history.Record(records);
        lock.lock();
        state->writing = false;
        if (outcome.firstNotice)
            state->notices << outcome.notice;
        state->changed.notify_all();
    }
    state->threadRunning = false;
}
