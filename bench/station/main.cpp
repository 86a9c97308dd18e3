// Many phones at once: BENCH_PHONES phonesims, each taking downloads at BENCH_RATE MB/s and
// storing nothing, one thirteen-image set. The wall time of korvane-cli --yes with every serial
// against one phone's run alone, alternating, median of the pairwise ratios (target: at most
// BENCH_TARGET). Built twice: eight USB 2.0 phones (40 MB/s, 128 MiB, 1.10) and a bench of 32
// at a pace the machine can serve for all of them (10 MB/s, 48 MiB, 1.15).
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int PHONES = BENCH_PHONES;
const char RATE[] = BENCH_RATE;
const char TARGET[] = BENCH_TARGET;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Row sizes, multiples of 4096, that add up to total bytes: half of it system, a quarter
// userdata, the rest shared by the other rows.
QVector<qint64> Sizes(qint64 total) {
    const qint64 page = 4096;
    const qint64 pages = total / page;
    QVector<qint64> sizes(IMAGE_COUNT, 0);
    qint64 left = pages;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const QByteArray partition(g_imageTable[row].pszPartition);
        if (partition == "system")
            sizes[row] = pages / 2;
        else if (partition == "userdata")
            sizes[row] = pages / 4;
    }
    for (qint64 s : sizes)
        left -= s;
    const int others = IMAGE_COUNT - 2;
    int seen = 0;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        if (sizes[row] != 0)
            continue;
        ++seen;
        sizes[row] = seen == others ? left : (pages - pages / 2 - pages / 4) / others;
        left -= sizes[row];
    }
    for (qint64& s : sizes)
        s *= page;
    return sizes;
}

// One korvane-cli run's wall time in seconds; negative when it did not pass.
double TimeRun(const QStringList& serials, const QString& images, const QProcessEnvironment& env) {
    QStringList args{QStringLiteral("--yes")};
    for (const QString& serial : serials)
        args << QStringLiteral("--serial") << serial;
    args << QStringLiteral("--") << images;
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(TestPaths::executable(QStringLiteral("korvane-cli")), args);
    const bool finished = process.waitForFinished(-1);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    const qint64 setMiB = argc > 2 ? std::max(13, std::atoi(argv[2])) : BENCH_SET_MIB;

    // The runs' records go beside Config.ini in the current directory: the benchmark's own
    // folder, never the tree it was started from.
    WorkFolder work;
    const QString images = work.filePath(QStringLiteral("images"));
    if (!work.isValid() || !QDir().mkpath(images) ||
        !ImageSetMaker::write(images, Sizes(setMiB << 20))) {
        std::fputs("bench_station: cannot write the image set\n", stderr);
        return 1;
    }
    std::vector<std::unique_ptr<PhoneSim>> phones;
    QStringList serials;
    for (int i = 0; i < PHONES; ++i) {
        phones.push_back(std::make_unique<PhoneSim>(QStringList{
            QStringLiteral("--discard"), QStringLiteral("--rate"), QLatin1String(RATE)}));
        if (!phones.back()->isRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(phones.back()->errorString()));
            return 1;
        }
        serials << phones.back()->serial();
    }
    // Locks of the benchmark's own, never the machine's.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_LOCK_DIR"), work.filePath(QStringLiteral("locks")));

    std::printf("%d phonesims --discard --rate %s, a set of %lld MiB, %d pairs, %d cores\n", PHONES,
                RATE, static_cast<long long>(setMiB), pairs, QThread::idealThreadCount());
    std::vector<double> alone, together, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        // Each pair's lone phone is another one, so that every phonesim takes its turn.
        const double one = TimeRun({serials.at(pair % PHONES)}, images, env);
        const double all = TimeRun(serials, images, env);
        if (one < 0 || all < 0) {
            std::fputs("bench_station: a run did not pass\n", stderr);
            return 1;
        }
        alone.push_back(one);
        together.push_back(all);
        ratios.push_back(all / one);
        std::printf("  pair %d: one phone %.3f s, %d phones %.3f s, ratio %.3f\n", pair + 1, one,
                    PHONES, all, all / one);
        std::fflush(stdout);
    }
    std::printf("one phone alone: median %.3f s\n", Median(alone));
    std::printf("%d phones at once: median %.3f s\n", PHONES, Median(together));
    std::printf("%d phones against one, median of pairwise ratios: %.3f (target <= %s)\n", PHONES,
                Median(ratios), TARGET);
    return 0;
}
