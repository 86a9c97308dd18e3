/*
 * Runs one background thread that lists the phones, matches them to the slots and queues the
 * result as a signal to the owner's thread. m_mutex guards the stop flag and the slots, which
 * other threads set while Loop reads them; m_wake cuts the pause between listings short when Stop
 * is called.
 */
#include "engine/station/CPhonePoller.h"

#include "engine/tool/CFastbootRunner.h"

#include <QMetaObject>

CPhonePoller::CPhonePoller(QString toolDir, std::chrono::milliseconds interval, QObject* parent,
                           std::chrono::milliseconds listTimeout)
    : QObject(parent), m_toolPath(CFastbootRunner(std::move(toolDir)).ToolPath()),
      m_interval(interval), m_listTimeout(listTimeout) {}

CPhonePoller::~CPhonePoller() {
    // The thread uses the members, so it must have ended before they are destroyed.
    Stop();
}

void CPhonePoller::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stop's join makes the thread unjoinable again, so a stopped poller can be restarted.
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread(&CPhonePoller::Loop, this);
}

void CPhonePoller::Stop() {
    {
        // Released before the join: Loop takes this mutex to see the flag, and holding it would
        // block both threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CPhonePoller::SetSlots(CSlotTable slots) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots = std::move(slots);
}

bool CPhonePoller::ListOnce(const QString& toolDir, const CSlotTable& slots,
                            QList<ListedPhone>* phones, QString* reason,
                            std::chrono::milliseconds listTimeout) {
    QByteArray output;
    if (!RunListing(
            CFastbootRunner(toolDir).ToolPath(), listTimeout, [] { return false; }, &output,
            reason))
        return false;
    *phones = CPhoneListing::Parse(output, slots);
    return true;
}

bool CPhonePoller::Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

void CPhonePoller::Loop() {
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        QByteArray output;
        QString reason;
        const bool listed = RunListing(
            m_toolPath, m_listTimeout, [this] { return Stopping(); }, &output, &reason);
        // Comes before the result is used, so a listing cut off by Stop is not reported as failed.
        if (Stopping())
            return;
        // Delivered on the owner's thread; dropped with the poller if it is gone by then.
        if (listed) {
            CSlotTable slots;
            {
                // Copied so that parsing does not hold up SetSlots.
                std::lock_guard<std::mutex> lock(m_mutex);
                slots = m_slots;
            }
            const QList<ListedPhone> phones = CPhoneListing::Parse(output, slots);
            QMetaObject::invokeMethod(
                this, [this, phones] { Q_EMIT Listed(phones); }, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                this, [this, reason] { Q_EMIT ListingFailed(reason); }, Qt::QueuedConnection);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counted from the listing's start: at a 1000 ms interval, a listing of 300 ms is followed
        // by a 700 ms wait, one of 1200 ms by none.
        if (m_wake.wait_until(lock, started + m_interval, [this] { return m_stopping; }))
            return;
    }
}

bool CPhonePoller::RunListing(const QString& toolPath, std::chrono::milliseconds listTimeout,
                              const std::function<bool()>& stopping, QByteArray* output,
                              QString* reason) {
    return CPhoneListing::Run(toolPath, stopping, listTimeout, output, reason);
}
