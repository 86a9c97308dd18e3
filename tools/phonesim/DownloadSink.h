#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Takes a download off the receiving thread: filled buffers go to a writer thread that puts
// them into a file, and a hashing thread reads the file back behind it, so that neither the
// disk nor SHA-256 slows the socket. Memory is a fixed pool of buffers whatever the size.
class DownloadSink {
  public:
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr size_t kBufferCount = 16;

    struct Result {
        bool ok = false;
        std::string error;
        bool sparse = false; // starts with the sparse image magic; then no hash was taken
        uint64_t size = 0;
        std::string sha256; // of the bytes as downloaded, when not sparse
    };

    DownloadSink();
    ~DownloadSink();
    DownloadSink(const DownloadSink&) = delete;
    DownloadSink& operator=(const DownloadSink&) = delete;

    // Creates (truncates) path for a download of size bytes and starts the threads.
    bool begin(const std::string& path, uint64_t size, std::string& error);
    bool active() const { return m_fd >= 0; }
    char* acquire(); // a free buffer of kBufferSize bytes; blocks while all are queued
    void submit(char* buffer, size_t used);
    Result finish(); // after the last submit: waits until written and hashed
    void abort();    // stops at once and removes the file

  private:
    void writeLoop();
    void hashLoop();
    void stopThreads();

    std::vector<std::unique_ptr<char[]>> m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<char*> m_free;
    std::deque<std::pair<char*, size_t>> m_queue;
    std::thread m_writer;
    std::thread m_hasher;
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_submitted = 0; // receiving thread only
    uint64_t m_written = 0;
    bool m_aborted = false;
    bool m_sparse = false;
    bool m_failed = false;
    std::string m_error;
    std::string m_sha256;
};
