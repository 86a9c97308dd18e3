// korvane-cli [--yes] [--] FOLDER: the pre-flight check and the flash sequence of the window,
// with the console as the host, for scripts at the service bench.
#include "CFastbootRunner.h"
#include "CImageSet.h"
#include "ConsoleHost.h"
#include "ImageEntry.h"
#include "StopSignal.h"
#include "UpgradeWorker.h"
#include "WorkerLauncher.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int EXIT_PASS = 0;
constexpr int EXIT_FAIL = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_MISSING = 3;

// The one datum a signal handler may touch. It is the run's stop signal itself: Ctrl-C at a
// terminal also kills the running fastboot, and the worker must already see the stop when that
// tool's end comes back as a failed write, or it would start the rescue reboot and a verdict.
StopSignal g_interrupt;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop signal is raised in a handler");

extern "C" void OnInterrupt(int) {
    g_interrupt.Request();
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int Usage() {
    std::fputs("usage: korvane-cli [--yes] [--] FOLDER\n", stderr);
    return EXIT_USAGE;
}

struct Options {
    bool assumeYes = false;
    const char* folder = nullptr;
};

// False on an unknown option, a missing or empty folder, or more than one folder.
bool ParseArguments(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && std::strcmp(arg, "--yes") == 0) {
            options.assumeYes = true;
        } else if (!optionsEnded && arg[0] == '-') {
            return false;
        } else if (options.folder) {
            return false;
        } else {
            options.folder = arg;
        }
    }
    return options.folder && options.folder[0] != '\0';
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options))
        return Usage();

    InstallInterruptHandlers();
    // Such a folder opens for the check, yet no argument could name it to fastboot: every run
    // would fail at its first write and reboot the phone.
    if (!CFastbootRunner::CanHandOver(options.folder)) {
        std::fputs("korvane-cli: The upgrade folder path is not text in the system's encoding\n",
                   stderr);
        return EXIT_USAGE;
    }
    const CImageSet images;
    const int missing = images.CheckImages(options.folder);
    if (missing == CImageSet::FOLDER_TOO_LONG) {
        std::fputs("korvane-cli: The upgrade folder path is too long\n", stderr);
        return EXIT_USAGE;
    }
    if (missing >= 0 && missing < IMAGE_COUNT) {
        std::puts(g_imageTable[missing].pszMissing);
        return EXIT_MISSING;
    }

    // Everything the worker's thread uses is owned by its job, so a thread left behind at the
    // end never reaches into this frame.
    // Not owned: the signal lives as long as the program.
    const std::shared_ptr<StopSignal> stop(std::shared_ptr<StopSignal>(), &g_interrupt);
    auto host = std::make_shared<ConsoleHost>(options.folder, options.assumeYes, stop);
    auto runner = std::make_shared<CFastbootRunner>(QString(), stop);
    auto result = std::make_shared<std::atomic<int>>(0);

    if (g_interrupt.IsRequested())
        return EXIT_FAIL;
    WorkerLauncher launcher;
    const bool started = launcher.Start([host, runner, images, stop, result]() {
        UpgradeWorker worker(*host, *runner, images, stop);
        const int outcome = worker.Run();
        result->store(outcome);
        return outcome;
    });
    if (!started) {
        std::fputs("korvane-cli: Build Thread Fail\n", stderr);
        return EXIT_FAIL;
    }

    while (!launcher.WaitForEnd(std::chrono::milliseconds(20))) {
        if (!g_interrupt.IsRequested())
            continue;
        // Silence the host first, so no verdict follows; the runner ends the tool and the
        // worker starts no other. A worker that does not end soon is left to the exit.
        host->Stop();
        const bool ended = launcher.WaitForEnd(std::chrono::milliseconds(700));
        std::fflush(stdout);
        if (!ended)
            std::_Exit(EXIT_FAIL);
        return EXIT_FAIL;
    }
    if (g_interrupt.IsRequested() && !host->VerdictShown())
        return EXIT_FAIL;
    return result->load() == 1 ? EXIT_PASS : EXIT_FAIL;
}
