// Faults of the machine during a run, each with a clear result, nothing lost and no false
// verdict: the image folder removed mid-run, the tool killed from outside mid-write, and the
// wall clock set back (the run's times come from a monotonic clock; shown with an injected one).
// Config.ini on a full file system is the settings suite's (a write beyond the file-size limit
// keeps the old file whole and says why).
#include "engine/run/CRunProgress.h"
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/tool/CFastbootRunner.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/RealRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The run's ending: FAIL shown, Upgrade back, and never PASS.
void CheckFailureEnding(const FakeUpgradeHost& host) {
    const QStringList calls = host.Calls();
    QVERIFY(!calls.contains(QStringLiteral("pass")));
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void folderRemovedMidRun_data();
    void folderRemovedMidRun();
    void toolKilledMidWrite();
    void wallClockSetBack();
};

void TestFaults::folderRemovedMidRun_data() {
    QTest::addColumn<int>("row"); // removed as this row's message is shown
    QTest::newRow("before the first write") << 0;
    QTest::newRow("mid-run") << 6;
    QTest::newRow("before the last write") << 12;
}

void TestFaults::folderRemovedMidRun() {
    QFETCH(int, row);
    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(folder) && ImageSetMaker::write(folder));
    const RunStartResult plan = PlanFor(folder);
    PHONESIM_START(sim);
    FakeUpgradeHost host;
    const QByteArray message = g_imageTable[row].pszProgress;
    host.onAppendLog = [&](const char* line) {
        if (message == line)
            QDir(folder).removeRecursively();
    };
    CFastbootRunner runner = RealRunner();

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);

    // That row fails with the tool's own reason, the rescue reboot follows, nothing else.
    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * row + 3);
    QCOMPARE(log[2 * row], QString::fromLatin1(message));
    QVERIFY2(log[2 * row + 1].contains(QStringLiteral("cannot load")),
             qPrintable(log[2 * row + 1]));
    QVERIFY2(log.last().contains(QStringLiteral("Rebooting")), qPrintable(log.last()));
    CheckFailureEnding(host);
    // The rows before were written whole; nothing was written from the gone folder.
    QCOMPARE(Flashed(sim), PartitionsBefore(row));
    for (int i = 0; i < row; ++i)
        QCOMPARE(sim.stored(QLatin1String(g_imageTable[i].pszPartition)),
                 ImageSetMaker::content(i, ImageSetMaker::defaultSize(i)));
    QCOMPARE(sim.journal().last(), QStringLiteral("reboot"));
}

void TestFaults::toolKilledMidWrite() {
    // The phone takes sdi's data and never answers its flash command: the tool waits in the
    // write until something outside the program kills it.
    constexpr int ROW = 4;
    const QString partition = QLatin1String(g_imageTable[ROW].pszPartition);
    QCOMPARE(partition, QStringLiteral("sdi"));
    QTemporaryDir work;
    QVERIFY(ImageSetMaker::write(work.path()));
    const RunStartResult plan = PlanFor(work.path());
    PHONESIM_START(sim, QStringLiteral("--hang-on"), partition);
    FakeUpgradeHost host;
    CFastbootRunner runner = RealRunner();

    std::atomic<qint64> killed{0};
    std::atomic<bool> done{false};
    std::thread outsider([&] {
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < TimeoutScale::ms(30000)) {
            QFile journal(sim.storeDir() + QStringLiteral("/journal.txt"));
            if (journal.open(QIODevice::ReadOnly) &&
                journal.readAll().contains("# hanging on flash " + partition.toLatin1())) {
                if (const qint64 tool = ProcessProbe::LiveChild(getpid(), "fastboot")) {
                    ::kill(pid_t(tool), SIGKILL);
                    killed = tool;
                    return;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const RunVerdict result = UpgradeWorker(host, runner, plan).Run();
    done = true;
    outsider.join();

    QVERIFY(killed != 0);
    QCOMPARE(result, RunVerdict::Failed);
    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * ROW + 3);
    QCOMPARE(log[2 * ROW], QLatin1String(g_imageTable[ROW].pszProgress));
    QVERIFY2(log.last().contains(QStringLiteral("Rebooting")), qPrintable(log.last()));
    CheckFailureEnding(host);
    QCOMPARE(Flashed(sim), PartitionsBefore(ROW));
    QCOMPARE(sim.journal().last(), QStringLiteral("reboot"));
    QVERIFY(!ProcessProbe::Alive(killed));
}

void TestFaults::wallClockSetBack() {
    // The clock a wall clock would be: it goes back an hour in the middle of the run. The
    // run's times must neither go negative nor count the jump.
    std::chrono::nanoseconds now = 10h;
    const std::vector<qint64> sizes(IMAGE_COUNT, qint64(2) << 20);
    CRunProgress progress(sizes, [&now] { return now; });
    progress.RowStarted(0);
    now += 3s;
    progress.RowConfirmed(0);
    progress.RowStarted(1);
    now -= 1h;
    progress.ToolText("Sending 'sbl1'");
    QCOMPARE(progress.Elapsed(), 0ns);
    QCOMPARE(progress.RowElapsed(), 0ns);
    for (const QString& text : {progress.LiveText(), progress.TimesText(), progress.StatusLine()})
        QVERIFY2(!text.contains(QLatin1Char('-')), qPrintable(text));
    now += 2s;
    progress.RowConfirmed(1);
    QVERIFY(progress.BytesPerSecond() >= 0.0);
    if (progress.Remaining())
        QVERIFY(*progress.Remaining() >= 0ns);
    for (int row = 2; row < IMAGE_COUNT; ++row) {
        progress.RowStarted(row);
        progress.RowConfirmed(row);
    }
    progress.Finish(true);
    QCOMPARE(progress.Elapsed(), 0ns);
    QVERIFY2(!progress.LiveText().contains(QLatin1Char('-')), qPrintable(progress.LiveText()));

    // Without a clock of its own the progress reads a monotonic clock: it counts on whatever
    // the wall clock does meanwhile.
    CRunProgress real(sizes);
    real.RowStarted(0);
    std::this_thread::sleep_for(20ms);
    QVERIFY(real.Elapsed() >= 20ms);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "test_faults.moc"
