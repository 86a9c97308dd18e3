// The station's day counts: a records table of the test's own (two local days, three slots,
// refused and stopped runs, one phone flashed twice, another host's run) read off the caller's
// thread, the one rule for a phone (the ticket, else the serial) and first pass, and a store
// that cannot be read. The test runs in a time zone thirteen hours east of UTC, so the local
// day and the UTC day differ.
#include "history/CDayCounts.h"
#include "history/CHistoryStore.h"
#include "history/CRunHistory.h"
#include "history/HistoryTarget.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TimeoutScale.h"
#include "ui/station/CDayCountsLoader.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

const QDate DAY(2026, 12, 18);
const QString HOST = QStringLiteral("bench-3");

struct Run {
    QDate day;
    QTime localTime;
    const char* slot;
    const char* serial;
    const char* ticket;
    RunRecord::Verdict verdict;
    const char* host = nullptr; // null: HOST
};

RunRecord Record(const Run& run) {
    RunRecord record;
    record.started = QDateTime(run.day, run.localTime, Qt::LocalTime).toUTC();
    record.ended = record.started.addSecs(90);
    record.slot = QLatin1String(run.slot);
    record.serial = QLatin1String(run.serial);
    record.ticket = QLatin1String(run.ticket);
    record.verdict = run.verdict;
    if (run.verdict == RunRecord::Verdict::Fail)
        record.failedPartition = QStringLiteral("boot");
    record.host = run.host ? QLatin1String(run.host) : HOST;
    record.program = QStringLiteral("korvane-station");
    record.runId = RunRecord::NewRunId();
    return record;
}

using V = RunRecord::Verdict;

// What the bench did around DAY.
const Run RUNS[] = {
    {DAY.addDays(-1), QTime(23, 59, 59), "1", "A", "", V::Fail}, // yesterday, a second before
    {DAY, QTime(0, 0, 1), "1", "A", "", V::Refused},             // not flashed...
    {DAY, QTime(0, 5), "1", "A", "", V::Pass},                   // ...so this is A's first pass
    {DAY, QTime(1, 0), "2", "B", "", V::Fail},
    {DAY, QTime(1, 20), "2", "B", "", V::Pass},   // B again: passed, not at first
    {DAY, QTime(2, 0), "3", "C", "", V::Stopped}, // C only stopped: not a phone flashed
    {DAY, QTime(3, 0), "3", "D", "RMA-1", V::Pass},
    {DAY, QTime(5, 0), "3", "D", "RMA-2", V::Fail},       // the same serial, another repair
    {DAY, QTime(6, 0), "", "F", "", V::Pass},             // korvane-cli, at no slot
    {DAY, QTime(4, 0), "1", "E", "", V::Fail, "bench-4"}, // another bench's
    {DAY.addDays(1), QTime(0, 0), "2", "G", "", V::Fail}, // tomorrow's first moment
};

} // namespace

class TestDayCounts : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void countsFromRecords_data();
    void countsFromRecords();
    void headerText_data();
    void headerText();
    void unreadableStore();
    void shopDatabaseAndWaitingRecords();
    void wholePercent_data();
    void wholePercent();

  private:
    // Loads DAY from history (a file alone: target); false when no answer came.
    bool Load(const CRunHistory& history, CDayCounts& counts, QString& error);
    bool Load(const HistoryTarget& target, CDayCounts& counts, QString& error) {
        return Load(CRunHistory(target, target), counts, error);
    }

    QTemporaryDir m_work;
    QString m_store;
};

void TestDayCounts::initTestCase() {
    QVERIFY(m_work.isValid());
    // Local midnight of DAY is 11:00 UTC the day before.
    QCOMPARE(CDayCounts::DayStart(DAY).toUTC(), QDateTime(DAY.addDays(-1), QTime(11, 0), Qt::UTC));
    m_store = m_work.filePath(QStringLiteral("runs.sqlite"));
    CHistoryStore store(HistoryTarget::LocalFile(m_store));
    for (const Run& run : RUNS)
        QCOMPARE(store.Add(Record(run)), QString());
}

bool TestDayCounts::Load(const CRunHistory& history, CDayCounts& counts, QString& error) {
    QObject receiver;
    std::optional<std::pair<CDayCounts, QString>> answer;
    CDayCountsLoader loader(
        history, HOST, nullptr, &receiver,
        [&answer](const CDayCounts& c, const QString& e) { answer.emplace(c, e); });
    if (!loader.Request(DAY))
        return false;
    if (!QTest::qWaitFor([&answer] { return answer.has_value(); }, TimeoutScale::ms(10000)))
        return false;
    counts = answer->first;
    error = answer->second;
    return true;
}

void TestDayCounts::countsFromRecords_data() {
    QTest::addColumn<QString>("tile"); // a slot's label, or "serial X" for a phone at none
    QTest::addColumn<int>("passed");
    QTest::addColumn<int>("failed");
    QTest::newRow("slot 1: yesterday's fail and another bench's left out") << "1" << 1 << 0;
    QTest::newRow("slot 2: one phone twice; tomorrow's left out") << "2" << 1 << 1;
    QTest::newRow("slot 3: two repairs of one serial, a stop") << "3" << 1 << 1;
    QTest::newRow("a phone at no slot") << "serial F" << 1 << 0;
    QTest::newRow("a slot without runs") << "4" << 0 << 0;
}

