/*
 * Reads Android sparse images, in which a file header is followed by chunks of raw blocks, a
 * four-byte pattern to repeat, or blocks to leave alone. The magic checks and declaredSize() look
 * only at the header, so a caller can tell the format and the unpacked size before writing;
 * apply() then walks the chunks once, in order, and writes them to their places in the target.
 * Errors come back as text, an empty string meaning success, and a failed apply() leaves what it
 * has written so far.
 */
#include "tools/phonesim/SparseImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stored little-endian, so the file begins with the bytes 3A FF 26 ED.
constexpr uint32_t kMagic = 0xED26FF3A;
constexpr uint16_t kChunkRaw = 0xCAC1;
constexpr uint16_t kChunkFill = 0xCAC2;
constexpr uint16_t kChunkDontCare = 0xCAC3;
constexpr uint16_t kChunkCrc32 = 0xCAC4;
constexpr size_t kChunkHeaderSize = 12;
// A multiple of 4, so a buffer holds whole fill patterns and the next write carries on in step.
constexpr size_t kPiece = 1 << 20;

uint16_t le16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

// The bytes are widened to unsigned before the shift, since a top byte of 0x80 or more, like the
// magic's 0xED, would overflow a signed int.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Closes the descriptor on the way out, which spares the many early returns in apply() their own
// cleanup. It may hold the -1 of a failed open, so users check get(); copying is barred because
// two owners would close twice.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Repeats short reads until size bytes are in. Reaching the end of the file first counts as
// failure, and then errno says nothing.
bool readFull(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Writes at an explicit offset, so gaps between chunks need no seeking in the target.
bool writeFull(int fd, const void* data, size_t size, uint64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// lseek goes past the end of a file without an error, which is why apply() also compares chunk
// sizes with the file's length.
bool skip(int fd, uint64_t size) {
    return ::lseek(fd, off_t(size), SEEK_CUR) >= 0;
}

} // namespace

bool SparseImage::hasMagic(const void* data, size_t size) {
    return size >= 4 && le32(static_cast<const unsigned char*>(data)) == kMagic;
}

bool SparseImage::fileHasMagic(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char head[4];
    return fd.get() >= 0 && readFull(fd.get(), head, sizeof head) && hasMagic(head, sizeof head);
}

// Checks the magic alone and leaves bytes untouched on failure; the other header fields are
// checked in apply().
bool SparseImage::declaredSize(const std::string& path, uint64_t& bytes) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char h[kHeaderSize];
    if (fd.get() < 0 || !readFull(fd.get(), h, sizeof h) || le32(h) != kMagic)
        return false;
    // Widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000, more than 32 bits
    // hold.
    bytes = uint64_t(le32(h + 16)) * le32(h + 12); // total blocks of block size
    return true;
}

