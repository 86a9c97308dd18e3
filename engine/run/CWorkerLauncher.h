#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Starts one flash run on a thread of its own. Nobody joins that thread: the caller goes
// back to its loop at once, and only the program's end waits (bounded) for the last job.
class CWorkerLauncher {
  public:
    // Makes the thread that runs the body; a test hands in one that throws to play a
    // system that cannot create threads.
    using ThreadFactory = std::function<std::thread(std::function<void()>)>;

    explicit CWorkerLauncher(ThreadFactory factory = {}); // empty: plain std::thread

    // Runs job on a new, detached thread, giving the process and that thread a negative nice
    // value (failures ignored; the scheduling policy is never changed). False when no thread
    // could be created (std::system_error from the factory): then nothing runs.
    bool Start(std::function<int()> job);

    // For the program's end: waits up to limit for the job last started to finish; true if it
    // did, or if no job was ever started.
    bool WaitForEnd(std::chrono::milliseconds limit) const;

    // Nice values standing for a high-priority process and a time-critical worker thread.
    static constexpr int PROCESS_NICE = -10;
    static constexpr int WORKER_NICE = -15;

  private:
    struct JobState; // held by the running thread too, so it outlives a launcher left behind

    ThreadFactory m_factory;
    std::shared_ptr<JobState> m_last;
};
