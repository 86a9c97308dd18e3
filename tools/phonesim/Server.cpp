#include "tools/phonesim/Server.h"

#include "tools/phonesim/PhoneSimOptions.h"
#include "tools/phonesim/Session.h"
#include "tools/phonesim/StopSignals.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Server::Server(const PhoneSimOptions& options, PartitionStore& store)
    : m_options(options), m_store(store) {}

Server::~Server() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Server::listen(std::string& error) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(m_options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    if (::listen(m_fd, 16) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    return true;
}

void Server::serve() {
    while (!StopSignals::raised()) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {StopSignals::fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (StopSignals::raised())
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Session session(client, m_options, m_store, m_sink);
        if (!session.run())
            return;
    }
}