// With create the target is made or emptied and sized first; without it the target must exist and
// have exactly the size the header declares.
std::string SparseImage::apply(const std::string& srcPath, const std::string& dstPath,
                               bool create) {
    const Fd src(::open(srcPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (src.get() < 0)
        return "cannot read the download: " + std::string(std::strerror(errno));
    struct stat srcStat {};
    if (::fstat(src.get(), &srcStat) != 0)
        return "cannot read the download";
    const uint64_t srcSize = uint64_t(srcStat.st_size);

    unsigned char h[kHeaderSize];
    if (!readFull(src.get(), h, sizeof h) || le32(h) != kMagic)
        return "not a sparse image";
    const uint16_t major = le16(h + 4);
    const uint16_t fileHeaderSize = le16(h + 8);
    const uint16_t chunkHeaderSize = le16(h + 10);
    const uint32_t blockSize = le32(h + 12);
    const uint32_t totalBlocks = le32(h + 16);
    const uint32_t totalChunks = le32(h + 20);
    // Headers longer than the known ones are accepted and their extra bytes skipped. Block sizes
    // must be a multiple of 4 so that a fill pattern never ends in the middle.
    if (major != 1 || fileHeaderSize < kHeaderSize || chunkHeaderSize < kChunkHeaderSize ||
        blockSize == 0 || blockSize % 4 != 0)
        return "bad sparse header";
    if (!skip(src.get(), fileHeaderSize - kHeaderSize))
        return "bad sparse header";
    const uint64_t imageSize = uint64_t(totalBlocks) * blockSize;

    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_TRUNC : 0);
    const Fd dst(::open(dstPath.c_str(), flags, 0644));
    if (dst.get() < 0)
        return "cannot open the image: " + std::string(std::strerror(errno));
    // The new file reads as zeros throughout, so blocks no chunk writes are zero.
    if (create && ::ftruncate(dst.get(), off_t(imageSize)) != 0)
        return "cannot size the image: " + std::string(std::strerror(errno));
    if (!create) {
        struct stat dstStat {};
        if (::fstat(dst.get(), &dstStat) != 0 || uint64_t(dstStat.st_size) != imageSize)
            return "sparse piece describes an image of another size";
    }

    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
    uint64_t consumed = fileHeaderSize;
    uint64_t block = 0;
    for (uint32_t i = 0; i < totalChunks; ++i) {
        unsigned char c[kChunkHeaderSize];
        if (!readFull(src.get(), c, sizeof c) ||
            !skip(src.get(), chunkHeaderSize - kChunkHeaderSize))
            return "sparse image cut short";
        const uint16_t type = le16(c);
        const uint32_t blocks = le32(c + 4);
        const uint32_t totalSize = le32(c + 8);
        // The lower bound keeps the subtraction for body from wrapping. A raw chunk of 2 blocks of
        // 4096 with a 12-byte header has a total of 8204 and a body of 8192.
        if (totalSize < chunkHeaderSize || consumed + totalSize > srcSize)
            return "bad sparse chunk size";
        consumed += totalSize;
        const uint64_t body = totalSize - chunkHeaderSize;
        const uint64_t bytes = uint64_t(blocks) * blockSize;
        // Keeps block within totalBlocks, so the writes below stay inside the image. A CRC chunk
        // covers no blocks and is exempt.
        if (type != kChunkCrc32 && block + blocks > totalBlocks)
            return "sparse chunk beyond the image";
        const uint64_t offset = block * blockSize;
        switch (type) {
        case kChunkRaw: {
            if (body != bytes)
                return "bad raw chunk size";
            for (uint64_t done = 0; done < bytes;) {
                const size_t n = size_t(std::min<uint64_t>(kPiece, bytes - done));
                if (!readFull(src.get(), buffer.get(), n))
                    return "sparse image cut short";
                if (!writeFull(dst.get(), buffer.get(), n, offset + done))
                    return "cannot write the image: " + std::string(std::strerror(errno));
                done += n;
            }
            break;
        }
        case kChunkFill: {
            unsigned char value[4];
            if (body != 4 || !readFull(src.get(), value, 4))
                return "bad fill chunk";
            // The buffer is filled with the pattern once and then written as often as the chunk
            // needs.
            for (size_t k = 0; k < kPiece; k += 4)
                std::memcpy(buffer.get() + k, value, 4);
            for (uint64_t done = 0; done < bytes;) {
                const size_t n = size_t(std::min<uint64_t>(kPiece, bytes - done));
                if (!writeFull(dst.get(), buffer.get(), n, offset + done))
                    return "cannot write the image: " + std::string(std::strerror(errno));
                done += n;
            }
            break;
        }
        // Nothing is written, so in an existing image the blocks keep what an earlier piece put
        // there.
        case kChunkDontCare:
            if (body != 0)
                return "bad don't-care chunk";
            break;
        case kChunkCrc32:
            // The checksum is stepped over without being compared.
            if (body != 4 || !skip(src.get(), 4))
                return "bad CRC chunk";
            break;
        default:
            return "unknown sparse chunk type";
        }
        // Don't-care chunks advance the position too: after 10 such blocks of 4096, the next chunk
        // is written at offset 40960.
        if (type != kChunkCrc32)
            block += blocks;
    }
    return {};
}
