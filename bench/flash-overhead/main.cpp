// Flash overhead of korvane-cli against a plain shell loop of the same thirteen fastboot calls.
//  1. 256 MiB into phonesim paced at 100 MB/s (a fast USB link), alternating korvane-cli and the
//     loop: the median of the pairwise time ratios (target: at most 1.01).
//     The same with korvane-cli's standard error on a pseudo-terminal, so that its status line
//     is drawn all along (target: at most 1.01 too).
//     korvane-cli's runs include the guard's one `getvar all` (the partition sizes).
//  2. Without pacing, a small set: the fixed cost of a whole run (median pairwise difference,
//     target under 30 ms), and where it lies (start-up to the first write's start, the guard's
//     call included, between writes, after the last one), taken with a stamping stand-in for
//     fastboot in both.
//  3. The same small set with an android-info.txt (three requirements, one asked on its own):
//     what it adds to a run of korvane-cli (median pairwise difference, target at most 0.1 s).
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The thirteen calls as an operator's script would make them: $0 is the tool, $1 the folder.
QString LoopScript() {
    QString script;
    for (int i = 0; i < IMAGE_COUNT; ++i)
        script += QStringLiteral("\"$0\" flash %1 \"$1\"/%2 || exit 1\n")
                      .arg(QLatin1String(g_imageTable[i].pszPartition),
                           QLatin1String(g_imageTable[i].pszFile));
    return script;
}

struct Timed {
    bool ok = false;
    long long startNs = 0;
    long long endNs = 0;
    double ms() const { return double(endNs - startNs) / 1e6; }
};

Timed Run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    Timed timed;
    timed.startNs = NowNs();
    process.start(program, args);
    const bool finished = process.waitForFinished(-1);
    timed.endNs = NowNs();
    timed.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return timed;
}

// program with standard error on a pseudo-terminal (which this side drains) and standard output
// thrown away, as at a bench where the log is redirected and the operator watches the status.
Timed RunOnTerminal(const QString& program, const QStringList& args) {
    QList<QByteArray> argv{QFile::encodeName(program)};
    for (const QString& arg : args)
        argv << QFile::encodeName(arg);
    std::vector<char*> pointers;
    for (QByteArray& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    Timed timed;
    int master = -1;
    timed.startNs = NowNs();
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        ::dup2(null, STDOUT_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(null);
    if (child < 0)
        return timed;
    char buffer[4096];
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 1000) > 0 && ::read(master, buffer, sizeof buffer) <= 0)
            break; // EIO: the program and its terminal are gone
    }
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    timed.endNs = NowNs();
    ::close(master);
    timed.ok = reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return timed;
}

struct Breakdown {
    double startup = 0; // launch to the first tool start
    double between = 0; // sum of the gaps between one tool's end and the next one's start
    double tail = 0;    // last tool's end to the program's end
};

