#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// A private scratch folder for a fuzz target's files, and a cap on how large any file may grow:
// an input of a few bytes may describe an image of gigabytes, which must fail cleanly (EFBIG)
// rather than fill the disk. The cap is far above anything the corpus needs.
namespace FuzzScratch {

constexpr rlim_t FILE_SIZE_CAP = 8u << 20;

// Removes every file in dir (the folder itself stays), so each input starts from nothing.
inline void Empty(const std::string& dir);

inline std::string Make() {
    static char pattern[] = "/tmp/korvane-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir)
        ::abort();
    // Gone with the run (libFuzzer ends through exit()).
    ::atexit([] {
        Empty(pattern);
        ::rmdir(pattern);
    });
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{FILE_SIZE_CAP, FILE_SIZE_CAP};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    return dir;
}

inline void Empty(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
}

} // namespace FuzzScratch
