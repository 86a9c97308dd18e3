/*
 * Accepts connections on the loopback address one at a time and runs a Session on each, all
 * sharing one phone state, store and sink. listen() must succeed before serve(). When a session
 * ends in a restart, leave() runs first, then the session confirms and closes, then comeBack()
 * waits out the pause and listens again. If the phone stays away, the port is held meanwhile by a
 * bound socket that doesn't listen, so connections are refused but the number isn't lost.
 */
#include "tools/phonesim/Server.h"

#include "tools/phonesim/FrameChannel.h"
#include "tools/phonesim/PartitionStore.h"
#include "tools/phonesim/PhoneSimOptions.h"
#include "tools/phonesim/Session.h"
#include "tools/phonesim/StopSignals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket bound to 127.0.0.1:port (0: a free one), not yet listening; -1 with errno set.
int boundSocket(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets the bind succeed although earlier connections on this port linger after closing.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // close() may overwrite errno, which callers read for the reason bind failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

Server::Server(const PhoneSimOptions& options, PartitionStore& store)
    : m_options(options), m_phone(options), m_store(store) {}

Server::~Server() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Server::listen(std::string& error) {
    m_fd = boundSocket(m_options.port);
    if (m_fd < 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    // On failure m_fd stays open, and the destructor closes it.
    if (::listen(m_fd, 16) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    // With port 0 the system picks the number, so it is read back. holdPort() relies on m_port, as
    // binding to 0 again could give another port.
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return true;
}

// Closing the listener comes first, since the port can't be bound anew while it listens. False is
// returned only on a stop signal.
bool Server::holdPort() {
    ::close(m_fd);
    m_fd = -1;
    // Taken again at once; should another socket have got the port in between, it is retried
    // until free, as the phone's address is what a test reaches it by.
    for (bool noted = false;; noted = true) {
        m_fd = boundSocket(m_port);
        if (m_fd >= 0)
            return true;
        // Journaled once per wait, not at every retry 10 ms apart.
        if (!noted)
            m_store.journal(std::string("# cannot take the port back yet: ") +
                            std::strerror(errno));
        if (FrameChannel::pause(std::chrono::milliseconds(10)) == FrameChannel::Status::Stopped)
            return false;
    }
}

bool Server::staysAway() const {
    return m_options.rebootPauseSeconds > 0 || m_options.noReturn;
}

bool Server::leave() {
    // Without a pause the listener stays: the phone is back before anyone could ask for it.
    return !staysAway() || holdPort();
}

bool Server::comeBack() {
    if (!staysAway())
        return true;
    // Tested before the pause, so noReturn wins when both are set. The port stays bound and
    // refusing until a stop signal ends the wait.
    if (m_options.noReturn) {
        m_store.journal("# gone: never answers again");
        while (FrameChannel::pause(std::chrono::hours(1)) != FrameChannel::Status::Stopped) {
        }
        return false;
    }
    const double pause = m_options.rebootPauseSeconds;
    char note[64];
    std::snprintf(note, sizeof note, "# away for %g s", pause);
    m_store.journal(note);
    const auto away =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(pause));
    if (FrameChannel::pause(away) == FrameChannel::Status::Stopped)
        return false;
    // The socket from holdPort() becomes the listener again. A failure here also returns false,
    // which ends serve().
    if (::listen(m_fd, 16) != 0) {
        std::fprintf(stderr, "phonesim: listen: %s\n", std::strerror(errno));
        return false;
    }
    m_store.journal(std::string("# back in ") + PhoneState::modeName(m_phone.mode()));
    return true;
}

// Further clients wait in the listen queue while a session runs. The descriptors are set up anew
// on each pass because a reboot may have replaced m_fd.
void Server::serve() {
    while (!StopSignals::raised()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {StopSignals::fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Asked again after the wait, so a stop signal wins over a client that arrived with it.
        if (StopSignals::raised())
            return;
        // Also covers a poll cut short by a signal: revents is still zero then, and the loop
        // starts over.
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Sends small replies at once instead of letting TCP hold them back to be merged.
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A reboot binds the port anew while this connection still holds it.
        ::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        bool restarting = false;
        {
            Session session(client, m_options, m_phone, m_store, m_sink);
            const Session::End end = session.run();
            restarting = end == Session::End::Restarting;
            // The order matters: leave() comes before confirmRestart(), so a phone that stays away
            // already refuses connections when the restart is confirmed. If leave() fails, nothing
            // is confirmed.
            if (end == Session::End::Stopped ||
                (restarting && (!leave() || !session.confirmRestart())))
                return;
        } // the connection closes with its session
        // Runs after the session's block, so the old connection is closed before the pause begins.
        if (restarting && !comeBack())
            return;
    }
}
