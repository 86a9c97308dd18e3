/*
 * Computes SHA-256 digests of files and remembers them by file state (device, inode, size and
 * times) rather than by path. Digest opens a file, looks its state up in m_entries under m_mutex,
 * and then returns the kept digest, waits for the thread already hashing that state, or claims the
 * state and calls Hash. A claim ends as done or abandoned, and m_changed wakes those who wait.
 * DigestAll spreads many paths over helper threads that all go through Digest, while the calling
 * thread hashes too and is the one that reports progress and asks whether to stop.
 */
#include "engine/run/CChecksumCache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// One claimed state, shared by the thread that hashes it and those that wait; the shared pointer
// keeps it alive for them after it leaves m_entries. done, abandoned and hex change under m_mutex,
// while bytes is atomic because Hash updates it without the lock.
struct CChecksumCache::Entry {
    bool done = false;      // hex is the state's digest
    bool abandoned = false; // the hashing ended without one; ask again
    QByteArray hex;
    std::atomic<qint64> bytes{0}; // hashed so far, for those who wait
};

namespace {

// Big reads keep the system calls few; the hash, not the copy, sets the pace.
constexpr std::size_t READ_SIZE = 1 << 20;
// A file that changes under the hash this often in a row is refused, not hashed forever.
constexpr int ATTEMPTS = 3;
constexpr std::chrono::milliseconds WAIT_SLICE{50};
constexpr std::chrono::milliseconds PROGRESS_SLICE{100};
// Longer than any file system's timestamp tick (a kernel's coarse clock is a few ms).
constexpr int64_t RACY_MARGIN_NS = 50000000;

// Wall-clock time, because it is compared with a file's change time, which a steady clock could
// not be. 2 s and 5 ns give 2000000005.
int64_t RealNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t Nanoseconds(const struct timespec& time) {
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

QByteArray Reason(int error) {
    return QByteArray(std::strerror(error));
}

int64_t FileSize(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 ? int64_t(info.st_size) : 0;
}

// Frees the context on every return path of Hash. The allocation can fail, so Hash tests the
// pointer before using it.
struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

} // namespace

// All five fields take part, so a file that was rewritten gets a new key instead of its old
// digest. The path is not among them: two hard links to one file share an entry.
bool CChecksumCache::FileState::operator<(const FileState& other) const {
    return std::tie(device, inode, size, modifiedNs, changedNs) <
           std::tie(other.device, other.inode, other.size, other.modifiedNs, other.changedNs);
}

bool CChecksumCache::FileState::operator==(const FileState& other) const {
    return !(*this < other) && !(other < *this);
}

// Gives 64 lowercase hex digits, also for empty data; an empty result means that the digest
// failed.
QByteArray CChecksumCache::HexOf(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data.constData(), std::size_t(data.size()), digest, &length, EVP_sha256(),
                    nullptr))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

bool CChecksumCache::StateOf(int fd, FileState& state) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    state.device = uint64_t(info.st_dev);
    state.inode = uint64_t(info.st_ino);
    state.size = int64_t(info.st_size);
    state.modifiedNs = Nanoseconds(info.st_mtim);
    state.changedNs = Nanoseconds(info.st_ctim);
    return true;
}

bool CChecksumCache::IsKnown(const QByteArray& path) const {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; StateOf then turns down
    // whatever is not a regular file.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    FileState state;
    const bool regular = StateOf(fd, state);
    ::close(fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry that is still being hashed counts as known too, so a later Digest may have to wait
    // for it.
    return regular && m_entries.count(state) > 0;
}

int CChecksumCache::HashCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts claimed states, including those whose hashing failed; the repeated pass over a
    // recently changed file adds nothing.
    return m_hashCount;
}

