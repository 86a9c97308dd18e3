// A day at the bench: one window session flashing a phone back to back, then korvane-cli
// flashing eight phones at once round after round, each against phonesim with a small image
// set. Every verdict must be right, and nothing may pile up: resident memory after the last
// window run within 2 MB of run 50, and descriptors, threads and children as they were.
//   build/bench/bench_soak [WINDOW_RUNS [CLI_ROUNDS]]   (default 500 and 100)
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProcessSample.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WindowSession.h"
#include "tests/support/WorkFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Only prints: op and limit are text for the reader, and nothing here compares value with them. A
// missed target therefore changes neither the return value of WindowDay or CliDay nor the exit
// status.
void Figure(const char* what, double value, const char* op, double limit, const char* unit) {
    std::printf("%-58s %10.0f %s  (target %s %.0f %s)\n", what, value, unit, op, limit, unit);
}

// Runs all flashes through one WindowSession and samples this process twice, so what piles up
// between the two samples comes from the repeated runs and not from start-up. A wrong verdict is
// counted and printed, and the loop goes on.
int WindowDay(int runs) {
    PHONESIM_START_OR_RETURN(phone);
    // Qt's pool threads idle out after 30 s; a short expiry lets the samples show our own.
    QThreadPool::globalInstance()->setExpiryTimeout(20);
    // With fewer than 50 runs the early sample moves to the last one: 20 runs give early = 20,
    // both samples follow run 20, and the growth figures then say little.
    const int early = std::min(50, runs);
    int wrong = 0;
    ProcessSample atEarly, atEnd;
    QElapsedTimer clock;
    clock.start();
    {
        // The block ends the session only after atEnd is taken, so both samples include the open
        // window. A sample taken after the block would count the window's own teardown as
        // shrinkage.
        WindowSession session;
        for (int run = 1; run <= runs; ++run) {
            const QString verdict = session.Flash(60000);
            if (verdict != QStringLiteral("PASS")) {
                ++wrong;
                std::fprintf(stderr, "window run %d: \"%s\"\n", run, qPrintable(verdict));
            }
            if (run == early)
                atEarly = ProcessSample::Quiet();
        }
        atEnd = ProcessSample::Quiet();
    }
    const double seconds = clock.elapsed() / 1000.0;
    // Counted from the phone's journal and not from the verdicts, so a run that reports PASS
    // without storing its images still shows up as missing flashes.
    int flashes = 0;
    for (const QString& line : phone.journal())
        flashes += line.startsWith(QStringLiteral("flash ")) ? 1 : 0;
    std::printf("window session: %d runs in %.0f s (%.2f s a run), %d flashes stored\n", runs,
                seconds, seconds / runs, flashes);
    std::printf("  run %d: rss %ld KiB, %d descriptors, %d threads, %d children\n", early,
                atEarly.rssKiB, atEarly.descriptors, atEarly.threads, atEarly.children);
    std::printf("  run %d: rss %ld KiB, %d descriptors, %d threads, %d children\n", runs,
                atEnd.rssKiB, atEnd.descriptors, atEnd.threads, atEnd.children);
    Figure("window: resident memory growth, run 50 to the last",
           double(atEnd.rssKiB - atEarly.rssKiB), "<=", 2048, "KiB");
    Figure("window: descriptors more than at run 50", atEnd.descriptors - atEarly.descriptors,
           "<=", 0, "");
    Figure("window: threads more than at run 50", atEnd.threads - atEarly.threads, "<=", 0, "");
    Figure("window: children more than at run 50", atEnd.children - atEarly.children, "<=", 0, "");
    Figure("window: wrong verdicts", wrong, "<=", 0, "");
    Figure("window: flashes missing on the phone", runs * IMAGE_COUNT - flashes, "<=", 0, "");
    return 0;
}

