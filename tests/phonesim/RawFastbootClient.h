#pragma once

#include <QByteArray>

// A bare TCP client for phonesim, to send what the real fastboot never would.
class RawFastbootClient {
  public:
    explicit RawFastbootClient(quint16 port); // connects to 127.0.0.1:port
    ~RawFastbootClient();
    RawFastbootClient(const RawFastbootClient&) = delete;
    RawFastbootClient& operator=(const RawFastbootClient&) = delete;

    bool isConnected() const { return m_fd >= 0; }
    bool sendRaw(const QByteArray& bytes);
    bool sendFrame(const QByteArray& payload); // 8-byte big-endian length, then payload
    bool handshake();                          // sends FB01, true when FB01 comes back
    // The next framed reply; empty when none came within timeoutMs or the connection closed.
    QByteArray reply(int timeoutMs = 5000);
    // True when phonesim closed the connection within timeoutMs (whatever it sent before).
    bool closedByPeer(int timeoutMs = 5000);

  private:
    bool readExact(char* data, int size, int timeoutMs);
    int m_fd = -1;
};
