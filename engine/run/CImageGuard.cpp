#include "engine/run/CImageGuard.h"

#include "engine/run/CChecksumCache.h"
#include "engine/run/CImageSet.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A set file beyond this is not one a person wrote or a tool made for thirteen images.
constexpr qint64 SET_FILE_LIMIT = 1 << 20;
// Files hashed at once: the largest image sets the time, the others ride along beside it.
constexpr unsigned HASH_THREADS = 4;
constexpr std::chrono::milliseconds PROGRESS_SLICE{100};

quint32 LittleEndian32(const unsigned char* bytes) {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

qint64 FileSize(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 ? qint64(info.st_size) : 0;
}

} // namespace

CImageGuard::CImageGuard(const RunStartResult& plan) : m_plan(plan) {
    const CImageSet images;
    const auto find = [&](const char* name) {
        const CImageSet::Lookup lookup = images.FindFile(plan.folder.constData(), name);
        if (lookup.status == CImageSet::Lookup::Status::Found)
            return QByteArrayList{lookup.name};
        return lookup.matches; // empty when missing
    };
    if (plan.IsReady()) {
        m_infoMatches = find(OperatorTexts::INFO_FILE);
        m_sumsMatches = find(OperatorTexts::SUMS_FILE);
    }
}

QByteArrayList CImageGuard::Checked() const {
    QByteArrayList names;
    if (m_hasInfo)
        names << m_infoMatches.front();
    if (m_hasSums)
        names << m_sumsMatches.front();
    return names;
}

QByteArray CImageGuard::PathOf(const QByteArray& file) const {
    char path[PATH_BUFFER_SIZE] = {};
    if (!CImageSet::MakeImagePath(m_plan.folder.constData(), file.constData(), path, sizeof path))
        return QByteArray();
    return QByteArray(path);
}

QByteArray CImageGuard::ReadSmallFile(const QByteArray& name, QByteArray& text) const {
    QFile file(QFile::decodeName(PathOf(name)));
    if (!file.open(QIODevice::ReadOnly))
        return OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit());
    text = file.read(SET_FILE_LIMIT + 1);
    if (text.size() > SET_FILE_LIMIT)
        return OperatorTexts::CannotRead(name, "larger than 1 MiB");
    if (file.error() != QFileDevice::NoError)
        return OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit());
    return QByteArray();
}

QByteArray CImageGuard::ReadFiles() {
    m_hasInfo = m_hasSums = false;
    if (!m_plan.IsReady())
        return m_plan.Message();
    if (!m_plan.guard.error.isEmpty())
        return m_plan.guard.error;
    // Two names of one file would leave the choice of requirements to chance.
    if (m_infoMatches.size() > 1)
        return OperatorTexts::Ambiguous(OperatorTexts::INFO_FILE, m_infoMatches);
    if (m_sumsMatches.size() > 1)
        return OperatorTexts::Ambiguous(OperatorTexts::SUMS_FILE, m_sumsMatches);
    if (m_plan.guard.requireInfo && m_infoMatches.isEmpty())
        return OperatorTexts::NO_INFO;
    if (m_plan.guard.requireSums && m_sumsMatches.isEmpty())
        return OperatorTexts::NO_SUMS;
    QByteArray text;
    QByteArray refusal;
    if (!m_infoMatches.isEmpty()) {
        refusal = ReadSmallFile(m_infoMatches.front(), text);
        if (refusal.isEmpty() && !m_requirements.Parse(text, &refusal) && refusal.isEmpty())
            refusal = OperatorTexts::CannotRead(m_infoMatches.front(), "not understood");
        if (!refusal.isEmpty())
            return refusal;
        m_hasInfo = true;
    }
    if (!m_sumsMatches.isEmpty()) {
        refusal = ReadSmallFile(m_sumsMatches.front(), text);
        if (refusal.isEmpty() && !m_sums.Parse(text, &refusal) && refusal.isEmpty())
            refusal = OperatorTexts::CannotRead(m_sumsMatches.front(), "not understood");
        if (!refusal.isEmpty())
            return refusal;
        m_hasSums = true;
    }
    return QByteArray();
}

QByteArray CImageGuard::CheckSet(const Progress& progress, const Stopped& stopped) {
    const QByteArray refusal = ReadFiles();
    return refusal.isEmpty() ? VerifySums(progress, stopped) : refusal;
}

