#include "ui/common/CWindowHost.h"

#include "engine/run/PhoneFacts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <future>
#include <utility>

CWindowHost::CWindowHost(QObject& context, UpgradeHost& target, std::shared_ptr<StopSignal> stop)
    : m_context(&context), m_target(&target), m_stop(std::move(stop)) {
    // Made and connected here, on the window's thread: the worker only starts it, by name, so
    // nothing the worker wrote reaches the window's thread but through m_calls under m_mutex.
    m_wake = new QTimer(&context);
    m_wake->setSingleShot(true);
    m_wake->setInterval(0);
    QObject::connect(m_wake, &QTimer::timeout, m_wake, [this] { RunQueued(); });
}

CWindowHost::~CWindowHost() = default;

void CWindowHost::Close() {
    QTimer* wake = nullptr;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            m_stop->Request();
        m_context = nullptr;
        m_target = nullptr;
        wake = std::exchange(m_wake, nullptr);
        dropped.swap(m_calls);
    }
    // Dropping a queued call destroys its promise unfulfilled, which releases the worker.
    dropped.clear();
    if (wake) {
        // Close may run inside a queued call, that is inside the timer's own signal: it is cut
        // off from this gate now and goes once the window's loop is back.
        QObject::disconnect(wake, nullptr, nullptr, nullptr);
        wake->stop();
        wake->deleteLater();
    }
}

bool CWindowHost::Enqueue(std::function<void()> call) {
    // Under m_mutex (the caller holds it). The worker hands over the call through m_calls
    // under the lock, and the window's thread takes it out under the same lock: a queued
    // functor of Qt's would carry what the worker wrote past every lock the thread checker
    // can see.
    if (!m_context || !m_wake)
        return false;
    m_calls.push_back(std::move(call));
    if (m_calls.size() == 1)
        return QMetaObject::invokeMethod(m_wake, "start", Qt::QueuedConnection);
    return true;
}

void CWindowHost::RunQueued() {
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
    }
}

bool CWindowHost::IsClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context == nullptr;
}

bool CWindowHost::Call(std::function<bool(UpgradeHost&)> op) {
    // What the window's thread writes for the worker goes into this shared state only, never
    // into the worker's own frames: the worker's stack is reused after it starts a tool, where
    // the thread checker no longer sees the order of what it did before.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> finished = done->get_future();
    {
        // Posting under the lock: Close() cannot slip in between the check and the post, so
        // every posted call is either run or dropped by Close().
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_context)
            return false;
        m_hasPendingText = false; // overtaken: it belongs to what came before this call
        const bool posted = Enqueue([this, op = std::move(op), done]() {
            UpgradeHost* target = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                target = m_target;
            }
            // The window's thread is the only one that clears m_target, and does so only in
            // Close(), so target stays valid while op runs here.
            done->set_value(target && op(*target));
        });
        if (!posted)
            return false;
        done.reset();
    }
    bool result = false;
    try {
        result = finished.get();
    } catch (const std::future_error&) {
        result = false; // dropped by Close(): the window is gone
    }
    // Handed back under the lock the window's thread takes next: what the wait wrote here is
    // ordered before whatever the window's thread does after it.
    std::lock_guard<std::mutex> lock(m_mutex);
    return result;
}

bool CWindowHost::Post(std::function<void(UpgradeHost&)> op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_context)
        return false;
    m_hasPendingText = false;
    return Enqueue([this, op = std::move(op)]() {
        UpgradeHost* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            target = m_target;
        }
        if (target)
            op(*target);
    });
}

void CWindowHost::DeliverText() {
    QByteArray text;
    UpgradeHost* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_context || !m_target)
            return;
        const auto now = std::chrono::steady_clock::now();
        const auto wait = m_lastTextShown + TEXT_INTERVAL - now;
        if (m_hasPendingText && wait > std::chrono::steady_clock::duration::zero()) {
            // A time-based limit: a fast event loop would otherwise drain every post at once.
            // The timer belongs to the context, so it dies with the window.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
            QTimer::singleShot(ms, m_context, [this] { DeliverText(); });
            return;
        }
        m_textScheduled = false;
        if (!m_hasPendingText)
            return;
        m_hasPendingText = false;
        text.swap(m_pendingText);
        m_lastTextShown = now;
        target = m_target;
    }
    target->ToolText(text.constData());
}

void CWindowHost::RowStarted(int index) {
    Post([index](UpgradeHost& host) { host.RowStarted(index); });
}

void CWindowHost::RowConfirmed(int index) {
    Post([index](UpgradeHost& host) { host.RowConfirmed(index); });
}

void CWindowHost::CheckProgress(qint64 done, qint64 total) {
    Post([done, total](UpgradeHost& host) { host.CheckProgress(done, total); });
}

void CWindowHost::PhoneAnswered(const PhoneFacts& facts) {
    Post([facts](UpgradeHost& host) { host.PhoneAnswered(facts); });
}

void CWindowHost::RunRefused(const char* reason) {
    if (!reason)
        return;
    Post([text = QByteArray(reason)](UpgradeHost& host) { host.RunRefused(text.constData()); });
}

void CWindowHost::ToolText(const char* line) {
    if (!line)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_context)
        return;
    m_pendingText = QByteArray(line);
    m_hasPendingText = true;
    if (m_textScheduled)
        return;
    m_textScheduled = Enqueue([this] { DeliverText(); });
}

bool CWindowHost::AppendLog(const char* text) {
    if (!text)
        return false;
    // A copy: the worker's buffer is its own, written again before and after each tool start.
    return Call(
        [line = QByteArray(text)](UpgradeHost& host) { return host.AppendLog(line.constData()); });
}

void CWindowHost::ClearLogAndStatus() {
    Call([](UpgradeHost& host) {
        host.ClearLogAndStatus();
        return true;
    });
}

void CWindowHost::ShowPass() {
    Call([](UpgradeHost& host) {
        host.ShowPass();
        return true;
    });
}

void CWindowHost::ShowFail() {
    Call([](UpgradeHost& host) {
        host.ShowFail();
        return true;
    });
}

void CWindowHost::EnableUpgrade(bool enable) {
    Call([enable](UpgradeHost& host) {
        host.EnableUpgrade(enable);
        return true;
    });
}

void CWindowHost::EnableStop() {
    Call([](UpgradeHost& host) {
        host.EnableStop();
        return true;
    });
}

void CWindowHost::PromptBootloader() {
    Call([](UpgradeHost& host) {
        host.PromptBootloader();
        return true;
    });
}
