#pragma once

#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"

#include <QByteArray>
#include <QObject>

class QTimer;

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The window as the worker sees it. The worker holds this gate (by shared_ptr), never the
// window: each operation is posted to the window's thread, carried out there by the window's
// own host operations, and waited for. Once the window closes the gate, the run's stop signal
// is raised and every operation does nothing, also one the worker is already waiting in.
// Only the worker calls the operations; calling them on the window's thread would deadlock.
// The notifications are posted without waiting, in order with the operations. Tool lines are
// merged: at most one waits to be shown (the newest), at most one is shown per TEXT_INTERVAL,
// and one that a later operation or notification overtook is dropped, so a tool that prints
// megabytes cannot flood the window and a row's line never shows after the next row began.
class CWindowHost : public UpgradeHost {
  public:
    // target carries out the operations on context's thread; both belong to the window and
    // must stay alive until Close() has run on that thread.
    CWindowHost(QObject& context, UpgradeHost& target, std::shared_ptr<StopSignal> stop);
    ~CWindowHost() override;

    CWindowHost(const CWindowHost&) = delete;
    CWindowHost& operator=(const CWindowHost&) = delete;

    // Window's thread: raises the stop signal, detaches the window and drops the operations
    // still queued, so that a waiting worker returns at once. Safe to call more than once.
    void Close();
    bool IsClosed() const;

    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override;
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool enable) override;
    void EnableStop() override;
    void PromptBootloader() override;

    void RowStarted(int index) override;
    void RowConfirmed(int index) override;
    void ToolText(const char* line) override;
    void CheckProgress(qint64 done, qint64 total) override;
    void PhoneAnswered(const PhoneFacts& facts) override;
    void RunRefused(const char* reason) override;

    static constexpr std::chrono::milliseconds TEXT_INTERVAL{50};

  private:
    // Runs op on the window's thread and waits for it; op's answer, or false when the window
    // was gone or went away before op ran.
    bool Call(std::function<bool(UpgradeHost&)> op);
    // Posts op to the window's thread without waiting; false when the window is gone.
    bool Post(std::function<void(UpgradeHost&)> op);
    // Window's thread: shows the waiting tool line, or waits out the rest of TEXT_INTERVAL.
    void DeliverText();
    // Under m_mutex: queues call for the window's thread, in order; false once closed.
    bool Enqueue(std::function<void()> call);
    // Window's thread: runs the queued calls in order.
    void RunQueued();

    mutable std::mutex m_mutex;
    QObject* m_context; // null once closed
    QTimer* m_wake;     // the window's, started to run m_calls there; null once closed
    std::deque<std::function<void()>> m_calls; // under m_mutex
    UpgradeHost* m_target;                     // null once closed
    std::shared_ptr<StopSignal> m_stop;
    // Under m_mutex: the newest tool line not yet shown, and whether a delivery is on its way.
    QByteArray m_pendingText;
    bool m_hasPendingText = false;
    bool m_textScheduled = false;
    std::chrono::steady_clock::time_point m_lastTextShown{};
};