QByteArray CImageGuard::VerifySums(const Progress& progress, const Stopped& stopped) {
    if (!m_hasSums)
        return QByteArray();
    // Every image must be listed before a byte is hashed.
    std::vector<QByteArray> wanted(IMAGE_COUNT);
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        wanted[std::size_t(row)] = m_sums.DigestOf(m_plan.files[std::size_t(row)]);
        if (wanted[std::size_t(row)].isEmpty())
            return OperatorTexts::SumsUnlisted(m_plan.files[std::size_t(row)]);
    }

    std::shared_ptr<CChecksumCache> cache = m_plan.checksums;
    if (!cache)
        cache = std::make_shared<CChecksumCache>();
    std::vector<QByteArray> paths(IMAGE_COUNT);
    std::vector<qint64> sizes(IMAGE_COUNT);
    qint64 total = 0;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        paths[std::size_t(row)] = PathOf(m_plan.files[std::size_t(row)]);
        sizes[std::size_t(row)] = FileSize(paths[std::size_t(row)]);
        total += sizes[std::size_t(row)];
    }
    // The largest first: it takes longest, and the rest are hashed beside it.
    std::vector<int> order(IMAGE_COUNT);
    for (int row = 0; row < IMAGE_COUNT; ++row)
        order[std::size_t(row)] = row;
    std::stable_sort(order.begin(), order.end(), [&sizes](int a, int b) {
        return sizes[std::size_t(a)] > sizes[std::size_t(b)];
    });

    // Files already hashed, or being hashed by another run, are waited for on this thread:
    // only what is left to read gets threads of its own.
    std::vector<int> toHash;
    std::vector<int> known;
    for (const int row : order)
        (cache->IsKnown(paths[std::size_t(row)]) ? known : toHash).push_back(row);

    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        int helpers = 0;
        std::atomic<std::size_t> next{0};
        std::atomic<qint64> hashed{0};
        std::atomic<bool> stop{false};
        std::vector<CChecksumCache::Result> results{std::size_t(IMAGE_COUNT)};
    };
    auto shared = std::make_shared<Shared>();
    const auto hashRows = [shared, cache, paths, toHash](const CChecksumCache::Progress& heard) {
        for (;;) {
            const std::size_t slot = shared->next++;
            if (slot >= toHash.size())
                break;
            const int row = toHash[slot];
            shared->results[std::size_t(row)] = cache->Digest(
                paths[std::size_t(row)], heard, [&shared]() { return shared->stop.load(); });
        }
    };
    const auto helper = [shared, hashRows]() {
        hashRows([&shared](qint64 bytes) { shared->hashed += bytes; });
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->helpers;
        shared->ended.notify_all();
    };

    // This thread hears its own bytes and tells the progress, at most every PROGRESS_SLICE.
    auto told = std::chrono::steady_clock::now();
    const auto tell = [&](bool now) {
        if (stopped && stopped())
            shared->stop = true;
        const auto at = std::chrono::steady_clock::now();
        if (progress && (now || at - told >= PROGRESS_SLICE)) {
            told = at;
            progress(std::min(shared->hashed.load(), total), total);
        }
    };
    const CChecksumCache::Progress mine = [&](qint64 bytes) {
        shared->hashed += bytes;
        tell(false);
    };

    std::vector<std::thread> threads;
    const std::size_t threadCount =
        std::min<std::size_t>({std::size_t(HASH_THREADS), toHash.size(),
                               std::size_t(std::max(1u, std::thread::hardware_concurrency()))});
    for (std::size_t i = 1; i < threadCount; ++i) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            ++shared->helpers;
        }
        try {
            threads.emplace_back(helper);
        } catch (...) {
            // No thread to be had: this one hashes what is left.
            std::lock_guard<std::mutex> lock(shared->mutex);
            --shared->helpers;
            break;
        }
    }
    tell(true);
    hashRows(mine);
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        while (!shared->ended.wait_for(lock, PROGRESS_SLICE,
                                       [&shared] { return shared->helpers == 0; })) {
            lock.unlock();
            tell(true);
            lock.lock();
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const int row : known) {
        if (shared->stop)
            break;
        shared->results[std::size_t(row)] = cache->Digest(
            paths[std::size_t(row)], mine, [&shared]() { return shared->stop.load(); });
    }
    tell(true);
    if (shared->stop || (stopped && stopped()))
        return QByteArray();

    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const CChecksumCache::Result& result = shared->results[std::size_t(row)];
        const QByteArray& file = m_plan.files[std::size_t(row)];
        switch (result.status) {
        case CChecksumCache::Result::Status::Done:
            if (result.hex != wanted[std::size_t(row)])
                return OperatorTexts::SumsMismatch(file);
            break;
        case CChecksumCache::Result::Status::Failed:
            return OperatorTexts::CannotRead(file, result.reason);
        case CChecksumCache::Result::Status::Changed:
            return OperatorTexts::ChangedWhileChecked(file);
        case CChecksumCache::Result::Status::Stopped:
            return QByteArray();
        }
    }
    return QByteArray();
}

QByteArray CImageGuard::CheckPhone(const PhoneFacts& facts, const CImageRequirements::AskPhone& ask,
                                   const Stopped& stopped) const {
    if (m_hasInfo) {
        const auto answer = [&facts, &ask](const QByteArray& variable) {
            bool listed = false;
            const QByteArray value = facts.Value(variable, &listed);
            if (!listed)
                return ask(variable);
            CImageRequirements::Answer told;
            told.told = !value.isEmpty();
            told.value = value;
            told.reason = value.isEmpty() ? QByteArray(OperatorTexts::EMPTY_ANSWER) : QByteArray();
            return told;
        };
        const QByteArray refusal = m_requirements.Check(answer, stopped);
        if (!refusal.isEmpty() || (stopped && stopped()))
            return refusal;
    }
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const char* partition = g_imageTable[row].pszPartition;
        const qint64 room = facts.PartitionSize(partition);
        if (room < 0)
            continue; // many bootloaders do not tell
        const qint64 bytes = ImageBytes(PathOf(m_plan.files[std::size_t(row)]));
        if (bytes > room)
            return OperatorTexts::LargerThanPartition(m_plan.files[std::size_t(row)], bytes,
                                                      partition, room);
    }
    return QByteArray();
}

qint64 CImageGuard::ImageBytes(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    // The sparse format's file header: magic, versions, header sizes, block size, blocks.
    unsigned char header[28];
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got == ssize_t(sizeof header) && LittleEndian32(header) == 0xED26FF3Au && header[4] == 1 &&
        header[5] == 0)
        return qint64(LittleEndian32(header + 12)) * qint64(LittleEndian32(header + 16));
    return qint64(info.st_size);
}
