/*
 * Turns the names that runs are pinned by into lock names that stand for the phone itself, then
 * takes those locks through CRunLock. Take and Place fetch the client's listing through List and
 * hand it to NamesFor, which resolves a network name or matches a serial or usb: path against the
 * listing. Take makes one pass and reports the names that the listing did not show. Place is meant
 * for those names afterwards: it lists again and again until the phone appears, the stop is raised
 * or something fails.
 */
#include "engine/station/CPhoneLocks.h"

#include "engine/run/OperatorTexts.h"
#include "engine/tool/CFastbootRunner.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>

namespace {

QString Text(const char* pattern) {
    return QString::fromLatin1(pattern);
}

// Strips blanks and tabs at both ends only; those inside the text stay.
QByteArray Unpadded(QByteArray text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// HOST and PORT of a network name, as the client splits them: [v6]:PORT, HOST:PORT, HOST, or
// an IPv6 address without brackets (more than one ':') with no port.
bool SplitNetworkName(const QByteArray& name, QByteArray* host, int* port, QString* error) {
    // Both "tcp:" and "udp:" are four bytes long, so one cut serves either; the caller has already
    // checked the prefix.
    const QByteArray rest = name.mid(4);
    QByteArray portText;
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        // After the closing bracket only the end or a ':' may follow, so "[::1]5554" is refused.
        if (close < 0 || (close + 1 < rest.size() && rest.at(close + 1) != ':')) {
            *error = Text(OperatorTexts::PHONE_UNRESOLVED)
                         .arg(QString::fromLocal8Bit(name), QStringLiteral("not HOST:PORT"));
            return false;
        }
        *host = rest.mid(1, close - 1);
        // For "[::1]:5555" the bracket closes at 4 and the port starts at 6. For "[::1]" position
        // 6 is past the end, which gives an empty text and so the default port.
        portText = rest.mid(close + 2);
    } else if (rest.count(':') == 1) {
        const qsizetype colon = rest.indexOf(':');
        *host = rest.left(colon);
        portText = rest.mid(colon + 1);
    } else {
        *host = rest;
    }
    *port = CPhoneLocks::DEFAULT_NETWORK_PORT;
    // An empty port, as in "tcp:HOST:", keeps the default too.
    if (!portText.isEmpty()) {
        bool ok = false;
        const int value = portText.toInt(&ok);
        // toInt alone would also accept a sign or surrounding blanks, such as "+5554", so each
        // character must be a digit as well.
        const bool digits = std::all_of(portText.begin(), portText.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!ok || !digits || value < 1 || value > 65535) {
            *error = Text(OperatorTexts::PHONE_UNRESOLVED)
                         .arg(QString::fromLocal8Bit(name), QStringLiteral("no port number"));
            return false;
        }
        *port = value;
    }
    // Reached by "tcp:" and by "tcp::5554", where nothing stands before the colon.
    if (host->isEmpty()) {
        *error = Text(OperatorTexts::PHONE_UNRESOLVED)
                     .arg(QString::fromLocal8Bit(name), QStringLiteral("no host"));
        return false;
    }
    return true;
}

// The numeric addresses host resolves to, each once. The lookup runs on a thread of its own,
// left to end by itself when it takes longer than limit: getaddrinfo has no time-out, and a
// name server that does not answer would hold the run for good.
bool Resolve(const QByteArray& name, const QByteArray& host, std::chrono::milliseconds limit,
             QList<QByteArray>* addresses, QString* error) {
    // Shared by the lookup thread and the waiting caller. Each holds a shared_ptr to it, so a
    // lookup that ends after the caller gave up still writes to live memory.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int result = 0;
        QList<QByteArray> addresses;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        // The captures are copies because the thread may outlive this call and its arguments. The
        // constructor throws system_error when no thread can be started, hence the try.
        std::thread([lookup, host]() {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
            addrinfo* found = nullptr;
            const int result = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
            QList<QByteArray> addresses;
            // The list is walked only on success; after an error found has no meaning to rely on.
            for (addrinfo* entry = found; result == 0 && entry; entry = entry->ai_next) {
                char text[NI_MAXHOST] = {};
                // The numeric form is what lets two spellings of one host end in equal lock names.
                // An address that cannot be put into this form is left out.
                if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                                  NI_NUMERICHOST) == 0 &&
                    !addresses.contains(QByteArray(text)))
                    addresses.append(QByteArray(text));
            }
            if (found)
                ::freeaddrinfo(found);
            // The lock is taken only now, with the slow calls done, so the waiting caller can time
            // out while the lookup still runs.
            std::lock_guard<std::mutex> hold(lookup->mutex);
            lookup->result = result;
            lookup->addresses = addresses;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error& failure) {
        *error = Text(OperatorTexts::PHONE_UNRESOLVED)
                     .arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(failure.what()));
        return false;
    }
    std::unique_lock<std::mutex> hold(lookup->mutex);
    // The predicate covers a lookup that finished before the wait began, and wakeups without a
    // result. The limit is told in seconds: 3000 ms becomes 3.
    if (!lookup->done.wait_for(hold, limit, [&] { return lookup->finished; })) {
        *error = Text(OperatorTexts::PHONE_UNRESOLVED_IN_TIME)
                     .arg(QString::fromLocal8Bit(name))
                     .arg(double(limit.count()) / 1000.0);
        return false;
    }
    if (lookup->result != 0 || lookup->addresses.isEmpty()) {
        *error = Text(OperatorTexts::PHONE_UNRESOLVED)
                     .arg(QString::fromLocal8Bit(name),
                          QString::fromLocal8Bit(::gai_strerror(lookup->result)));
        return false;
    }
    *addresses = lookup->addresses;
    return true;
}

} // namespace

