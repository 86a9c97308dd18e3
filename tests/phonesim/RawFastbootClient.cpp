/*
 * Speaks fastboot's TCP framing over a blocking loopback socket, for bytes a test chooses itself.
 * The constructor connects, handshake must come before any frame, and then sendFrame and reply
 * take turns on top of sendRaw and readExact. Failures come back as false or an empty array, and
 * an m_fd of -1 marks a client that did not connect.
 */
#include "tests/phonesim/RawFastbootClient.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawFastbootClient::RawFastbootClient(quint16 port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RawFastbootClient::~RawFastbootClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawFastbootClient::sendRaw(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns
        // a closed peer into an error return, where SIGPIPE would end the test process.
        const ssize_t n =
            ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool RawFastbootClient::sendFrame(const QByteArray& payload) {
    QByteArray header(8, '\0');
    quint64 length = quint64(payload.size());
    // Filled from the last byte backwards: a payload of 17 bytes gives seven zero bytes and then
    // 0x11.
    for (int i = 7; i >= 0; --i, length >>= 8)
        header[i] = char(length & 0xFF);
    return sendRaw(header + payload);
}

bool RawFastbootClient::readExact(char* data, int size, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    int done = 0;
    while (done < size) {
        pollfd fd{m_fd, POLLIN, 0};
        // The time limit covers the whole read, so a peer that trickles single bytes cannot
        // stretch it.
        const int left = int(timeoutMs - timer.elapsed());
        if (left <= 0 || ::poll(&fd, 1, left) <= 0)
            return false;
        const ssize_t n = ::recv(m_fd, data + done, size_t(size - done), 0);
        if (n <= 0)
            return false;
        done += int(n);
    }
    return true;
}

bool RawFastbootClient::handshake() {
    char answer[4];
    return sendRaw("FB01") && readExact(answer, 4, 5000) && QByteArray(answer, 4) == "FB01";
}

QByteArray RawFastbootClient::reply(int timeoutMs) {
    unsigned char header[8];
    if (!readExact(reinterpret_cast<char*>(header), 8, timeoutMs))
        return {};
    quint64 length = 0;
    for (const unsigned char b : header)
        length = (length << 8) | b;
    if (length == 0 || length > 4096)
        return {};
    QByteArray payload(int(length), '\0');
    if (!readExact(payload.data(), int(length), timeoutMs))
        return {};
    return payload;
}

bool RawFastbootClient::closedByPeer(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    char scratch[256];
    for (;;) {
        pollfd fd{m_fd, POLLIN, 0};
        const int left = int(timeoutMs - timer.elapsed());
        if (left <= 0 || ::poll(&fd, 1, left) <= 0)
            return false;
        const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
        // A reset counts as closed too: TCP sends one when the peer closes with bytes still
        // unread.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}
