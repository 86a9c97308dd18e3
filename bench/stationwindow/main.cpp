// Measures the station window with eight phones running at once: eight phonesims, each taking
// downloads at 40 MB/s (a USB 2.0 phone) and storing nothing, one thirteen-image set (128 MiB
// by default), every phone started by Auto-start. Figures: the longest stall of the window's
// event loop while they start and run, the window process's peak memory, the mean time from one
// of discovery's `fastboot devices -l` to the next (at most one a second), and the time from
// closing the window while all eight write to the program's end. The window runs in a child
// process of this same program (--child run, --child close), so that its memory is its own.
#include "engine/run/ImageEntry.h"
#include "tests/support/BenchChild.h"
#include "tests/support/FakeClient.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/LoopStallProbe.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProcessSample.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WorkFolder.h"
#include "ui/station/CStationDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int PHONES = 8;
const char RATE[] = "40";

// The window with every serial given, Auto-start on; says "RESULT <stall ms> <peak KiB>
// <ended> <passed>" once no phone runs any more.
int Child(const QString& toolDir, const QStringList& serials) {
    StationDlgSeams seams;
    seams.dialogs = std::make_shared<FakeDialogs>();
    seams.toolDir = toolDir;
    CStationDlg dlg(nullptr, std::move(seams));
    dlg.show();
    // The window's first drawing is start-up, not the running phones: let it pass.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    LoopStallProbe stall;
    QElapsedTimer clock;
    clock.start();

    for (const QString& serial : serials)
        dlg.AddNetworkPhone(serial.toLocal8Bit());
    dlg.SetAutoStart(true);

    int ended = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const CStationPhones& phones = dlg.Phones();
        int done = 0;
        for (int row = 0; row < phones.Count(); ++row)
            done += !phones.At(row).IsRunning() && phones.At(row).verdict.has_value();
        ended = done;
        if (done == phones.Count() || clock.elapsed() > 300000)
            QCoreApplication::exit(0);
    });
    poll.start(50);
    QApplication::exec();
    stall.Stop();
    int passed = 0;
    for (int row = 0; row < dlg.Phones().Count(); ++row)
        passed += dlg.Phones().At(row).verdict == RunVerdict::Passed;
    BenchChild::sayResult(
        {stall.WorstMs(), double(ProcessSample::Take().peakRssKiB), double(ended), double(passed)});
    dlg.close();
    dlg.WaitForRuns(std::chrono::seconds(1));
    return 0;
}

// As the program ends: the window closed while every phone writes, then the bounded wait for
// the runs. Says "CLOSING" just before the close.
int ChildClose(const QString& toolDir, const QStringList& serials) {
    {
        StationDlgSeams seams;
        seams.dialogs = std::make_shared<FakeDialogs>();
        seams.toolDir = toolDir;
        CStationDlg dlg(nullptr, std::move(seams));
        for (const QString& serial : serials)
            dlg.AddNetworkPhone(serial.toLocal8Bit());
        dlg.SetAutoStart(true);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ProcessProbe::Children(QCoreApplication::applicationPid(), "fastboot", false) ==
                serials.size()) {
                poll.stop();
                BenchChild::say("CLOSING");
                dlg.close();
            }
        });
        poll.start(20);
        dlg.exec();
        dlg.WaitForRuns(std::chrono::milliseconds(800)); // as korvane-station does
    }
    return 0;
}

// The real client for every call, noting when each listing began.
std::unique_ptr<FakeClient> MakeCountingTool() {
    auto client = std::make_unique<FakeClient>();
    client->setRoutes({{FakeClient::UNPINNED, "devices", FakeClient::To::Client}});
    return client;
}

// The mean time from one listing to the next, in ms; -1 with fewer than two. The mean, since
// each is noted by a shell that starts a few milliseconds late or early.
double MeanListingGap(const QList<qint64>& times) {
    if (times.size() < 2)
        return -1;
    return (times.back() - times.front()) / 1e6 / double(times.size() - 1);
}

