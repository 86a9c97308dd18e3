// Run progress as every front end shows it: the tool's current line, the share of bytes
// confirmed row by row, and the times, rate and estimate on an injected clock.
#include "engine/run/CRunProgress.h"
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/tool/CLiveLine.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/ScriptedRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A host that feeds a progress as a front end does, and notes the bytes after each row.
class ProgressHost : public FakeUpgradeHost {
  public:
    explicit ProgressHost(std::vector<qint64> sizes) : progress(std::move(sizes)) {}

    CRunProgress progress;
    std::vector<qint64> confirmedAfterRow;

    void RowStarted(int index) override { progress.RowStarted(index); }
    void RowConfirmed(int index) override {
        progress.RowConfirmed(index);
        confirmedAfterRow.push_back(progress.BytesConfirmed());
    }
    void ToolText(const char* line) override { progress.ToolText(QByteArray(line)); }
    void ShowPass() override { progress.Finish(true); }
    void ShowFail() override { progress.Finish(false); }
};

} // namespace

class TestProgress : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void liveLine_data();
    void liveLine();
    void bytesFollowConfirmedRows_data();
    void bytesFollowConfirmedRows();
    void timesOnTheGivenClock();
    void estimateCountsDownWhileARowRuns();
};

void TestProgress::liveLine_data() {
    QTest::addColumn<QByteArrayList>("pieces");
    QTest::addColumn<QByteArray>("current");

    const QByteArray padded = QByteArray("Writing 'boot'").leftJustified(50, ' ');
    QTest::newRow("nothing yet") << QByteArrayList{} << QByteArray();
    QTest::newRow("partial line as it comes") << QByteArrayList{"Sending 'sys", "tem' (42240 KB)"}
                                              << QByteArray("Sending 'system' (42240 KB)");
    QTest::newRow("status padding trimmed")
        << QByteArrayList{padded} << QByteArray("Writing 'boot'");
    QTest::newRow("finished line stays until another begins")
        << QByteArrayList{padded + "OKAY [  0.003s]\n"} << QByteArray(padded + "OKAY [  0.003s]");
    QTest::newRow("blank lines keep the last one")
        << QByteArrayList{"< waiting for any device >\n", "  \n", "\t"}
        << QByteArray("< waiting for any device >");
    QTest::newRow("the next line replaces it")
        << QByteArrayList{"Sending 'boot' OKAY\n", "Writ"} << QByteArray("Writ");
    QTest::newRow("carriage return rewrites the line")
        << QByteArrayList{"10%\r", "75%"} << QByteArray("75%");
    QTest::newRow("control characters cannot reach a terminal")
        << QByteArrayList{QByteArray("\x1b[2Jremote: '\x07ok", 16) + QByteArray(1, '\0') + "'"}
        << QByteArray("?[2Jremote: '?ok?'");
    QTest::newRow("a long line keeps its start")
        << QByteArrayList{QByteArray(200, 'a'), QByteArray(200, 'b')}
        << QByteArray(200, 'a') + QByteArray(56, 'b');
    QTest::newRow("the cut splits no character")
        << QByteArrayList{QByteArray(255, 'a') + "\xC3\xA9z"} << QByteArray(255, 'a');
}

void TestProgress::liveLine() {
    QFETCH(QByteArrayList, pieces);
    QFETCH(QByteArray, current);

    CLiveLine line;
    for (const QByteArray& piece : pieces)
        line.Append(piece.constData(), std::size_t(piece.size()));
    QCOMPARE(line.Current(), current);
    // A piece that changes nothing visible is no news; Clear starts over.
    QVERIFY(!line.Append("  ", 2) || current.isEmpty());
    line.Clear();
    QCOMPARE(line.Current(), QByteArray());
}

void TestProgress::bytesFollowConfirmedRows_data() {
    QTest::addColumn<int>("failRow"); // -1: every write answers OKAY
    QTest::newRow("PASS") << -1;
    QTest::newRow("FAIL at the empty image") << 3;
    QTest::newRow("FAIL at the large image") << 12;
    QTest::newRow("FAIL at the first row") << 0;
}

void TestProgress::bytesFollowConfirmedRows() {
    QFETCH(int, failRow);

    // A real folder: row 3 (tz) empty, row 12 (system) 8 GiB of holes, the rest a few KiB.
    QTemporaryDir dir;
    QVERIFY(ImageSetMaker::write(dir.path()));
    const QString tz = dir.filePath(QLatin1String(g_imageTable[3].pszFile));
    const QString system = dir.filePath(QLatin1String(g_imageTable[12].pszFile));
    QVERIFY(QFile::resize(tz, 0));
    QVERIFY(QFile::resize(system, qint64(8) << 30));
    const QByteArray folder = QFile::encodeName(dir.path());
    const RunStartResult plan = CRunStart().Check(folder);
    QVERIFY(plan.IsReady());
    const std::vector<qint64> sizes = CRunProgress::MeasureImages(plan);
    QCOMPARE(sizes.size(), std::size_t(IMAGE_COUNT));
    QCOMPARE(sizes[3], qint64(0));
    QCOMPARE(sizes[12], qint64(8) << 30);

    // Each row weighs its size, the empty one a byte.
    std::vector<qint64> shareBefore{0};
    for (int row = 0; row < IMAGE_COUNT; ++row)
        shareBefore.push_back(shareBefore.back() + std::max<qint64>(sizes[row], 1));
    const qint64 total = shareBefore.back();

    ProgressHost host(sizes);
    ScriptedRunner runner;
    if (failRow >= 0)
        runner.failPartition = g_imageTable[failRow].pszPartition;
    (void)UpgradeWorker(host, runner, plan).Run();

    const CRunProgress& progress = host.progress;
    QCOMPARE(progress.BytesTotal(), total);
    const int confirmedRows = failRow < 0 ? IMAGE_COUNT : failRow;
    QCOMPARE(host.confirmedAfterRow.size(), std::size_t(confirmedRows));
    for (int row = 0; row < confirmedRows; ++row)
        QCOMPARE(host.confirmedAfterRow[row], shareBefore[row + 1]);
    if (failRow < 0) {
        QCOMPARE(progress.GetState(), CRunProgress::State::Passed);
        QCOMPARE(progress.Fraction(), 1.0);
        QVERIFY(progress.TimesText().startsWith(QLatin1String("100% ")));
    } else {
        // The bar stays where the failing row began, and the summary names the partition.
        QCOMPARE(progress.GetState(), CRunProgress::State::Failed);
        QCOMPARE(progress.BytesConfirmed(), shareBefore[failRow]);
        QCOMPARE(progress.CurrentRow(), failRow);
        QVERIFY2(progress.LiveText().startsWith(
                     QStringLiteral("Failed at %1 after %2 images, ")
                         .arg(QLatin1String(g_imageTable[failRow].pszPartition))
                         .arg(failRow)),
                 qPrintable(progress.LiveText()));
    }
}

