#pragma once

#include <QMetaObject>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// Runs reads on a thread of its own, so that a window never waits for a record store (a shop's
// server that is away costs its connect time-out there, not here). Only the newest request is
// answered: one still waiting when another comes is dropped, and the answer of one already being
// read is thrown away. Answers reach the receiver on its own thread, never after this is gone.
template <typename Request, typename Result> class CNewestRead {
  public:
    using Read = std::function<Result(const Request&)>;                // on the reading thread
    using Answer = std::function<void(const Request&, const Result&)>; // receiver's thread

    CNewestRead(Read read, QObject* receiver, Answer answer)
        : m_state(std::make_shared<State>(std::move(read), receiver, std::move(answer))) {}
    // Returns at once; a read still going ends on its own, unheard.
    ~CNewestRead() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->receiver = nullptr;
        m_state->closing = true;
        m_state->pending.reset();
        m_state->changed.notify_all();
    }
    CNewestRead(const CNewestRead&) = delete;
    CNewestRead& operator=(const CNewestRead&) = delete;

    // Asks for request, in place of any not answered yet. False (with nothing to come) when no
    // thread could be made.
    bool Ask(const Request& request) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->pending = request;
        ++m_state->newest;
        m_state->changed.notify_all();
        if (m_state->threadRunning)
            return true;
        // The thread starts with the first request, and ends with this object.
        try {
            std::thread(ReadLoop, m_state).detach();
            m_state->threadRunning = true;
            return true;
        } catch (const std::system_error&) {
            m_state->pending.reset();
            return false;
        }
    }

  private:
    // Shared with the thread, so that it outlives an object left behind.
    struct State {
        State(Read r, QObject* rec, Answer a)
            : read(std::move(r)), receiver(rec), answer(std::move(a)) {}
        const Read read;
        std::mutex mutex;
        std::condition_variable changed;
        QObject* receiver;   // null once the object is gone
        const Answer answer; // receiver's thread only
        std::optional<Request> pending;
        quint64 newest = 0; // the number of the newest request
        bool closing = false;
        bool threadRunning = false;
    };

    static void ReadLoop(std::shared_ptr<State> state) {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->changed.wait(lock, [&] { return state->pending || state->closing; });
            if (state->closing)
                break;
            const Request request = *state->pending;
            const quint64 number = state->newest;
            state->pending.reset();
            lock.unlock();
            Result result = state->read(request);
            lock.lock();
            // Posted while the object lives (it cannot go while this holds the lock); run on the
            // receiver's thread only if no newer request came meanwhile.
            if (state->receiver && number == state->newest) {
                QMetaObject::invokeMethod(
                    state->receiver,
                    [state, number, request, result = std::move(result)] {
                        {
                            std::lock_guard<std::mutex> guard(state->mutex);
                            if (!state->receiver || number != state->newest)
                                return;
                        }
                        state->answer(request, result);
                    },
                    Qt::QueuedConnection);
            }
        }
        state->threadRunning = false;
    }

    std::shared_ptr<State> m_state;
};
