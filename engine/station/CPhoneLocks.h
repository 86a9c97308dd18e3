#pragma once

#include "engine/run/CRunLock.h"
#include "engine/run/StopSignal.h"
#include "engine/station/CPhoneListing.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

// The run locks of pinned runs by the phone, not by the name that reaches it. A usb: path and
// a serial are matched through the client's listing: a serial the listing shows at one place
// locks that place too, a usb: path the serial listed there. A network name (tcp:HOST[:PORT],
// udp:HOST[:PORT]; the port is 5554 when none is given, as the client reads it) locks each
// address it resolves to with its port, so tcp:localhost:P and tcp:127.0.0.1:P meet. A serial
// or path the listing does not show yet is locked by name; its run calls Place before its first
// write. A serial listed at two places, a name that does not resolve (within RESOLVE_LIMIT) or a
// listing that cannot be had are Failed, with the reason.
class CPhoneLocks {
  public:
    static constexpr std::chrono::milliseconds RESOLVE_LIMIT{3000};
    static constexpr std::chrono::milliseconds LISTING_INTERVAL{250};
    static constexpr std::chrono::milliseconds LISTING_TIMEOUT{5000};
    static constexpr int DEFAULT_NETWORK_PORT = 5554;

    // toolDir as for CFastbootRunner; lockDir as for CRunLock.
    explicit CPhoneLocks(QString toolDir = QString(), QString lockDir = CRunLock::DefaultDir());

    struct Taken {
        CRunLock lock;
        QList<QByteArray> unlisted; // names the listing did not show: Place each before a write
    };
    // The locks of every phone of names, all or nothing. The listing is run only when a name
    // needs it.
    Taken Take(const QList<QByteArray>& names) const;
    // Waits, listing every LISTING_INTERVAL, until the listing shows name, then locks what it
    // shows for it (the place of a serial, the serial at a path). Released when stop was raised
    // first; Busy, Failed as for Take.
    CRunLock Place(const QByteArray& name, const StopSignal& stop) const;

    // The lock names for name: error set (and no names) when the name cannot be told apart or
    // resolved; listed false when the listing had to show it and did not.
    struct Names {
        QList<QByteArray> names;
        bool listed = true;
        QString error;
    };
    static Names NamesFor(const QByteArray& name, const QList<ListedPhone>& listing,
                          std::chrono::milliseconds resolveLimit = RESOLVE_LIMIT);
    // Whether the client reads name as a network phone (tcp: or udp:).
    static bool IsNetworkName(const QByteArray& name);

  private:
    bool List(QList<ListedPhone>* phones, QString* reason, const StopSignal* stop) const;

    QString m_toolPath;
    QString m_lockDir;
};
