#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// One client connection on fastboot's TCP transport: after the handshake every message either
// way is an 8-byte big-endian length and that many bytes. Every wait also ends on a stop signal.
class FrameChannel {
  public:
    enum class Status { Ok, Closed, Stopped };

    explicit FrameChannel(int fd); // takes ownership; makes the socket non-blocking
    ~FrameChannel();
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    Status readExact(void* data, size_t size);
    // Reads at least one byte and at most size; got holds the count.
    Status readSome(void* data, size_t size, size_t& got);
    Status readHeader(uint64_t& length);
    Status writeAll(const void* data, size_t size);
    // One framed message: a reply such as "OKAY", "FAILreason", "DATA%08x".
    Status send(const std::string& message);
    // Waits up to timeout for a stop signal; Stopped when one came, else Ok.
    static Status pause(std::chrono::microseconds timeout);

  private:
    Status waitFor(short events);
    int m_fd;
};
