#include "history/CRecordWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

struct CRecordWriter::State {
    explicit State(CRunHistory h) : history(std::move(h)) {}

    CRunHistory history; // its calls are safe from both threads at once
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<RunRecord> queue;
    QStringList notices;
    bool writing = false;
    bool closing = false;
    bool forwardWanted = false;
    bool forwarding = false;
    // Started with the first record and the first forward, ended by Close().
    std::thread writer;
    std::thread forwarder;

    bool Idle() const { return queue.empty() && !writing; }
    bool Forwarded() const { return Idle() && !forwardWanted && !forwarding; }
    void Collect(const CRunHistory::Outcome& outcome) {
        if (outcome.firstNotice)
            notices << outcome.notice;
    }
};

CRecordWriter::CRecordWriter(CRunHistory history)
    : m_state(std::make_shared<State>(std::move(history))) {
    // What an earlier session left waiting goes now, in the background.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    WantForward(m_state);
}

CRecordWriter::~CRecordWriter() {
    if (!m_closed)
        Close(DRAIN_LIMIT);
}

bool CRecordWriter::Close(std::chrono::milliseconds limit) {
    m_closed = true;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->closing = true;
    m_state->changed.notify_all();
    // Only the local commits are waited for: a forward going is safe to leave, its records stay
    // in the local file until the next one.
    m_state->changed.wait_for(lock, limit, [this] { return m_state->Idle(); });
    // A thread with nothing going sees closing and ends at once; one still working is left.
    const bool writerDone = m_state->Idle();
    const bool forwarderDone = !m_state->forwarding;
    std::thread writer = std::move(m_state->writer);
    std::thread forwarder = std::move(m_state->forwarder);
    lock.unlock();
    bool all = true;
    for (auto [thread, done] : {std::pair<std::thread*, bool>{&writer, writerDone},
                                std::pair<std::thread*, bool>{&forwarder, forwarderDone}}) {
        if (!thread->joinable())
            continue;
        if (done) {
            thread->join();
        } else {
            thread->detach();
            all = false;
        }
    }
    return all;
}

const CRunHistory& CRecordWriter::History() const {
    return m_state->history;
}

void CRecordWriter::Submit(RunRecord record) {
    std::vector<RunRecord> records;
    records.push_back(std::move(record));
    Submit(std::move(records));
}

void CRecordWriter::Submit(std::vector<RunRecord> records) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (RunRecord& record : records)
        m_state->queue.push_back(std::move(record));
    m_state->changed.notify_all();
    if (m_state->writer.joinable())
        return;
    // The thread starts with the first record, and ends when the writer is closed.
    try {
        if (!m_state->closing) {
            m_state->writer = std::thread(WriteLoop, m_state);
            return;
        }
    } catch (const std::system_error&) {
    }
    {
        // No thread (none could be made, or the writer is closed): committed here, once, rather
        // than lost. The local file takes milliseconds; only a broken one sends it to the
        // shop's database from here.
        std::vector<RunRecord> batch(m_state->queue.begin(), m_state->queue.end());
        m_state->queue.clear();
        m_state->Collect(m_state->history.Record(batch));
        WantForward(m_state);
    }
}

void CRecordWriter::WantForward(const std::shared_ptr<State>& state) {
    if (!state->history.Forwards() || state->closing)
        return;
    state->forwardWanted = true;
    state->changed.notify_all();
    if (state->forwarder.joinable())
        return;
    try {
        state->forwarder = std::thread(ForwardLoop, state);
    } catch (const std::system_error&) {
        // The records wait in the local file for the next forward.
        state->forwardWanted = false;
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
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->Idle(); });
}

bool CRecordWriter::WaitForwarded(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, limit, [this] { return m_state->Forwarded(); });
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
        state->Collect(outcome);
        if (outcome.waiting)
            WantForward(state);
        state->changed.notify_all();
    }
}

void CRecordWriter::ForwardLoop(std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->forwardWanted || state->closing; });
        if (state->closing)
            break;
        state->forwardWanted = false;
        state->forwarding = true;
        lock.unlock();
        const CRunHistory::Outcome outcome = state->history.Forward();
        lock.lock();
        state->forwarding = false;
        state->Collect(outcome);
        state->changed.notify_all();
    }
    state->forwardWanted = false;
    state->changed.notify_all();
}