bool ReadStamps(const QString& log, const Timed& run, Breakdown& out) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    std::vector<std::pair<long long, long long>> calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            calls.emplace_back(fields[0].toLongLong(), fields[1].toLongLong());
    }
    // korvane-cli's guard asks the phone once before the writes: that call counts as start-up.
    if (calls.size() != std::size_t(IMAGE_COUNT) && calls.size() != std::size_t(IMAGE_COUNT + 1))
        return false;
    const std::size_t first = calls.size() - std::size_t(IMAGE_COUNT);
    out.startup = double(calls[first].first - run.startNs) / 1e6;
    out.between = 0;
    for (std::size_t i = first + 1; i < calls.size(); ++i)
        out.between += double(calls[i].first - calls[i - 1].second) / 1e6;
    out.tail = double(run.endNs - calls.back().second) / 1e6;
    return true;
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_flash_overhead: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);

    // Images and phonesim's store in memory where possible: disk write-back stalls of 256 MiB
    // a run would swamp the few milliseconds measured here.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    QTemporaryDir work;
    if (!work.isValid())
        Die("no temporary folder");
    const QString bigSet = work.filePath(QStringLiteral("big"));
    const QString smallSet = work.filePath(QStringLiteral("small"));
    const qint64 MiB = 1024 * 1024;
    // 256 MiB in all, system.img the largest.
    const QVector<qint64> bigSizes{8 * MiB, 1 * MiB,  1 * MiB,  1 * MiB,  1 * MiB,
                                   1 * MiB, 4 * MiB,  16 * MiB, 32 * MiB, 8 * MiB,
                                   2 * MiB, 16 * MiB, 165 * MiB};
    if (!QDir().mkpath(bigSet) || !QDir().mkpath(smallSet) ||
        !ImageSetMaker::write(bigSet, bigSizes) || !ImageSetMaker::write(smallSet))
        Die("cannot write the image sets");

    const QString cli = TestPaths::executable(QStringLiteral("korvane-cli"));
    const QString fastboot = TestPaths::binDir() + QStringLiteral("/cmd/fastboot");
    const QString script = LoopScript();
    auto runCli = [&](const QString& set, const QString& program, const QProcessEnvironment& env) {
        return Run(program, {QStringLiteral("--yes"), set}, env);
    };
    auto runLoop = [&](const QString& set, const QString& tool, const QProcessEnvironment& env) {
        return Run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, tool, set}, env);
    };

    // 1. Paced.
    {
        PHONESIM_START_OR_RETURN(sim, QStringLiteral("--rate"), QStringLiteral("100"));
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        std::printf("256 MiB into phonesim --rate 100, %d pairs:\n", pairs);
        std::vector<double> ratios, terminalRatios;
        for (int i = 0; i < pairs; ++i) {
            Timed a, b, t;
            if (i % 2 == 0) {
                a = runCli(bigSet, cli, env);
                b = runLoop(bigSet, fastboot, env);
                t = RunOnTerminal(cli, {QStringLiteral("--yes"), bigSet});
            } else {
                t = RunOnTerminal(cli, {QStringLiteral("--yes"), bigSet});
                b = runLoop(bigSet, fastboot, env);
                a = runCli(bigSet, cli, env);
            }
            if (!a.ok || !b.ok || !t.ok)
                Die("a paced run failed");
            ratios.push_back(a.ms() / b.ms());
            terminalRatios.push_back(t.ms() / b.ms());
            std::printf("  pair %d: korvane-cli %.1f ms (status on a terminal %.1f ms), shell loop "
                        "%.1f ms, ratio %.4f (%.4f)\n",
                        i + 1, a.ms(), t.ms(), b.ms(), ratios.back(), terminalRatios.back());
        }
        std::printf("median ratio korvane-cli / shell loop: %.4f (target <= 1.01)\n",
                    Median(ratios));
        std::printf("median ratio with the status line on a terminal: %.4f (target <= 1.01)\n\n",
                    Median(terminalRatios));
    }

    // 2. Unpaced: the fixed cost.
    PHONESIM_START_OR_RETURN(sim);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const int rounds = 2 * pairs + 1;
    runCli(smallSet, cli, env); // warm the caches
    runLoop(smallSet, fastboot, env);
    std::vector<double> differences, cliTimes, loopTimes;
    for (int i = 0; i < rounds; ++i) {
        const Timed a = runCli(smallSet, cli, env);
        const Timed b = runLoop(smallSet, fastboot, env);
        if (!a.ok || !b.ok)
            Die("an unpaced run failed");
        cliTimes.push_back(a.ms());
        loopTimes.push_back(b.ms());
        differences.push_back(a.ms() - b.ms());
    }
    std::printf(
        "small set, no pacing, %d rounds: korvane-cli %.1f ms, shell loop %.1f ms (medians)\n",
        rounds, Median(cliTimes), Median(loopTimes));
    std::printf("fixed cost of a whole run (median difference): %.2f ms (target < 30 ms)\n",
                Median(differences));

    // Where it lies: the same runs with a stamping stand-in for fastboot. korvane-cli takes its
    // tool from cmd/ beside itself, so a copy of it gets the stand-in there.
    const QString stamp =
        QCoreApplication::applicationDirPath() + QStringLiteral("/bench_fastboot_stamp");
    const QString stampBin = work.filePath(QStringLiteral("stampbin"));
    const QString cliCopy = stampBin + QStringLiteral("/korvane-cli");
    if (!QDir().mkpath(stampBin + QStringLiteral("/cmd")) || !QFile::copy(cli, cliCopy) ||
        !QFile::link(stamp, stampBin + QStringLiteral("/cmd/fastboot")))
        Die("cannot set up the stamping stand-in");
    const QString log = work.filePath(QStringLiteral("stamps.txt"));
    env.insert(QStringLiteral("KORVANE_STAMP_TOOL"), QFileInfo(fastboot).canonicalFilePath());
    env.insert(QStringLiteral("KORVANE_STAMP_LOG"), log);
    std::vector<double> startup[2], between[2], tail[2];
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            QFile::remove(log);
            const Timed run =
                which == 0 ? runCli(smallSet, cliCopy, env) : runLoop(smallSet, stamp, env);
            Breakdown b;
            if (!run.ok || !ReadStamps(log, run, b))
                Die("a stamped run failed");
            startup[which].push_back(b.startup);
            between[which].push_back(b.between);
            tail[which].push_back(b.tail);
        }
    }
    std::printf("medians (korvane-cli / shell loop / difference):\n");
    const auto show = [](const char* what, const std::vector<double>& c,
                         const std::vector<double>& l, int per) {
        const double mc = Median(c) / per, ml = Median(l) / per;
        std::printf("  %-38s %7.2f ms %7.2f ms %7.2f ms\n", what, mc, ml, mc - ml);
    };
    show("start-up to first write (guard included)", startup[0], startup[1], 1);
    show("between writes, per row (12 gaps)", between[0], between[1], IMAGE_COUNT - 1);
    show("last tool's end to exit", tail[0], tail[1], 1);

    // 3. What a set's requirements add.
    const QString infoSet = work.filePath(QStringLiteral("info"));
    if (!QDir().mkpath(infoSet) || !ImageSetMaker::write(infoSet))
        Die("cannot write the image set with android-info.txt");
    QFile info(infoSet + QStringLiteral("/android-info.txt"));
    if (!info.open(QIODevice::WriteOnly) ||
        info.write("require board=phonesim\nrequire version=0.4\n"
                   "require partition-exists=system\n") <= 0)
        Die("cannot write android-info.txt");
    info.close();
    QProcessEnvironment plainEnv = QProcessEnvironment::systemEnvironment();
    std::vector<double> infoCosts;
    for (int i = 0; i < rounds; ++i) {
        const Timed plain = runCli(smallSet, cli, plainEnv);
        const Timed guarded = runCli(infoSet, cli, plainEnv);
        if (!plain.ok || !guarded.ok)
            Die("a run with android-info.txt failed");
        infoCosts.push_back(guarded.ms() - plain.ms());
    }
    std::printf("\nandroid-info.txt's three requirements add (median difference): %.2f ms "
                "(target <= 100 ms)\n",
                Median(infoCosts));
    return 0;
}
