/*
 * Carries a download from the receiving thread to disk with two threads that start in begin and
 * are joined in finish or abort. Buffers circulate: acquire takes one from the free list, submit
 * queues it, and writeLoop writes it at the next offset and gives it back. hashLoop follows behind
 * m_written and reads the file again to hash it. While the threads run, one mutex guards the
 * lists, the progress and the flags, and one condition variable announces changes to them.
 */
#include "tools/phonesim/DownloadSink.h"

#include "tools/phonesim/Sha256.h"
#include "tools/phonesim/SparseImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

DownloadSink::DownloadSink() {
    for (size_t i = 0; i < kBufferCount; ++i) {
        m_pool.emplace_back(new char[kBufferSize]);
        m_free.push_back(m_pool.back().get());
    }
}

DownloadSink::~DownloadSink() {
    abort();
}

bool DownloadSink::begin(const std::string& path, uint64_t size, std::string& error) {
    // An unfinished download is dropped first, along with its file; with none active this does
    // nothing.
    abort();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    m_path = path;
    m_size = size;
    m_submitted = 0;
    m_written = 0;
    m_aborted = false;
    m_sparse = false;
    m_failed = false;
    m_error.clear();
    m_sha256.clear();
    // Everything above must be reset before this line, since the threads read it as soon as they
    // start.
    m_writer = std::thread(&DownloadSink::writeLoop, this);
    m_hasher = std::thread(&DownloadSink::hashLoop, this);
    return true;
}

char* DownloadSink::acquire() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_free.empty(); });
    char* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void DownloadSink::submit(char* buffer, size_t used) {
    m_submitted += used;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(buffer, used);
    }
    // The caller of acquire, the writer and the hasher can wait on this same variable, so waking
    // just one could pick a waiter whose condition still fails.
    m_changed.notify_all();
}

void DownloadSink::writeLoop() {
    uint64_t offset = 0;
    for (;;) {
        std::pair<char*, size_t> item;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // With a size of 0 the last condition holds at once, so the writer ends without any
            // submit.
            m_changed.wait(lock, [this, &offset] {
                return m_aborted || !m_queue.empty() || offset >= m_size;
            });
            if (m_aborted || (m_queue.empty() && offset >= m_size))
                return;
            item = m_queue.front();
            m_queue.pop_front();
        }
        bool ok = true;
        for (size_t done = 0; done < item.second && ok;) {
            // pwrite names its own offset, so the hasher's pread on the same descriptor does not
            // disturb it. A partial write goes on from done: after 300 of 1000 bytes, the next
            // call writes 700 from 300.
            const ssize_t n =
                ::pwrite(m_fd, item.first + done, item.second - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_failed) {
                    m_failed = true;
                    // A result of 0 sets no errno, so it is reported as a full disk.
                    m_error =
                        "cannot write " + m_path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
                }
                break;
            }
            done += size_t(n);
        }
        offset += item.second;
        {
            // After a failure the rest is still taken in, so that the connection stays in step.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(item.first);
            m_written = offset;
        }
        m_changed.notify_all();
    }
}

void DownloadSink::hashLoop() {
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    Sha256 hash;
    uint64_t hashed = 0;
    while (hashed < m_size) {
        uint64_t available = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock,
                           [this, hashed] { return m_aborted || m_failed || m_written > hashed; });
            if (m_aborted || m_failed)
                return;
            available = m_written - hashed;
        }
        // With 2.5 MiB available, the reads ask for 1 MiB, 1 MiB and 0.5 MiB.
        const size_t want = size_t(std::min<uint64_t>(available, kBufferSize));
        const ssize_t n = ::pread(m_fd, buffer.get(), want, off_t(hashed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_failed = true;
            m_error = "cannot read back " + m_path;
            return;
        }
        if (hashed == 0 && SparseImage::hasMagic(buffer.get(), size_t(n))) {
            // A sparse download is put together into the image at flash time and hashed there.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_sparse = true;
            return;
        }
        hash.update(buffer.get(), size_t(n));
        hashed += uint64_t(n);
    }
    const std::string hex = hash.hexDigest();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_sha256 = hex;
}

void DownloadSink::stopThreads() {
    if (m_writer.joinable())
        m_writer.join();
    if (m_hasher.joinable())
        m_hasher.join();
}

DownloadSink::Result DownloadSink::finish() {
    Result result;
    if (m_fd < 0) {
        result.error = "no download in progress";
        return result;
    }
    // With fewer bytes than announced, the writer would wait forever for offset to reach m_size
    // and the join would hang; abort wakes it instead.
    if (m_submitted != m_size) {
        abort();
        result.error = "download incomplete";
        return result;
    }
    // Once both threads are joined, the results can be read without the lock and the descriptor
    // closed with nobody using it.
    stopThreads();
    ::close(m_fd);
    m_fd = -1;
    // The pool is whole again: every submitted buffer went back in writeLoop.
    result.size = m_submitted;
    result.sparse = m_sparse;
    result.sha256 = m_sha256;
    result.ok = !m_failed;
    result.error = m_error;
    if (!result.ok)
        ::unlink(m_path.c_str());
    return result;
}

void DownloadSink::abort() {
    if (m_fd < 0)
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_aborted = true;
        // Queued buffers return to the free list here; one that is being written is returned by
        // writeLoop before it sees m_aborted.
        for (const auto& item : m_queue)
            m_free.push_back(item.first);
        m_queue.clear();
    }
    m_changed.notify_all();
    stopThreads();
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}
