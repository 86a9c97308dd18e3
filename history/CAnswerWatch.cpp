#include "history/CAnswerWatch.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Polls fd for events until deadline; false when the time ran out or poll failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd wanted{fd, events, 0};
        const int ready = ::poll(&wanted, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Whether the server at address answers the first request of a session within the bound: the
// request for GSSAPI encryption, answered by one byte before any login (a server without it says
// no and takes the closed connection quietly; SSL's request would make a server with SSL log a
// broken handshake each time). A server that refuses the
// connection, or closes it, has answered too: it is not frozen, and the read's own connection
// tells what happened to it.
bool Answers(const sockaddr_storage& address, socklen_t length) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(CAnswerWatch::ANSWER_WITHIN_MS);
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // no way to ask: no grounds to give up
    bool answered = true;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return true;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (!WaitFor(fd, POLLOUT, deadline)) {
            ::close(fd);
            return false;
        }
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            ::close(fd);
            return true;
        }
    }
    const uint32_t request[2] = {htonl(8), htonl(80877104)};
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request)) {
        answered = WaitFor(fd, POLLIN, deadline);
    }
    ::close(fd);
    return answered;
}

} // namespace

QString CAnswerWatch::Reason() {
    return QStringLiteral("the server stopped answering (no sign of life within %1 s), and the "
                          "connection was closed")
        .arg(ANSWER_WITHIN_MS / 1000);
}

bool CAnswerWatch::Run(const QSqlDatabase& db, const std::function<void()>& read) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the handle by libpq's struct (PGconn is its typedef).
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_conn*") != 0 &&
                              qstrcmp(handle.typeName(), "PGconn*") != 0)) {
        read();
        return true;
    }
    PGconn* connection = *static_cast<PGconn* const*>(handle.constData());
    const int socket = connection ? PQsocket(connection) : -1;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socket < 0 || ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        read();
        return true;
    }
    // A descriptor of the watch's own: the socket cannot be closed and its number reused by
    // another file while the watch may still shut it down.
    const int watched = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) {
        read();
        return true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool closed = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (changed.wait_for(lock, std::chrono::milliseconds(PROBE_EVERY_MS),
                                 [&] { return done; }))
                break;
            lock.unlock();
            const bool answers = Answers(address, length);
            lock.lock();
            if (!answers && !done) {
                // The read waits in the client library for an answer that will never come:
                // the connection ends here, and the read with it.
                ::shutdown(watched, SHUT_RDWR);
                closed = true;
                break;
            }
        }
    });
    read();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    watch.join();
    ::close(watched);
    return !closed;
}
