#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// SHA-256 of image files, each file state hashed once per process: every run of a front end
// shares one cache, so the phones of a station or of korvane-cli --serial have a set hashed
// once, and a second run that asks for a file being hashed waits for that result. A state is
// the file's device, inode, size, modification and change time: rewriting a file in place
// changes its change time, which `cp -p` and `touch -d` cannot set back, so it is hashed again.
// Any thread may use it.
class CChecksumCache {
  public:
    struct Result {
        enum class Status {
            Done,    // hex holds the digest
            Failed,  // the file could not be read; reason says why
            Changed, // the file kept changing while it was hashed
            Stopped, // stopped asked to stop
        };
        Status status = Status::Failed;
        QByteArray hex; // lower-case, 64 digits
        QByteArray reason;
    };
    // Receives bytes hashed since the last call, for a progress display.
    using Progress = std::function<void(qint64 bytes)>;
    // Receives the bytes hashed so far of several files, and of them all.
    using TotalProgress = std::function<void(qint64 done, qint64 total)>;

    // The digest of the file at path as it stands now, from the cache when this state was
    // hashed before. progress (may be empty) hears the bytes of this file as they are hashed,
    // by this call or by the one it waits for. stopped (may be empty) is asked between reads.
    Result Digest(const QByteArray& path, const Progress& progress = {},
                  const std::function<bool()>& stopped = {});

    // The digests of the files at paths, in the order of paths, hashed side by side: the
    // largest first, as it takes longest, on up to HASH_THREADS threads, this one among them.
    // A file already hashed, or being hashed by another call, is waited for on this thread, so
    // that only what is left to read gets threads. progress (may be empty) hears, on this
    // thread, the bytes of them all, at most every PROGRESS_SLICE and once more at the end.
    // Once stopped (may be empty) says so, the files not done answer Stopped.
    std::vector<Result> DigestAll(const std::vector<QByteArray>& paths,
                                  const TotalProgress& progress = {},
                                  const std::function<bool()>& stopped = {});
    static constexpr unsigned HASH_THREADS = 4;

    // Whether a Digest of path now would be answered without reading it here: its state is
    // hashed already, or another call is hashing it. A hint only: the file may change.
    bool IsKnown(const QByteArray& path) const;

    // How many times a file was read and hashed (not answered from the cache).
    int HashCount() const;

    // SHA-256 of data, lower-case hex.
    static QByteArray HexOf(const QByteArray& data);

  private:
    struct FileState {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator<(const FileState& other) const;
        bool operator==(const FileState& other) const;
    };
    struct Entry; // a state's digest, or the hashing of it under way

    // The state of the open file fd; false when it is no regular file.
    static bool StateOf(int fd, FileState& state);

    // Reads and hashes the open file; Changed when its state moved while it was read.
    Result Hash(int fd, const FileState& state, Entry& entry, const Progress& progress,
                const std::function<bool()>& stopped);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<FileState, std::shared_ptr<Entry>> m_entries;
    int m_hashCount = 0;
};
