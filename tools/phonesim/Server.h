#pragma once

#include "tools/phonesim/DownloadSink.h"
#include "tools/phonesim/PhoneState.h"

#include <cstdint>
#include <string>

struct PhoneSimOptions;
class PartitionStore;

// The listening socket on 127.0.0.1: serves one connection after another until a stop signal,
// and plays the phone's reboots on it.
class Server {
  public:
    Server(const PhoneSimOptions& options, PartitionStore& store);
    ~Server();
    // Binds and listens; on failure returns false and sets error.
    bool listen(std::string& error);
    uint16_t port() const { return m_port; }
    // Returns once SIGTERM or SIGINT has come.
    void serve();

  private:
    // A reboot: the phone leaves (its port refusing connections, though still held, when it
    // stays away), then comes back after the pause, never with --no-return. Each is false when
    // a stop signal came meanwhile.
    bool leave();
    bool comeBack();
    bool holdPort(); // a socket bound to the port but not listening in place of the listener
    bool staysAway() const;

    const PhoneSimOptions& m_options;
    PhoneState m_phone;
    PartitionStore& m_store;
    DownloadSink m_sink; // one buffer pool for every connection
    int m_fd = -1;
    uint16_t m_port = 0;
};
