#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Android's sparse image format, as the client sends an image larger than max-download-size:
// a header, then raw, fill, don't-care and CRC chunks of whole blocks. Each piece describes the
// whole image; its don't-care chunks leave what earlier pieces wrote.
class SparseImage {
  public:
    static constexpr size_t kHeaderSize = 28;
    static bool hasMagic(const void* data, size_t size);
    static bool fileHasMagic(const std::string& path);
    // The size of the whole image the sparse file at path describes; false when it is none.
    static bool declaredSize(const std::string& path, uint64_t& bytes);

    // Writes the sparse image held in the file srcPath into dstPath. With create, dstPath is made
    // anew at the image's full size first; otherwise it must exist and is filled in. Returns an
    // empty string on success, else the reason.
    static std::string apply(const std::string& srcPath, const std::string& dstPath, bool create);
};
