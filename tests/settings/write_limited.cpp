// settings-write-limited PATH SECTION KEY VALUE LIMIT_BYTES
// Sets RLIMIT_FSIZE to LIMIT_BYTES and calls CIniFile::Write once.
// Exit status: 0 when Write returned true, 1 when it returned false, 2 on a usage or setup error.
#include "CIniFile.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PATH SECTION KEY VALUE LIMIT_BYTES\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(argv[5], &end, 10);
    if (!end || *end != '\0' || limit == 0) {
        std::fprintf(stderr, "bad limit: %s\n", argv[5]);
        return 2;
    }
    // Without this the kernel kills the process at the limit; ignored, the write fails with EFBIG.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) {
        std::perror("setrlimit");
        return 2;
    }
    CIniFile store;
    if (!store.SetPath(QString::fromLocal8Bit(argv[1])))
        return 2;
    return store.Write(argv[2], argv[3], QString::fromLocal8Bit(argv[4])) ? 0 : 1;
}
