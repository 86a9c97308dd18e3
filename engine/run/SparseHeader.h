#pragma once

#include <QtGlobal>

#include <cstddef>

// The file header of an image in Android's sparse format, which the client sends as it stands
// and the phone expands: magic, major and minor version, the file and chunk header sizes, the
// block size and the count of blocks (then the chunk count and a checksum). A header the client
// cannot take apart soundly (a version it does not know, header sizes below the format's, a
// block size that is no multiple of 4, an expanded size beyond 63 bits) is Malformed: the
// client would spin on it, or write what no size check saw.
struct SparseHeader {
    static constexpr std::size_t SIZE = 28;

    enum class Kind {
        Raw,       // no sparse magic: the file is written as it is
        Sparse,    // expandedBytes is what the phone's partition receives
        Malformed, // the magic, but no sound header after it
    };
    Kind kind = Kind::Raw;
    qint64 expandedBytes = 0;

    // Reads the first size bytes of an image file (SIZE, or fewer for a shorter file).
    static SparseHeader Read(const unsigned char* bytes, std::size_t size);
};