// The temporary runner serves only to work out the tool's path from toolDir.
CPhoneLocks::CPhoneLocks(QString toolDir, QString lockDir)
    : m_toolPath(CFastbootRunner(std::move(toolDir)).ToolPath()), m_lockDir(std::move(lockDir)) {}

bool CPhoneLocks::IsNetworkName(const QByteArray& name) {
    return name.startsWith("tcp:") || name.startsWith("udp:");
}

CPhoneLocks::Names CPhoneLocks::NamesFor(const QByteArray& name, const QList<ListedPhone>& listing,
                                         std::chrono::milliseconds resolveLimit) {
    // listed starts as true and stays so for network names, which keeps them out of Take's
    // unlisted.
    Names answer;
    if (IsNetworkName(name)) {
        QByteArray host;
        int port = 0;
        QList<QByteArray> addresses;
        if (!SplitNetworkName(name, &host, &port, &answer.error) ||
            !Resolve(name, host, resolveLimit, &addresses, &answer.error))
            return answer;
        // tcp: and udp: alike: one phone at one address and port, whichever transport reaches it.
        for (const QByteArray& address : addresses)
            answer.names.append("net:[" + address + "]:" + QByteArray::number(port));
        return answer;
    }
    const bool place = name.startsWith("usb:");
    // The listing pads serials with blanks and so loses a serial's own at its ends.
    const QByteArray wanted = place ? name : Unpadded(name);
    QList<const ListedPhone*> matches;
    int serialPlaces = 0; // of the serial at the path asked for
    for (const ListedPhone& phone : listing)
        if ((place ? phone.usbPath : phone.serial) == wanted)
            matches.append(&phone);
    // Returned before any name is appended, so an ambiguous name yields no lock names.
    if (matches.size() > 1) {
        answer.error = Text(OperatorTexts::PHONE_AMBIGUOUS).arg(QString::fromLocal8Bit(name));
        return answer;
    }
    // Must stay the first entry: Place drops it with mid(1).
    answer.names.append(name);
    answer.listed = !matches.isEmpty();
    if (!answer.listed)
        return answer;
    if (!place) {
        // The client may give no path; an empty text must not become a lock name.
        if (!matches.front()->usbPath.isEmpty())
            answer.names.append(matches.front()->usbPath);
        return answer;
    }
    // A serial listed at two places names neither phone (a run by it is refused), so a path's
    // run locks its serial only when the serial is its alone.
    const QByteArray serial = matches.front()->serial;
    // Adds 1 for each phone with this serial. An empty serial never counts, so the total stays 0
    // and no empty name is appended below.
    for (const ListedPhone& phone : listing)
        serialPlaces += !serial.isEmpty() && phone.serial == serial;
    if (serialPlaces == 1)
        answer.names.append(serial);
    return answer;
}

