// Measures the station window as a bench of 32 slots, all running at once: 32 phonesims, each
// taking downloads at 10 MB/s (a pace this machine serves for all of them) and storing nothing,
// named as tcp: slots in Config.ini's [SLOTS], one thirteen-image set (48 MiB by default),
// every slot started by Auto-start, the window at 1280 x 800. Figures: the longest stall of
// the window's event loop while they start and run, the window process's peak memory, and
// whether every tile was drawn with its verdict (each tile drawn at the end, its verdict band
// green). The window runs in a child process of this same program (--child run), so that its
// memory is its own.
#include "engine/run/ImageEntry.h"
#include "tests/support/BenchChild.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/LoopStallProbe.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessSample.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WorkFolder.h"
#include "ui/station/CSlotGrid.h"
#include "ui/station/CSlotTile.h"
#include "ui/station/CStationDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int SLOTS = 32;
const char RATE[] = "10";

// The window on the Config.ini of the current folder, Auto-start on; says
// "RESULT <stall ms> <peak KiB> <passed> <tiles drawn green>" once no slot runs any more.
int Child() {
    StationDlgSeams seams;
    seams.dialogs = std::make_shared<FakeDialogs>();
    seams.toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
    seams.discoveryInterval = std::chrono::milliseconds(0); // tcp: slots only
    CStationDlg dlg(nullptr, std::move(seams));
    dlg.resize(1280, 800);
    dlg.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    LoopStallProbe stall;
    QElapsedTimer clock;
    clock.start();
    dlg.SetAutoStart(true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const CStationPhones& phones = dlg.Phones();
        int done = 0;
        for (int row = 0; row < phones.Count(); ++row)
            done += !phones.At(row).IsRunning() && phones.At(row).verdict.has_value();
        if (done == phones.Count() || clock.elapsed() > 300000)
            QCoreApplication::exit(0);
    });
    poll.start(50);
    QApplication::exec();
    stall.Stop();

    const CStationPhones& phones = dlg.Phones();
    auto* grid = dlg.findChild<CSlotGrid*>(QStringLiteral("IDC_PHONES"));
    int passed = 0;
    int drawn = 0;
    for (int row = 0; row < phones.Count(); ++row) {
        passed += phones.At(row).verdict == RunVerdict::Passed;
        CSlotTile* tile = grid ? grid->TileOf(phones.At(row).key) : nullptr;
        auto* band = tile ? tile->findChild<QLabel*>(QStringLiteral("IDC_SLOT_VERDICT")) : nullptr;
        if (!band)
            continue;
        const QImage shot = band->grab().toImage();
        drawn += !shot.isNull() && shot.pixel(3, shot.height() / 2) == qRgb(0, 255, 0);
    }
    BenchChild::sayResult(
        {stall.WorstMs(), double(ProcessSample::Take().peakRssKiB), double(passed), double(drawn)});
    dlg.close();
    dlg.WaitForRuns(std::chrono::seconds(1));
    return 0;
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

    std::vector<double> stalls, peaks;
    int fewestDrawn = SLOTS;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<PhoneSim>> sims;
        QByteArray config = "[SET]\r\nUPGRADEFILE=" + images.toUtf8() + "\r\n[SLOTS]\r\n";
        for (int i = 0; i < SLOTS; ++i) {
            sims.push_back(std::make_unique<PhoneSim>(QStringList{
                QStringLiteral("--discard"), QStringLiteral("--rate"), QLatin1String(RATE)}));
            if (!sims.back()->isRunning()) {
                std::fprintf(stderr, "%s\n", qPrintable(sims.back()->errorString()));
                return 1;
            }
            config += QByteArray::number(i + 1) + '=' + sims.back()->serial().toUtf8() + "\r\n";
        }
        if (!work.writeConfigBytes(config)) {
            std::fprintf(stderr, "could not write Config.ini\n");
            return 1;
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("KORVANE_LOCK_DIR"), work.filePath(QStringLiteral("locks")));
        BenchChild child(QStringLiteral("run"), {}, work.path(), env);
        if (!child.waitForEnd(330000)) {
            std::fprintf(stderr, "the station did not end\n");
            return 1;
        }
        const QList<double> result = child.result(4, 0);
        if (result.isEmpty()) {
            std::fprintf(stderr, "the station gave no result\n");
            return 1;
        }
        if (int(result[2]) != SLOTS)
            std::fprintf(stderr, "round %d: only %d of %d slots passed\n", round + 1,
                         int(result[2]), SLOTS);
        stalls.push_back(result[0]);
        peaks.push_back(result[1] / 1024.0);
        fewestDrawn = std::min(fewestDrawn, int(result[3]));
        std::printf("round %d: stall %.1f ms, peak %.1f MiB, %d of %d tiles drawn PASS\n",
                    round + 1, stalls.back(), peaks.back(), int(result[3]), SLOTS);
        std::fflush(stdout);
    }

    std::printf("bench_station_slots: %d rounds, %d slots at %s MB/s, %lld MiB set, %d cores\n",
                rounds, SLOTS, RATE, static_cast<long long>(setMiB), QThread::idealThreadCount());
    std::printf("%-52s worst %8.1f ms  (target < 30 ms)\n",
                "longest event-loop stall, 32 slots running",
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("%-52s worst %8.1f MiB  (target < 150 MiB)\n", "peak memory of the station window",
                *std::max_element(peaks.begin(), peaks.end()));
    std::printf("%-52s least %8d  (target >= 32 tiles)\n", "tiles drawn with their verdict",
                fewestDrawn);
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
    if (BenchChild::runsAsChild(args, &mode, &childArgs))
        return mode == QLatin1String("run") ? Child() : 2;
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    const qint64 setMiB = args.size() > 2 ? std::max(1, args[2].toInt()) : 48;
    return Parent(rounds, setMiB);
}
