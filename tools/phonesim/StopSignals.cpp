#include "tools/phonesim/StopSignals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Atomic, not a volatile sig_atomic_t: the signal may land on the hashing thread of a download
// while the serving thread reads the mark.
std::atomic<int> g_raised{0};
static_assert(std::atomic<int>::is_always_lock_free, "raised in a signal handler");
int g_pipe[2] = {-1, -1};

void onStop(int) {
    g_raised = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}
} // namespace

bool StopSignals::install() {
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A peer that goes away mid-reply must end that connection, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool StopSignals::raised() {
    return g_raised != 0;
}

int StopSignals::fd() {
    return g_pipe[0];
}
