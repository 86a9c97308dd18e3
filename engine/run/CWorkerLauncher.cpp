#include "engine/run/CWorkerLauncher.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#endif

struct CWorkerLauncher::JobState {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

namespace {

// Linux keeps a nice value per thread: "the process" is its main thread, from which later
// threads inherit, and each thread is addressed by its own id. Results are not examined.
void RaiseProcessPriority() {
#if defined(__unix__) || defined(__APPLE__)
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), CWorkerLauncher::PROCESS_NICE);
#endif
}

void RaiseCurrentThreadPriority() {
#if defined(__linux__)
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)),
                      CWorkerLauncher::WORKER_NICE);
#elif defined(__unix__) || defined(__APPLE__)
    (void)setpriority(PRIO_PROCESS, 0, CWorkerLauncher::WORKER_NICE);
#endif
}

} // namespace

CWorkerLauncher::CWorkerLauncher(ThreadFactory factory) : m_factory(std::move(factory)) {}

bool CWorkerLauncher::Start(std::function<int()> job) {
    if (!job)
        return false;
    auto state = std::make_shared<JobState>();
    std::function<void()> body = [state, job = std::move(job)]() mutable {
        RaiseCurrentThreadPriority();
        try {
            (void)job(); // nobody reads the result
        } catch (...) {
            // A job that escapes with an exception must not take the program with it.
        }
        // What the job holds goes before its end is told, so that a program ending right
        // after the wait never has this thread still destroying the run's objects.
        job = nullptr;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->ended.notify_all();
    };

    std::thread thread;
    try {
        thread = m_factory ? m_factory(std::move(body)) : std::thread(std::move(body));
    } catch (...) {
        // Normally std::system_error: the system would not give us a thread. Nothing runs.
        return false;
    }
    if (thread.joinable())
        thread.detach();
    m_last = std::move(state);
    RaiseProcessPriority();
    return true;
}

bool CWorkerLauncher::WaitForEnd(std::chrono::milliseconds limit) const {
    if (!m_last)
        return true;
    std::unique_lock<std::mutex> lock(m_last->mutex);
    return m_last->ended.wait_for(lock, limit, [this] { return m_last->finished; });
}
