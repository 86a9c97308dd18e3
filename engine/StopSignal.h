#pragma once

#include <atomic>

// A one-way flag that says "the window is gone (or the console tool was interrupted)":
// once raised, no new tool is started and a running one is ended. Shared by the host
// that raises it and the runner and worker that obey it.
class StopSignal {
  public:
    void Request() { m_requested.store(true, std::memory_order_release); }
    bool IsRequested() const { return m_requested.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> m_requested{false};
};
