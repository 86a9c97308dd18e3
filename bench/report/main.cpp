// The shop manager's report over 100,000 records of a month (and 20,000 of the month before,
// outside the period): korvane-cli --report's whole work (read the period, sum it up, write the
// page) from SQLite and from a PostgreSQL server of the benchmark's own (target: under 5 s
// each), and the page drawn in headless Chromium, start to screenshot, less the same for the
// page of an empty period (target: under 2 s). Median of three runs each.
//   build/bench/bench_report [records]   (default 100000)
#include "history/CHistoryStore.h"
#include "history/CRunHistory.h"
#include "history/CRunReport.h"
#include "history/HistoryTarget.h"
#include "history/RunRecord.h"
#include "tests/support/PostgresServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int ROUNDS = 3;
const QDate FIRST_DAY(2026, 11, 1);
constexpr int DAYS = 30;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A shop's month: 4 benches of 8 slots, 3 products, 3 image sets, about 1 in 10 runs failing on
// one of 6 partitions, some refused and stopped, every fifth phone with a ticket.
std::vector<RunRecord> Records(int count, const QDate& firstDay, quint32 seed) {
    static const char* const partitions[] = {"sdi", "boot", "modem", "system", "aboot", "tz"};
    QRandomGenerator random(seed);
    std::vector<RunRecord> records;
    records.reserve(count);
    const QDateTime start = firstDay.startOfDay();
    for (int i = 0; i < count; ++i) {
        RunRecord record;
        const int phone = random.bounded(count / 2 + 1);
        record.serial = QStringLiteral("SER%1").arg(phone, 6, 10, QLatin1Char('0'));
        if (phone % 5 == 0)
            record.ticket = QStringLiteral("T-%1").arg(phone);
        record.started = start.addSecs(random.bounded(DAYS * 86400)).toUTC();
        record.ended = record.started.addSecs(240 + random.bounded(360));
        record.folder = QStringLiteral("/srv/images/release");
        record.totalBytes = 3221225472;
        const int roll = random.bounded(100);
        record.verdict = roll < 86   ? RunRecord::Verdict::Pass
                         : roll < 95 ? RunRecord::Verdict::Fail
                         : roll < 98 ? RunRecord::Verdict::Refused
                                     : RunRecord::Verdict::Stopped;
        if (record.verdict == RunRecord::Verdict::Fail) {
            record.failedPartition = QLatin1String(partitions[random.bounded(6)]);
            record.reason = QStringLiteral("Writing '%1' FAILED (remote: 'flash write failure %2')")
                                .arg(record.failedPartition)
                                .arg(random.bounded(30));
        } else if (record.verdict == RunRecord::Verdict::Refused) {
            record.reason = QStringLiteral("The image set is not for this phone");
        }
        for (int row = 0; row < IMAGE_COUNT; ++row)
            record.rowSeconds[row] = 1.5 + row;
        record.host = QStringLiteral("bench-%1").arg(1 + random.bounded(4));
        record.slot = QStringLiteral("1-%1").arg(1 + random.bounded(8));
        record.program = QStringLiteral("korvane-station");
        record.version = RunRecord::ThisVersion();
        record.product = QStringList{"alpha", "beta", "gamma"}.at(random.bounded(3));
        record.setIdentity = QString(64, QLatin1Char("abc"[random.bounded(3)]));
        record.runId = RunRecord::NewRunId();
        records.push_back(record);
    }
    return records;
}

// Fills the history through the store's own Add, all in one transaction on the store's
// connection (the only one open), as one commit per record would make filling take minutes.
bool Fill(const HistoryTarget& target, const std::vector<RunRecord>& records) {
    CHistoryStore store(target);
    QString error = store.Open();
    const QStringList names = QSqlDatabase::connectionNames();
    if (!error.isEmpty() || names.size() != 1) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(names.front(), false);
    if (!db.transaction())
        return false;
    for (const RunRecord& record : records) {
        error = store.Add(record);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
            return false;
        }
    }
    return db.commit();
}

// Seconds of the whole report over the period, each round with a store of its own (a fresh
// connection, as korvane-cli makes).
double ReportSeconds(const HistoryTarget& target, const QString& path) {
    const CRunReport report(FIRST_DAY, FIRST_DAY.addDays(DAYS - 1));
    std::vector<double> seconds;
    for (int round = 0; round < ROUNDS; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString error = report.Write(CRunHistory(target, target), path);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
            return -1;
        }
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    return Median(seconds);
}

