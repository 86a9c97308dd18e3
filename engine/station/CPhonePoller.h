#pragma once

#include "engine/station/CPhoneListing.h"
#include "engine/station/CSlotTable.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Lists the phones about once a second: runs the client's `fastboot devices -l` on a thread
// of its own, never the owner's, and hands each listing to the owner's thread. The client
// sees only USB phones; network phones are the operator's to add.
class CPhonePoller : public QObject {
    Q_OBJECT

  public:
    // toolDir as for CFastbootRunner (empty: cmd/ beside the executable). interval is the
    // time from the start of one listing to the start of the next; a listing that has not
    // ended after listTimeout is ended and reported as failed.
    explicit CPhonePoller(QString toolDir = QString(),
                          std::chrono::milliseconds interval = std::chrono::seconds(1),
                          QObject* parent = nullptr,
                          std::chrono::milliseconds listTimeout = std::chrono::seconds(5));
    // Stops: a running listing is ended, and no signal comes after this.
    ~CPhonePoller() override;

    QString ToolPath() const { return m_toolPath; }
    // The first listing starts at once. Starting a started poller does nothing.
    void Start();
    // Returns once no listing runs; a signal already on its way is still delivered.
    void Stop();
    // The slots the next listings are matched to (see CPhoneListing::Parse). Any thread.
    void SetSlots(CSlotTable slots);

    // One listing now, on the calling thread: true with the phones, or false with the reason.
    static bool ListOnce(const QString& toolDir, const CSlotTable& slots,
                         QList<ListedPhone>* phones, QString* reason,
                         std::chrono::milliseconds listTimeout = std::chrono::seconds(5));

  Q_SIGNALS:
    // Every listing, in the client's order, on the owner's thread.
    void Listed(const QList<ListedPhone>& phones);
    // The client could not be started, crashed or did not end in time.
    void ListingFailed(const QString& reason);

  private:
    void Loop();
    // One listing: true with the client's standard output, or false with the reason; stopping
    // is asked between waits and ends the client when it says so.
    static bool RunListing(const QString& toolPath, std::chrono::milliseconds listTimeout,
                           const std::function<bool()>& stopping, QByteArray* output,
                           QString* reason);
    bool Stopping();

    const QString m_toolPath;
    const std::chrono::milliseconds m_interval;
    const std::chrono::milliseconds m_listTimeout;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    CSlotTable m_slots; // under m_mutex
    std::thread m_thread;
};
