// Runs the real fastboot (KORVANE_STAMP_TOOL) with the arguments given and appends a line
// "<start ns> <end ns>" (CLOCK_MONOTONIC) to KORVANE_STAMP_LOG, so the benchmark can tell the
// tool's own time from the time spent around it.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
} // namespace

int main(int, char** argv) {
    const long long start = NowNs();
    const char* tool = std::getenv("KORVANE_STAMP_TOOL");
    const char* log = std::getenv("KORVANE_STAMP_LOG");
    if (!tool || !log)
        return 127;
    argv[0] = const_cast<char*>(tool);
    pid_t child = 0;
    if (posix_spawn(&child, tool, nullptr, nullptr, argv, environ) != 0)
        return 127;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    const long long end = NowNs();
    if (std::FILE* out = std::fopen(log, "a")) {
        std::fprintf(out, "%lld %lld\n", start, end);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