// The read and the page alone, for the note: seconds of ListPeriod, then of Html.
void PrintParts(const HistoryTarget& target, const char* name) {
    const CRunReport report(FIRST_DAY, FIRST_DAY.addDays(DAYS - 1));
    std::vector<RunRecord> records;
    QElapsedTimer timer;
    timer.start();
    {
        CHistoryStore store(target);
        if (!store.ListPeriod(report.From(), report.Until(), records).isEmpty())
            return;
    }
    const double read = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const QByteArray html = report.Html(records, QStringLiteral("bench"), QDateTime());
    std::printf("  of which %s's read of %zu records %.2f s, the page %.2f s (%lld bytes)\n", name,
                records.size(), read, timer.nsecsElapsed() / 1e9,
                static_cast<long long>(html.size()));
}

// Seconds from the start of headless Chromium to its screenshot of page.
double ScreenshotSeconds(const QString& page, const QString& dir) {
    std::vector<double> seconds;
    for (int round = 0; round < ROUNDS; ++round) {
        QProcess chromium;
        QElapsedTimer timer;
        timer.start();
        chromium.start(
            QStringLiteral("chromium"),
            {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
             QStringLiteral("--disable-gpu"),
             QStringLiteral("--user-data-dir=%1/profile-%2").arg(dir).arg(round),
             QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
             QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--window-size=1280,4000"),
             QStringLiteral("--screenshot=%1/shot.png").arg(dir),
             QUrl::fromLocalFile(page).toString()});
        if (!chromium.waitForFinished(60000) || chromium.exitCode() != 0) {
            std::fprintf(stderr, "bench_report: chromium failed: %s\n",
                         chromium.readAllStandardError().constData());
            return -1;
        }
        seconds.push_back(timer.nsecsElapsed() / 1e9);
    }
    return Median(seconds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count < 100) {
        std::fprintf(stderr, "usage: bench_report [records, at least 100]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::vector<RunRecord> records = Records(count, FIRST_DAY, 1);
    const std::vector<RunRecord> before = Records(count / 5, FIRST_DAY.addMonths(-1), 2);
    records.insert(records.end(), before.begin(), before.end());

    const HistoryTarget local = HistoryTarget::LocalFile(dir.filePath(HistoryTarget::FILE_NAME));
    if (!Fill(local, records))
        return 1;
    const QString page = dir.filePath(QStringLiteral("report.html"));
    const double sqlite = ReportSeconds(local, page);
    if (sqlite < 0)
        return 1;
    std::printf("report of %d records from SQLite: %.2f s (target < 5 s)\n", count, sqlite);
    PrintParts(local, "SQLite");
    std::fflush(stdout);

    PostgresServer server;
    if (!server.isRunning() || !server.createDatabase(QStringLiteral("shop"))) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qputenv("PGPASSWORD", server.password().toUtf8());
    HistoryTarget shop;
    QString error;
    if (!HistoryTarget::Parse(server.url(QStringLiteral("shop")), shop, error) ||
        !Fill(shop, records))
        return 1;
    const QString shopPage = dir.filePath(QStringLiteral("shop.html"));
    const double postgres = ReportSeconds(shop, shopPage);
    if (postgres < 0)
        return 1;
    std::printf("report of %d records from PostgreSQL: %.2f s (target < 5 s)\n", count, postgres);
    PrintParts(shop, "PostgreSQL");
    std::fflush(stdout);

    const QString emptyPage = dir.filePath(QStringLiteral("empty.html"));
    QFile empty(emptyPage);
    if (!empty.open(QIODevice::WriteOnly) ||
        empty.write(CRunReport(FIRST_DAY, FIRST_DAY)
                        .Html({}, QStringLiteral("none"), QDateTime::currentDateTime())) < 0)
        return 1;
    empty.close();
    const double full = ScreenshotSeconds(page, dir.path());
    const double none = ScreenshotSeconds(emptyPage, dir.path());
    if (full < 0 || none < 0)
        return 1;
    std::printf("headless Chromium, start to screenshot: %.2f s, an empty period's page %.2f s\n",
                full, none);
    std::printf("page drawn in headless Chromium beyond an empty page: %.2f s (target < 2 s)\n",
                full - none);
    return 0;
}
