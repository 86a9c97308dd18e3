#pragma once

#include <cstddef>

// One row of the image table: what is flashed, from which file, and what the operator reads.
struct ImageEntry {
    const char* pszPartition; // partition name handed to fastboot
    const char* pszFile;      // file name inside the image folder
    const char* pszProgress;  // log line just before the row is written
    const char* pszMissing;   // log line when the pre-flight check stops at this row
};

constexpr int IMAGE_COUNT = 13;

// Paths (image folder plus file name) are held in buffers of this size, NUL included.
constexpr std::size_t PATH_BUFFER_SIZE = 1024;

// The thirteen images in flash order; the only global of the program.
extern const ImageEntry g_imageTable[IMAGE_COUNT];
