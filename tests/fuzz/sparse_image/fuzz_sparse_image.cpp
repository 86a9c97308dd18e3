// phonesim's sparse-image reader on arbitrary bytes: every input is applied or refused with a
// reason, never a crash or a hang, and its memory stays one fixed buffer whatever the header
// claims. The first byte chooses between making the image anew and filling in an existing one.
#include "tools/phonesim/SparseImage.h"

#include "FuzzScratch.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    while (size > 0 && ok) {
        const ssize_t n = ::write(fd, data, size);
        ok = n > 0;
        if (ok) {
            data += n;
            size -= size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = FuzzScratch::Make();
    if (size < 1)
        return 0;
    const bool create = (data[0] & 1) != 0;
    const std::string src = dir + "/download";
    const std::string dst = dir + "/image";
    if (!WriteFile(src, data + 1, size - 1))
        std::abort();
    if (!create) {
        // An earlier piece made the image: size it as the header says, when it says anything.
        const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (size >= 1 + SparseImage::kHeaderSize) {
                const uint8_t* h = data + 1;
                const uint64_t blockSize = h[12] | h[13] << 8 | h[14] << 16 | uint64_t(h[15]) << 24;
                const uint64_t blocks = h[16] | h[17] << 8 | h[18] << 16 | uint64_t(h[19]) << 24;
                const uint64_t imageSize = blockSize * blocks;
                if (imageSize <= FuzzScratch::FILE_SIZE_CAP)
                    (void)::ftruncate(fd, off_t(imageSize));
            }
            ::close(fd);
        }
    }
    const std::string error = SparseImage::apply(src, dst, create);
    (void)error;
    FuzzScratch::Empty(dir);
    return 0;
}
