/*
 * Classifies an image from its first bytes, without reading any chunk. Read moves kind from Raw to
 * Malformed once the magic matches, and to Sparse only after every check has passed.
 */
#include "engine/run/SparseHeader.h"

#include <cstdint>
#include <limits>

namespace {

constexpr quint32 MAGIC = 0xED26FF3Au;
constexpr quint16 MAJOR_VERSION = 1;
constexpr quint16 CHUNK_HEADER_SIZE = 12;

// Built byte by byte, so neither the host's byte order nor the buffer's alignment matters.
quint32 LittleEndian32(const unsigned char* bytes) {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

quint16 LittleEndian16(const unsigned char* bytes) {
    return quint16(bytes[0] | bytes[1] << 8);
}

} // namespace

SparseHeader SparseHeader::Read(const unsigned char* bytes, std::size_t size) {
    SparseHeader header;
    if (!bytes || size < 4 || LittleEndian32(bytes) != MAGIC)
        return header;
    // Set ahead of the checks, so each early return below reports Malformed, a truncated header
    // included.
    header.kind = Kind::Malformed;
    if (size < SIZE)
        return header;
    const quint16 major = LittleEndian16(bytes + 4);
    const quint16 fileHeaderSize = LittleEndian16(bytes + 8);
    const quint16 chunkHeaderSize = LittleEndian16(bytes + 10);
    const quint32 blockSize = LittleEndian32(bytes + 12);
    const quint32 blocks = LittleEndian32(bytes + 16);
    if (major != MAJOR_VERSION || fileHeaderSize < SIZE || chunkHeaderSize < CHUNK_HEADER_SIZE ||
        blockSize == 0 || blockSize % 4 != 0)
        return header;
    // Both factors are below 2^32, so their product fits 64 unsigned bits; beyond 63 it is no
    // size a partition or a signed count could hold.
    const std::uint64_t expanded = std::uint64_t(blockSize) * std::uint64_t(blocks);
    if (expanded > std::uint64_t(std::numeric_limits<qint64>::max()))
        return header;
    // A block size of 4096 with 262144 blocks gives 1073741824 bytes, 1 GiB; zero blocks pass and
    // give 0.
    header.kind = Kind::Sparse;
    header.expandedBytes = qint64(expanded);
    return header;
}