int Parent(int rounds, qint64 setMiB) {
    WorkFolder work;
    const QString images = work.filePath(QStringLiteral("images"));
    QDir().mkpath(images);
    const qint64 page = 4096;
    QVector<qint64> sizes(IMAGE_COUNT, (setMiB << 20) / IMAGE_COUNT / page * page);
    if (!ImageSetMaker::write(images, sizes)) {
        std::fprintf(stderr, "could not write the image set\n");
        return 1;
    }
    if (!work.writeConfig(images)) {
        std::fprintf(stderr, "could not write Config.ini\n");
        return 1;
    }

    std::vector<double> stalls, peaks, gaps, closes;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<PhoneSim>> sims;
        QStringList serials;
        for (int i = 0; i < PHONES; ++i) {
            sims.push_back(std::make_unique<PhoneSim>(QStringList{
                QStringLiteral("--discard"), QStringLiteral("--rate"), QLatin1String(RATE)}));
            if (!sims.back()->isRunning()) {
                std::fprintf(stderr, "%s\n", qPrintable(sims.back()->errorString()));
                return 1;
            }
            serials << sims.back()->serial();
        }
        const std::unique_ptr<FakeClient> tool = MakeCountingTool();
        const QString toolDir = tool->dir();

        QProcessEnvironment env;
        env.insert(QStringLiteral("KORVANE_LOCK_DIR"), work.filePath(QStringLiteral("locks")));
        BenchChild child(QStringLiteral("run"), QStringList{toolDir} + serials, work.path(), env);
        if (!child.waitForEnd(330000)) {
            std::fprintf(stderr, "the station did not end\n");
            return 1;
        }
        const QList<double> result = child.result(4, 0);
        if (result.isEmpty()) {
            std::fprintf(stderr, "the station gave no result\n");
            return 1;
        }
        if (int(result[3]) != PHONES)
            std::fprintf(stderr, "round %d: only %d of %d phones passed\n", round + 1,
                         int(result[3]), PHONES);
        stalls.push_back(result[0]);
        peaks.push_back(result[1] / 1024.0);
        const QList<qint64> listingTimes = tool->listingTimes();
        const int listings = int(listingTimes.size());
        gaps.push_back(MeanListingGap(listingTimes));

        // Every phone hung in its last write, the window closed.
        std::vector<std::unique_ptr<PhoneSim>> hung;
        QStringList hungSerials;
        for (int i = 0; i < PHONES; ++i) {
            hung.push_back(std::make_unique<PhoneSim>(QStringList{QStringLiteral("--discard"),
                                                                  QStringLiteral("--hang-on"),
                                                                  QStringLiteral("system")}));
            hungSerials << hung.back()->serial();
        }
        BenchChild closing(QStringLiteral("close"), QStringList{toolDir} + hungSerials, work.path(),
                           env);
        const qint64 closedAt = closing.waitForLine("CLOSING", nullptr, 60000);
        closing.waitForEnd(30000);
        closes.push_back(closedAt < 0 ? -1.0 : double(closing.elapsed() - closedAt));

        std::printf("round %d: stall %.1f ms, peak %.1f MiB, %d listings %.0f ms apart, "
                    "closed to ended %.0f ms\n",
                    round + 1, stalls.back(), peaks.back(), listings, gaps.back(), closes.back());
    }

    std::printf("bench_station_window: %d rounds, %d phones at %s MB/s, %lld MiB set, %d cores\n",
                rounds, PHONES, RATE, static_cast<long long>(setMiB), QThread::idealThreadCount());
    std::printf("%-52s worst %8.1f ms  (target < 30 ms)\n",
                "longest event-loop stall, eight phones running",
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("%-52s worst %8.1f MiB  (target < 150 MiB)\n", "peak memory of the station window",
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf("%-52s least %8.0f ms  (target >= 990 ms)\n",
                "time from one device listing to the next (mean)",
                *std::min_element(gaps.begin(), gaps.end()));
    std::printf("%-52s worst %8.0f ms  (target < 1000 ms)\n",
                "window closed mid-run to the program's end",
                *std::max_element(closes.begin(), closes.end()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString mode;
    QStringList childArgs;
    if (BenchChild::runsAsChild(args, &mode, &childArgs) && !childArgs.isEmpty()) {
        if (mode == QLatin1String("run"))
            return Child(childArgs[0], childArgs.mid(1));
        if (mode == QLatin1String("close"))
            return ChildClose(childArgs[0], childArgs.mid(1));
        return 2;
    }
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    const qint64 setMiB = args.size() > 2 ? std::max(1, args[2].toInt()) : 128;
    return Parent(rounds, setMiB);
}
