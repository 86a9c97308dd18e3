// settings-write-limited PATH SECTION KEY VALUE LIMIT_BYTES [follow|refuse]
// Sets RLIMIT_FSIZE to LIMIT_BYTES and calls CIniFile::WriteBytes once, with links followed
// (the default) or refused. A failure's reason goes to standard output.
// Exit status: 0 when the write succeeded, 1 when it failed, 2 on a usage or setup error.
#include "settings/CIniFile.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s PATH SECTION KEY VALUE LIMIT_BYTES [follow|refuse]\n",
                     argv[0]);
        return 2;
    }
    const bool refuse = argc == 7 && std::strcmp(argv[6], "refuse") == 0;
    if (argc == 7 && !refuse && std::strcmp(argv[6], "follow") != 0) {
        std::fprintf(stderr, "bad link rule: %s\n", argv[6]);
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
    CIniFile store(refuse ? CIniFile::Links::Refuse : CIniFile::Links::Follow);
    if (!store.SetPath(QString::fromLocal8Bit(argv[1])))
        return 2;
    const CIniFile::WriteResult written = store.WriteBytes(argv[2], argv[3], argv[4]);
    if (!written.ok)
        std::fputs(written.reason.toLocal8Bit().constData(), stdout);
    return written.ok ? 0 : 1;
}
