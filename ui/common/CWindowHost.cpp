#include "ui/common/CWindowHost.h"

#include "engine/run/PhoneFacts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>

#include <future>

CWindowHost::CWindowHost(QObject& context, UpgradeHost& target, std::shared_ptr<StopSignal> stop)
    : m_context(&context), m_target(&target), m_stop(std::move(stop)) {}

CWindowHost::~CWindowHost() = default;

void CWindowHost::Close() {
    QObject* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            m_stop->Request();
        context = m_context;
        m_context = nullptr;
        m_target = nullptr;
    }
    // Dropping a queued call destroys its promise unfulfilled, which releases the worker.
    if (context)
        QCoreApplication::removePostedEvents(context, QEvent::MetaCall);
}

bool CWindowHost::IsClosed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context == nullptr;
}

bool CWindowHost::Call(std::function<void(UpgradeHost&)> op) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        // Posting under the lock: Close() cannot slip in between the check and the post, so
        // every posted call is either run or dropped by Close().
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_context)
            return false;
        m_hasPendingText = false; // overtaken: it belongs to what came before this call
        const bool posted = QMetaObject::invokeMethod(
            m_context,
            [this, op = std::move(op), done]() {
                UpgradeHost* target = nullptr;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    target = m_target;
                }
                // The window's thread is the only one that clears m_target, and does so
                // only in Close(), so target stays valid while op runs here.
                if (target)
                    op(*target);
                done->set_value();
            },
            Qt::QueuedConnection);
        if (!posted)
            return false;
        done.reset();
    }
    try {
        finished.get();
        return true;
    } catch (const std::future_error&) {
        return false; // dropped by Close(): the window is gone
    }
}

bool CWindowHost::Post(std::function<void(UpgradeHost&)> op) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_context)
        return false;
    m_hasPendingText = false;
    return QMetaObject::invokeMethod(
        m_context,
        [this, op = std::move(op)]() {
            UpgradeHost* target = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                target = m_target;
            }
            if (target)
                op(*target);
        },
        Qt::QueuedConnection);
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
    m_textScheduled = QMetaObject::invokeMethod(
        m_context, [this] { DeliverText(); }, Qt::QueuedConnection);
}

bool CWindowHost::AppendLog(const char* text) {
    if (!text)
        return false;
    bool appended = false;
    Call([text, &appended](UpgradeHost& host) { appended = host.AppendLog(text); });
    return appended;
}

void CWindowHost::ClearLogAndStatus() {
    Call([](UpgradeHost& host) { host.ClearLogAndStatus(); });
}

void CWindowHost::ShowPass() {
    Call([](UpgradeHost& host) { host.ShowPass(); });
}

void CWindowHost::ShowFail() {
    Call([](UpgradeHost& host) { host.ShowFail(); });
}

void CWindowHost::EnableUpgrade(bool enable) {
    Call([enable](UpgradeHost& host) { host.EnableUpgrade(enable); });
}

void CWindowHost::EnableStop() {
    Call([](UpgradeHost& host) { host.EnableStop(); });
}

void CWindowHost::PromptBootloader() {
    Call([](UpgradeHost& host) { host.PromptBootloader(); });
}