// On failure phones is left untouched and reason is filled. Parsing goes without slots, as the
// locks need only serials and paths.
bool CPhoneLocks::List(QList<ListedPhone>* phones, QString* reason, const StopSignal* stop) const {
    QByteArray output;
    const bool listed = CPhoneListing::Run(
        m_toolPath, [stop] { return stop && stop->IsRequested(); }, LISTING_TIMEOUT, &output,
        reason);
    if (listed)
        *phones = CPhoneListing::Parse(output);
    return listed;
}

CPhoneLocks::Taken CPhoneLocks::Take(const QList<QByteArray>& names) const {
    Taken taken;
    QList<ListedPhone> listing;
    // When true there is at least one name, so names.front() below exists.
    const bool needsListing = std::any_of(names.begin(), names.end(),
                                          [](const QByteArray& n) { return !IsNetworkName(n); });
    if (needsListing) {
        QString reason;
        if (!List(&listing, &reason, nullptr)) {
            taken.lock = CRunLock::Failed(Text(OperatorTexts::PHONE_NOT_LISTED)
                                              .arg(QString::fromLocal8Bit(names.front()), reason));
            return taken;
        }
    }
    QList<QByteArray> keys;
    for (const QByteArray& name : names) {
        // Each network name gets the full default limit, so several unanswered lookups add up
        // their waits.
        const Names found = NamesFor(name, listing);
        if (!found.error.isEmpty()) {
            taken.lock = CRunLock::Failed(found.error);
            // Without the locks no run may go on to Place, so a failed answer carries no unlisted
            // names.
            taken.unlisted.clear();
            return taken;
        }
        // Gathered for all names before anything is locked, so that one TakePhones call decides
        // over the whole set.
        keys += found.names;
        if (!found.listed)
            taken.unlisted.append(name);
    }
    taken.lock = CRunLock::TakePhones(keys, m_lockDir);
    if (!taken.lock.IsHeld())
        taken.unlisted.clear();
    return taken;
}

// Expects a name that Take reported as unlisted and has already locked by name.
CRunLock CPhoneLocks::Place(const QByteArray& name, const StopSignal& stop) const {
    for (;;) {
        if (stop.IsRequested())
            return CRunLock();
        QList<ListedPhone> listing;
        QString reason;
        if (!List(&listing, &reason, &stop)) {
            // A raised stop also ends the listing and makes it fail; that is answered as released,
            // not as Failed.
            if (stop.IsRequested())
                return CRunLock();
            return CRunLock::Failed(
                Text(OperatorTexts::PHONE_NOT_LISTED).arg(QString::fromLocal8Bit(name), reason));
        }
        const Names found = NamesFor(name, listing);
        if (!found.error.isEmpty())
            return CRunLock::Failed(found.error);
        // The first entry is the name itself, which Take has locked, so only what the listing
        // added is taken here.
        if (found.listed)
            return CRunLock::TakePhones(found.names.mid(1), m_lockDir);
        // Waits as the client would ("< waiting for SERIAL >"), a raised stop looked at often.
        for (auto waited = std::chrono::milliseconds(0); waited < LISTING_INTERVAL;
             waited += std::chrono::milliseconds(25)) {
            // With 250 ms between listings and steps of 25 ms, the stop is looked at ten times per
            // wait.
            if (stop.IsRequested())
                return CRunLock();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}