CChecksumCache::Result CChecksumCache::Digest(const QByteArray& path, const Progress& progress,
                                              const std::function<bool()>& stopped) {
    Result result;
    // Only a file that changed under the hash uses up an attempt. Waiting for another thread that
    // then gave up does not, and any other outcome returns at once.
    for (int attempt = 0; attempt < ATTEMPTS;) {
        if (stopped && stopped()) {
            result.status = Result::Status::Stopped;
            return result;
        }
        // Opened first and judged by what is open, so the state hashed is the file's own.
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        FileState state;
        if (fd < 0 || !StateOf(fd, state)) {
            result.status = Result::Status::Failed;
            result.reason = fd < 0 ? Reason(errno) : QByteArray("not a regular file");
            if (fd >= 0)
                ::close(fd);
            return result;
        }

        std::shared_ptr<Entry> entry;
        bool mine = false;
        {
            // Lookup and claim happen under one lock; otherwise two threads could both miss the
            // state and hash the same file.
            std::unique_lock<std::mutex> lock(m_mutex);
            auto found = m_entries.find(state);
            if (found == m_entries.end()) {
                entry = std::make_shared<Entry>();
                m_entries.emplace(state, entry);
                mine = true;
                ++m_hashCount;
            } else {
                entry = found->second;
                // Another run hashes this state: wait for its result, showing its progress.
                qint64 told = 0;
                while (!entry->done && !entry->abandoned) {
                    // The hashing thread notifies only at its end, so the wait is cut into slices
                    // to pass on progress and notice a stop. The lock is released around the
                    // callback so that a slow one does not hold up other users of the cache.
                    m_changed.wait_for(lock, WAIT_SLICE);
                    const qint64 now = entry->bytes;
                    if (progress && now > told) {
                        lock.unlock();
                        progress(now - told);
                        lock.lock();
                    }
                    // bytes falls back to 0 when the file is hashed a second time; keeping the
                    // maximum prevents the same bytes from being reported twice.
                    told = std::max(told, now);
                    if (stopped && stopped())
                        break;
                }
                if (entry->done) {
                    ::close(fd);
                    // Reports what is left, so that the file counts in full: of 100 bytes with 64
                    // already told, 36 remain, and for a digest found ready it is all 100.
                    if (progress && state.size > told)
                        progress(state.size - told);
                    result.status = Result::Status::Done;
                    result.hex = entry->hex;
                    return result;
                }
            }
        }
        if (!mine) {
            ::close(fd);
            continue; // abandoned or stopped: look again (the stop is seen at the top)
        }
        // A file changed within the file system's clock tick of the hashing's start could change
        // again unseen (its times would not move): hash it again once the tick is surely past,
        // so that the digest kept is of content no later write within that tick can differ from.
        const int64_t started = RealNow();
        result = Hash(fd, state, *entry, progress, stopped);
        while (result.status == Result::Status::Done &&
               state.changedNs > started - RACY_MARGIN_NS) {
            // If the file changed at T and hashing ran from T+10 ms to T+15 ms, this sleeps 35 ms,
            // until T+50 ms. The second pass then starts outside the margin and its digest is
            // final.
            const int64_t wait = state.changedNs + RACY_MARGIN_NS - RealNow();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
            FileState now;
            // Hash has read to the end, so the descriptor is rewound, and a state that moved
            // during the sleep makes the digest useless for this key.
            if (::lseek(fd, 0, SEEK_SET) != 0 || !StateOf(fd, now) || !(now == state)) {
                result.status = Result::Status::Changed;
                break;
            }
            entry->bytes = 0;
            const int64_t again = RealNow();
            // No progress callback this time, since the first pass has already reported these
            // bytes.
            result = Hash(fd, state, *entry, {}, stopped);
            if (state.changedNs <= again - RACY_MARGIN_NS)
                break;
        }
        ::close(fd);
        {
            // The digest and its flag are published together under the lock. A failed entry is
            // erased so that the next caller can claim the state again, and the flag sends present
            // waiters back to look.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (result.status == Result::Status::Done) {
                entry->done = true;
                entry->hex = result.hex;
            } else {
                entry->abandoned = true;
                m_entries.erase(state);
            }
        }
        m_changed.notify_all();
        if (result.status != Result::Status::Changed)
            return result;
        ++attempt;
    }
    return result;
}