// The eight simulators live through all rounds while korvane-cli is started afresh each time.
// Growth is therefore measured in the phonesim processes, and korvane-cli is checked for what it
// leaves behind.
int CliDay(int rounds, const QString& images) {
    constexpr int PHONES = 8;
    // Held by pointer so that each PhoneSim stays at its address while the vector grows. The early
    // return below also destroys those already started.
    std::vector<std::unique_ptr<PhoneSim>> phones;
    QStringList args{QStringLiteral("--yes"), QStringLiteral("--no-progress")};
    for (int i = 0; i < PHONES; ++i) {
        phones.push_back(std::make_unique<PhoneSim>());
        if (!phones.back()->isRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(phones.back()->errorString()));
            return 1;
        }
        args << QStringLiteral("--serial") << phones.back()->serial();
    }
    // By convention "--" ends the options, so the folder is taken as an argument whatever its
    // first character.
    args << QStringLiteral("--") << images;
    // fastboot takes its default device from this variable, and child processes inherit it.
    // Without it, the --serial arguments alone name the phones.
    qunsetenv("ANDROID_SERIAL");

    int wrong = 0;
    const int early = std::min(10, rounds);
    std::vector<ProcessSample> atEarly(PHONES), atEnd(PHONES);
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        QProcess cli;
        // Puts stderr into the same buffer, so the search for FAIL and the printout of a bad round
        // cover both streams.
        cli.setProcessChannelMode(QProcess::MergedChannels);
        cli.start(TestPaths::executable(QStringLiteral("korvane-cli")), args);
        // False on a timeout as well as on a failed start. A process still running is killed when
        // cli goes out of scope, before the next round starts.
        const bool ended = cli.waitForFinished(120000);
        const QByteArray out = cli.readAll();
        // One process reports for all phones, so PASS must occur exactly eight times: seven or
        // nine make the round wrong even with exit status 0.
        const bool passed = ended && cli.exitStatus() == QProcess::NormalExit &&
                            cli.exitCode() == 0 && out.count("PASS") == PHONES &&
                            !out.contains("FAIL");
        if (!passed) {
            ++wrong;
            std::fprintf(stderr, "round %d: exit %d\n%s\n", round, cli.exitCode(), out.constData());
        }
        for (int i = 0; i < PHONES; ++i) {
            // Two separate tests, because with 10 rounds or fewer early equals rounds and both
            // samples must be filled in the same pass.
            if (round == early)
                atEarly[i] = ProcessSample::Take(phones[i]->processId());
            if (round == rounds)
                atEnd[i] = ProcessSample::Take(phones[i]->processId());
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    // Each maximum starts at 0 and keeps the worst phone, not the sum: growths of -100, 300 and 40
    // KiB give 300, and a phone that shrank can't hide one that grew.
    long rssGrowth = 0;
    int descriptors = 0, threads = 0, children = 0;
    for (int i = 0; i < PHONES; ++i) {
        rssGrowth = std::max(rssGrowth, atEnd[i].rssKiB - atEarly[i].rssKiB);
        descriptors = std::max(descriptors, atEnd[i].descriptors - atEarly[i].descriptors);
        threads = std::max(threads, atEnd[i].threads - atEarly[i].threads);
        children = std::max(children, atEnd[i].children - atEarly[i].children);
    }
    int flashes = 0;
    for (const auto& phone : phones)
        for (const QString& line : phone->journal())
            flashes += line.startsWith(QStringLiteral("flash ")) ? 1 : 0;
    std::printf(
        "korvane-cli --serial x%d: %d rounds in %.0f s (%.2f s a round), %d flashes stored\n",
        PHONES, rounds, seconds, seconds / rounds, flashes);
    // Shows the first phone as an example; the growth figures below take the worst of all eight.
    std::printf(
        "  phonesim at round %d / %d: rss %ld / %ld KiB, %d / %d descriptors, %d / %d threads\n",
        early, rounds, atEarly[0].rssKiB, atEnd[0].rssKiB, atEarly[0].descriptors,
        atEnd[0].descriptors, atEarly[0].threads, atEnd[0].threads);
    Figure("cli: wrong verdicts or exit statuses", wrong, "<=", 0, "");
    // 100 rounds on 8 phones expect 800 times IMAGE_COUNT flashes. The subtraction goes below zero
    // if more were stored, which still prints as within the target.
    Figure("cli: flashes missing on the phones", rounds * PHONES * IMAGE_COUNT - flashes, "<=", 0,
           "");
    // Two searches, since a tool that outlives korvane-cli is no longer under this process but can
    // still be found by the image folder it mentions. A process matching both counts twice, which
    // doesn't matter for a target of zero.
    Figure("cli: leftover children and tools",
           ProcessProbe::Children(QCoreApplication::applicationPid(), "korvane-cli") +
               ProcessProbe::Mentioning(images).size(),
           "<=", 0, "");
    Figure("cli: worst phonesim memory growth, round 10 to the last", double(rssGrowth), "<=", 2048,
           "KiB");
    Figure("cli: worst phonesim descriptor growth", descriptors, "<=", 0, "");
    Figure("cli: worst phonesim thread growth", threads, "<=", 0, "");
    Figure("cli: worst phonesim children growth", children, "<=", 0, "");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin on construction. It replaces
    // any value set by the caller.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that isn't a number, so "abc" and "-5" both become 1 run. That also
    // keeps the per-run averages from dividing by zero.
    const int windowRuns = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int cliRounds = argc > 2 ? std::max(1, atoi(argv[2])) : 100;

    WorkFolder work;
    const QString images = work.makeImages();
    if (!work.isValid() || images.isEmpty() || !work.writeConfig(images)) {
        std::fprintf(stderr, "cannot set up the work folder: %s\n", qPrintable(work.errorString()));
        return 1;
    }
    // Every run lock of this benchmark in a folder of its own, which the first run makes as a
    // lock folder must be (sticky): one made here as an ordinary folder would refuse every run.
    const QString locks = work.filePath(QStringLiteral("locks"));
    work.setEnv("KORVANE_LOCK_DIR", locks.toLocal8Bit());

    // The window session and its phone are gone before the second part starts, so the two parts
    // don't load each other.
    if (WindowDay(windowRuns) != 0)
        return 1;
    return CliDay(cliRounds, images);
}