void TestProgress::timesOnTheGivenClock() {
    std::chrono::nanoseconds now = 5000s; // any fixed moment
    const qint64 MiB = qint64(1) << 20;
    // 12 rows of 1 MiB minus a bit, and a large last row: 2.1 GiB in all.
    std::vector<qint64> sizes(IMAGE_COUNT, MiB - 1);
    sizes[12] = qint64(2150) * MiB - 12 * (MiB - 1);
    CRunProgress progress(sizes, [&now] { return now; });

    QCOMPARE(progress.LiveText(), QString());
    progress.RowStarted(0);
    now += 2500ms;
    progress.ToolText("Sending 'modem' (1023 KB)");
    QCOMPARE(progress.Elapsed(), std::chrono::nanoseconds(2500ms));
    QCOMPARE(progress.LiveText(), QStringLiteral("Sending 'modem' (1023 KB) \u00B7 2 s"));
    QCOMPARE(progress.StatusLine(), QStringLiteral("0% 1/13 modem 0:02 Sending 'modem' (1023 KB)"));

    // Under 1 MiB confirmed there is no estimate; past it the rate of the confirmed rows gives one.
    progress.RowConfirmed(0);
    QVERIFY(!progress.Remaining());
    QCOMPARE(progress.TimesText(), QStringLiteral("0% \u00B7 0:02"));
    progress.RowStarted(1);
    QCOMPARE(progress.ToolLine(), QByteArray()); // a new row starts without the old line
    now += 2500ms;
    progress.RowConfirmed(1);
    QCOMPARE(progress.BytesPerSecond(), double(2 * (MiB - 1)) / 5.0);
    QVERIFY(progress.Remaining());
    const double left = double(progress.BytesTotal() - 2 * (MiB - 1)) / progress.BytesPerSecond();
    QCOMPARE(std::chrono::duration<double>(*progress.Remaining()).count(), left);
    QVERIFY2(
        progress.TimesText().contains(
            QStringLiteral("est. %1 left").arg(CRunProgress::FormatClock(*progress.Remaining()))),
        qPrintable(progress.TimesText()));
    QCOMPARE(progress.RowElapsed(), std::chrono::nanoseconds(2500ms));

    // A row confirmed twice counts once.
    progress.RowConfirmed(1);
    QCOMPARE(progress.RowsConfirmed(), 2);

    for (int row = 2; row < IMAGE_COUNT; ++row) {
        progress.RowStarted(row);
        progress.RowConfirmed(row);
    }
    now += 36200ms;
    progress.Finish(true);
    now += 60s; // the times stop at the verdict
    QCOMPARE(progress.LiveText(), QStringLiteral("13 images, 2.1 GiB in 41.2 s, 52 MiB/s"));
    QCOMPARE(progress.TimesText(), QStringLiteral("100% \u00B7 0:41"));
    QVERIFY(!progress.Remaining());
    // Text after the verdict changes nothing.
    progress.ToolText("late");
    QCOMPARE(progress.ToolLine(), QByteArray());
}

void TestProgress::estimateCountsDownWhileARowRuns() {
    // Thirteen rows of 1 MiB; the first confirmed after 1 s: 12 s left at that rate.
    std::chrono::nanoseconds now = 100s;
    CRunProgress progress(std::vector<qint64>(IMAGE_COUNT, qint64(1) << 20),
                          [&now] { return now; });
    progress.RowStarted(0);
    now += 1s;
    progress.RowConfirmed(0);
    progress.RowStarted(1);
    QCOMPARE(progress.Remaining(), std::optional<std::chrono::nanoseconds>(12s));

    // A long row shows no bytes, yet the time left goes down with the clock, and stops at zero.
    now += 4s;
    QCOMPARE(progress.Remaining(), std::optional<std::chrono::nanoseconds>(8s));
    QVERIFY2(progress.TimesText().endsWith(QStringLiteral("est. 0:08 left")),
             qPrintable(progress.TimesText()));
    now += 30s;
    QCOMPARE(progress.Remaining(), std::optional<std::chrono::nanoseconds>(0s));
}

QTEST_GUILESS_MAIN(TestProgress)
#include "test_progress.moc"
