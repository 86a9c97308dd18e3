#pragma once

#include <atomic>
#include <memory>

// A one-way flag that says "the window is gone (or the console tool was interrupted)":
// once raised, no new tool is started and a running one is ended. Shared by the host
// that raises it and the runner and worker that obey it. A signal made under another also
// counts as raised once that one is, so one interrupt reaches every phone's run at once.
class StopSignal {
  public:
    StopSignal() = default;
    explicit StopSignal(std::shared_ptr<const StopSignal> also) : m_also(std::move(also)) {}

    void Request() { m_requested.store(true, std::memory_order_release); }
    bool IsRequested() const {
        return m_requested.load(std::memory_order_acquire) || (m_also && m_also->IsRequested());
    }

  private:
    std::atomic<bool> m_requested{false};
    const std::shared_ptr<const StopSignal> m_also;
};