void TestDayCounts::countsFromRecords() {
    QFETCH(QString, tile);
    QFETCH(int, passed);
    QFETCH(int, failed);
    CDayCounts counts;
    QString error;
    QVERIFY(Load(HistoryTarget::LocalFile(m_store), counts, error));
    QCOMPARE(error, QString());
    QCOMPARE(counts.Day(), DAY);
    QCOMPARE(counts.HeaderText(), QStringLiteral("Today: 4 passed, 2 failed, first pass 60%"));
    const CRunCounts figures = tile.startsWith(QLatin1String("serial "))
                                   ? counts.Unslotted(tile.mid(7))
                                   : counts.Slot(tile);
    QCOMPARE(figures.Passed(), passed);
    QCOMPARE(figures.Failed(), failed);
}

void TestDayCounts::headerText_data() {
    QTest::addColumn<QList<int>>("runs"); // indexes into RUNS
    QTest::addColumn<QString>("header");
    QTest::newRow("nothing yet") << QList<int>{} << QStringLiteral("Today: 0 passed, 0 failed");
    QTest::newRow("only refused and stopped: no phone flashed")
        << QList<int>{1, 5} << QStringLiteral("Today: 0 passed, 0 failed");
    QTest::newRow("refused, then passed: a first pass")
        << QList<int>{1, 2} << QStringLiteral("Today: 1 passed, 0 failed, first pass 100%");
    QTest::newRow("failed, then passed: no first pass")
        << QList<int>{3, 4} << QStringLiteral("Today: 1 passed, 1 failed, first pass 0%");
    QTest::newRow("a new ticket is a new phone")
        << QList<int>{6, 7} << QStringLiteral("Today: 1 passed, 1 failed, first pass 50%");
}

void TestDayCounts::headerText() {
    QFETCH(QList<int>, runs);
    QFETCH(QString, header);
    CDayCounts counts(DAY, HOST);
    for (int i : runs)
        counts.Add(Record(RUNS[i]));
    QCOMPARE(counts.HeaderText(), header);
}

void TestDayCounts::unreadableStore() {
    // A folder where the file should be: the counts are unknown, and say so.
    const QString path = m_work.filePath(QStringLiteral("folder.sqlite"));
    QVERIFY(QDir().mkpath(path));
    CDayCounts counts;
    QString error;
    QVERIFY(Load(HistoryTarget::LocalFile(path), counts, error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(CDayCounts::UnknownText(), QStringLiteral("Today: ?"));

    // A store not made yet is a day without runs, and is not created by the read.
    const QString missing = m_work.filePath(QStringLiteral("none.sqlite"));
    QVERIFY(Load(HistoryTarget::LocalFile(missing), counts, error));
    QCOMPARE(error, QString());
    QCOMPARE(counts.HeaderText(), QStringLiteral("Today: 0 passed, 0 failed"));
    QVERIFY(!QFile::exists(missing));
}

void TestDayCounts::shopDatabaseAndWaitingRecords() {
    // With a shop's database, the bench's records that still wait to be forwarded count too,
    // and one already forwarded whose local copy is not yet removed counts once.
    PostgresServer server;
    QVERIFY2(server.isRunning() && server.createDatabase(QStringLiteral("shop")),
             qPrintable(server.errorString()));
    ScopedEnv password("PGPASSWORD", server.password().toUtf8());
    HistoryTarget shop;
    QString error;
    QVERIFY(HistoryTarget::Parse(server.url(QStringLiteral("shop")), shop, error));
    const HistoryTarget bench =
        HistoryTarget::LocalFile(m_work.filePath(QStringLiteral("bench.sqlite")));
    std::vector<RunRecord> records;
    for (const Run& run : RUNS)
        records.push_back(Record(run));
    {
        CHistoryStore shopStore(shop);
        for (int i : {2, 3, 4})
            QCOMPARE(shopStore.Add(records[i]), QString());
        CHistoryStore benchStore(bench);
        for (int i : {0, 4, 6})
            QCOMPARE(benchStore.Add(records[i], CHistoryStore::Table::Outbox), QString());
    }
    const CRunHistory history(shop, bench);
    CDayCounts counts;
    QVERIFY(Load(history, counts, error));
    QCOMPARE(error, QString());
    QCOMPARE(counts.HeaderText(), QStringLiteral("Today: 3 passed, 1 failed, first pass 67%"));

    // The shop's server away: unknown, not the bench's part of the day.
    QVERIFY2(server.stop(), qPrintable(server.errorString()));
    QVERIFY(Load(history, counts, error));
    QVERIFY(!error.isEmpty());
}

void TestDayCounts::wholePercent_data() {
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("whole");
    QTest::addColumn<int>("percent");
    QTest::newRow("57 of 60") << 57 << 60 << 95;
    QTest::newRow("half rounds up") << 1 << 8 << 13;
    QTest::newRow("199 of 200 is not all") << 199 << 200 << 99;
    QTest::newRow("1 of 300 is not none") << 1 << 300 << 1;
    QTest::newRow("all") << 3 << 3 << 100;
    QTest::newRow("none") << 0 << 3 << 0;
}

void TestDayCounts::wholePercent() {
    QFETCH(int, part);
    QFETCH(int, whole);
    QFETCH(int, percent);
    QCOMPARE(CDayCounts::WholePercent(part, whole), percent);
}

QTEST_GUILESS_MAIN(TestDayCounts)
#include "test_daycounts.moc"
