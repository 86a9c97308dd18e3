/*
 * Moves bytes over one non-blocking socket while staying responsive to a stop signal. Reads and
 * writes try the socket first and call waitFor only when it would block; waitFor polls the socket
 * together with the stop descriptor, so either one wakes it. readHeader and readExact build on
 * readSome, send builds on writeAll, and a Status other than Ok is passed up unchanged.
 */
#include "tools/phonesim/FrameChannel.h"

#include "tools/phonesim/StopSignals.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

FrameChannel::FrameChannel(int fd) : m_fd(fd) {
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

FrameChannel::~FrameChannel() {
    ::close(m_fd);
}

FrameChannel::Status FrameChannel::waitFor(short events) {
    for (;;) {
        if (StopSignals::raised())
            return Status::Stopped;
        pollfd fds[2] = {{m_fd, events, 0}, {StopSignals::fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR)
            return Status::Closed;
        // Tested ahead of the socket, so a stop wins when both are ready.
        if (StopSignals::raised())
            return Status::Stopped;
        if (n > 0 && fds[0].revents)
            return Status::Ok; // readable, writable, or an error the next call will report
    }
}

// size must be above 0: a recv of zero bytes returns 0, which is taken here for a closed
// connection.
FrameChannel::Status FrameChannel::readSome(void* data, size_t size, size_t& got) {
    got = 0;
    for (;;) {
        if (StopSignals::raised())
            return Status::Stopped;
        const ssize_t n = ::recv(m_fd, data, size, 0);
        if (n > 0) {
            got = size_t(n);
            return Status::Ok;
        }
        if (n == 0)
            return Status::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Status::Closed;
        const Status s = waitFor(POLLIN);
        if (s != Status::Ok)
            return s;
    }
}

// On Closed or Stopped, data may be partly filled, and the caller is not told how far.
FrameChannel::Status FrameChannel::readExact(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        size_t got = 0;
        const Status s = readSome(p, size, got);
        if (s != Status::Ok)
            return s;
        p += got;
        size -= got;
    }
    return Status::Ok;
}

FrameChannel::Status FrameChannel::readHeader(uint64_t& length) {
    unsigned char h[8];
    const Status s = readExact(h, sizeof h);
    if (s != Status::Ok)
        return s;
    length = 0;
    // The most significant byte comes first: six zero bytes, then 1 and 2, give 1 * 256 + 2 = 258.
    for (const unsigned char b : h)
        length = (length << 8) | b;
    return Status::Ok;
}

FrameChannel::Status FrameChannel::writeAll(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // which would end the process by default.
        const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Status s = waitFor(POLLOUT);
            if (s != Status::Ok)
                return s;
            continue;
        }
        return Status::Closed;
    }
    return Status::Ok;
}

FrameChannel::Status FrameChannel::send(const std::string& message) {
    // The client reads a reply into 256 bytes; a longer one would spill into the next read.
    const std::string body = message.substr(0, 256);
    std::string frame(8, '\0');
    uint64_t length = body.size();
    // Filled from the last byte backwards: for "OKAY", frame[7] becomes 4 and the other seven stay
    // 0.
    for (int i = 7; i >= 0; --i, length >>= 8)
        frame[size_t(i)] = char(length & 0xFF);
    frame += body;
    return writeAll(frame.data(), frame.size());
}

FrameChannel::Status FrameChannel::pause(std::chrono::microseconds timeout) {
    if (StopSignals::raised())
        return Status::Stopped;
    pollfd fd{StopSignals::fd(), POLLIN, 0};
    // Rounded up to whole milliseconds: 1500 microseconds wait 2 ms, and 1 microsecond waits 1 ms
    // rather than not at all.
    const int ms = int((timeout.count() + 999) / 1000);
    ::poll(&fd, 1, ms);
    return StopSignals::raised() ? Status::Stopped : Status::Ok;
}