std::vector<CChecksumCache::Result>
CChecksumCache::DigestAll(const std::vector<QByteArray>& paths, const TotalProgress& progress,
                          const std::function<bool()>& stopped) {
    const std::size_t count = paths.size();
    std::vector<qint64> sizes(count);
    qint64 total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // A file that cannot be examined counts as 0 bytes here; its error comes later from
        // Digest.
        sizes[i] = FileSize(paths[i]);
        total += sizes[i];
    }
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;
    // Largest first, so that a big file is not started last and left running alone. Sizes 10, 300,
    // 40 give the order 1, 2, 0; results are still stored under the caller's index.
    std::stable_sort(order.begin(), order.end(),
                     [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::vector<std::size_t> toHash;
    std::vector<std::size_t> known;
    for (const std::size_t i : order)
        (IsKnown(paths[i]) ? known : toHash).push_back(i);

    // What the helpers share with this thread; they are joined before it returns.
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        int helpers = 0;
        std::atomic<std::size_t> next{0};
        std::atomic<qint64> hashed{0};
        std::atomic<bool> stop{false};
        std::vector<Result> results;
    } shared;
    shared.results.resize(count);
    // Rows that a stop keeps from being reached keep this status.
    for (Result& result : shared.results)
        result.status = Result::Status::Stopped;
    const auto isStopped = [&shared]() { return shared.stop.load(); };
    const auto hashRows = [&](const Progress& heard) {
        for (;;) {
            const std::size_t slot = shared.next++;
            if (slot >= toHash.size())
                break;
            const std::size_t i = toHash[slot];
            shared.results[i] = Digest(paths[i], heard, isStopped);
        }
    };
    const auto helper = [&]() {
        // Helpers only add to the counter; the caller's callbacks run on the calling thread alone,
        // through tell.
        hashRows([&shared](qint64 bytes) { shared.hashed += bytes; });
        std::lock_guard<std::mutex> lock(shared.mutex);
        --shared.helpers;
        shared.ended.notify_all();
    };

    // This thread hears its own bytes and tells the progress, at most every PROGRESS_SLICE.
    auto told = std::chrono::steady_clock::now();
    const auto tell = [&](bool now) {
        if (stopped && stopped())
            shared.stop = true;
        const auto at = std::chrono::steady_clock::now();
        if (progress && (now || at - told >= PROGRESS_SLICE)) {
            told = at;
            // A file that changed and was hashed again has its bytes counted twice, so the sum is
            // capped at the total.
            progress(std::min(shared.hashed.load(), total), total);
        }
    };
    const Progress mine = [&](qint64 bytes) {
        shared.hashed += bytes;
        tell(false);
    };

    std::vector<std::thread> threads;
    // However this thread leaves, the helpers that share its frame are waited for first.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() {
            for (std::thread& thread : threads)
                if (thread.joinable())
                    thread.join();
        }
    } joiner{threads};
    // The calling thread is one of these, so the loop starts at 1: three files on eight cores need
    // at most two helpers. hardware_concurrency may answer 0, hence the floor of 1.
    const std::size_t threadCount =
        std::min<std::size_t>({std::size_t(HASH_THREADS), toHash.size(),
                               std::size_t(std::max(1u, std::thread::hardware_concurrency()))});
    for (std::size_t i = 1; i < threadCount; ++i) {
        {
            // Counted before the thread starts, so a helper that finishes at once cannot lower the
            // count before it was raised.
            std::lock_guard<std::mutex> lock(shared.mutex);
            ++shared.helpers;
        }
        try {
            threads.emplace_back(helper);
        } catch (...) {
            // No thread to be had: this one hashes what is left.
            std::lock_guard<std::mutex> lock(shared.mutex);
            --shared.helpers;
            break;
        }
    }
    tell(true);
    hashRows(mine);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        // With its own rows done, this thread wakes every slice to report the helpers' bytes and
        // hand them a stop; the lock is dropped meanwhile so that they can sign off.
        while (!shared.ended.wait_for(lock, PROGRESS_SLICE,
                                      [&shared] { return shared.helpers == 0; })) {
            lock.unlock();
            tell(true);
            lock.lock();
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    // Known states come last because they are usually answered from the cache, or wait on another
    // run, which would hold up a thread that could be hashing.
    for (const std::size_t i : known) {
        if (shared.stop)
            break;
        shared.results[i] = Digest(paths[i], mine, isStopped);
    }
    tell(true);
    return shared.results;
}

CChecksumCache::Result CChecksumCache::Hash(int fd, const FileState& state, Entry& entry,
                                            const Progress& progress,
                                            const std::function<bool()>& stopped) {
    Result result;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    DigestContext digest;
    if (!digest.context || !EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr)) {
        result.reason = "no SHA-256 digest is available";
        return result;
    }
    std::vector<char> buffer(READ_SIZE);
    int64_t total = 0;
    for (;;) {
        // Asked before each read, so a stop waits for at most one buffer of READ_SIZE bytes.
        if (stopped && stopped()) {
            result.status = Result::Status::Stopped;
            return result;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result.reason = Reason(errno);
            return result;
        }
        if (got == 0)
            break;
        if (!EVP_DigestUpdate(digest.context, buffer.data(), std::size_t(got))) {
            result.reason = "the digest failed";
            return result;
        }
        total += got;
        entry.bytes = total;
        if (progress)
            progress(got);
    }
    struct stat after {};
    // The digest belongs to the key only if the file still matches it. If 20 bytes were appended
    // to a file of 100 while it was read, total is 120 and the result is Changed; the times catch
    // rewrites that keep the size.
    if (::fstat(fd, &after) != 0 || total != state.size || int64_t(after.st_size) != state.size ||
        Nanoseconds(after.st_mtim) != state.modifiedNs ||
        Nanoseconds(after.st_ctim) != state.changedNs) {
        result.status = Result::Status::Changed;
        return result;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(digest.context, bytes, &length)) {
        result.reason = "the digest failed";
        return result;
    }
    result.status = Result::Status::Done;
    result.hex = QByteArray(reinterpret_cast<const char*>(bytes), int(length)).toHex();
    return result;
}
