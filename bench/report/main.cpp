// The shop manager's report at a chain's scale: korvane-cli --report over a month of RECORDS
// records (and a fifth as many of the month before, outside the period), from SQLite and from a
// PostgreSQL server of the benchmark's own: its time (target: under 3 s each) and its peak
// memory (target: at most 200 MB), the program run as an operator runs it; the page drawn in
// headless Chromium, start to screenshot, less the same for an empty period's page (target:
// under 1 s). The rows are made inside each database from their row numbers, the same rows in
// both, so that both pages must agree. Median of three runs each.
//   build/bench/bench_report [RECORDS] [--chain CHAIN] [--compare OLD-KORVANE-CLI] [--keep]
//     RECORDS  default 1000000 (scripts/bench --quick: 20000)
//     --chain  also CHAIN records in PostgreSQL alone (10000000: target under 15 s)
//     --compare  the figures and tables of another build of korvane-cli on the same tables
//                (an older one, which reads the tables as its schema)
//     --keep   leaves the SQLite file and the pages in the folder it names at the end
#include "history/CHistoryStore.h"
#include "history/HistoryTarget.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int ROUNDS = 3;
const QDate FIRST_DAY(2026, 11, 1);
constexpr int DAYS = 30;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A shop's month from row numbers first to first + count - 1, starting at day: 4 benches of 8
// slots, 3 products, 3 image sets, about 1 in 10 runs failing on one of 6 partitions with one of
// 30 reasons each, some refused and stopped, phones flashed twice on average, every fifth with a
// ticket. The same SQL, in each database's words, gives the same rows in both.
QString FillSql(bool postgres, qint64 first, qint64 count, qint64 phones, const QDate& day) {
    const qint64 base = day.startOfDay(Qt::UTC).toSecsSinceEpoch();
    // A row's pseudo-random number k: a multiplicative hash of its number, the same everywhere.
    auto h = [](int k) {
        return QStringLiteral("((((i * 2654435761 + %1) % 2147483647) * %2 + 12345) % 2147483629)")
            .arg(k * 40503)
            .arg(1103515245 + 2 * k);
    };
    const QString seconds = QStringLiteral("(%1 % %2)").arg(h(2)).arg(DAYS * 86400);
    const QString ms = QStringLiteral("(%1 % 1000)").arg(h(8));
    const QString length = QStringLiteral("(240 + %1 % 360)").arg(h(3));
    auto text = [&](const QString& number, int width) {
        return postgres ? QStringLiteral("lpad(CAST(%1 AS text), %2, '0')").arg(number).arg(width)
                        : QStringLiteral("substr('0000000' || %1, -%2)").arg(number).arg(width);
    };
    auto time = [&](const QString& offset) {
        return postgres ? QStringLiteral("to_char(to_timestamp(%1 + %2) AT TIME ZONE 'UTC', "
                                         "'YYYY-MM-DD\"T\"HH24:MI:SS') || '.' || %3 || 'Z'")
                              .arg(base)
                              .arg(offset, text(ms, 3))
                        : QStringLiteral("strftime('%Y-%m-%dT%H:%M:%S', %1 + %2, 'unixepoch') || "
                                         "'.' || %3 || 'Z'")
                              .arg(base)
                              .arg(offset, text(ms, 3));
    };
    const QString phone = QStringLiteral("(%1 % %2)").arg(h(1)).arg(phones);
    const QString roll = QStringLiteral("(%1 % 100)").arg(h(4));
    const QString partition =
        QStringLiteral(
            "CASE %1 % 6 WHEN 0 THEN 'sdi' WHEN 1 THEN 'boot' WHEN 2 THEN 'modem' WHEN 3 "
            "THEN 'system' WHEN 4 THEN 'aboot' ELSE 'tz' END")
            .arg(h(5));
    auto set = [](char c) { return QStringLiteral("'%1'").arg(QString(64, QLatin1Char(c))); };
    const QString select =
        QStringLiteral(
            "SELECT 'SER' || %1, CASE WHEN %2 % 5 = 0 THEN 'T-' || %2 ELSE '' END, %3, %4, "
            "'/srv/images/release', 3221225472, "
            "CASE WHEN %5 < 86 THEN 'PASS' WHEN %5 < 95 THEN 'FAIL' WHEN %5 < 98 THEN 'REFUSED' "
            "ELSE 'STOPPED' END, CASE WHEN %5 BETWEEN 86 AND 94 THEN %6 ELSE '' END, "
            "'1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 11.5 12.5 13.5', 'bench-' || (1 + %7 % 4), "
            "'korvane-station', '1.0', CASE %8 % 3 WHEN 0 THEN 'alpha' WHEN 1 THEN 'beta' ELSE "
            "'gamma' END, CASE WHEN %5 BETWEEN 86 AND 94 THEN 'Writing ''' || %6 || ''' FAILED "
            "(remote: ''flash write failure ' || (%9 % 30) || ''')' WHEN %5 BETWEEN 95 AND 97 "
            "THEN 'The image set is not for this phone' ELSE '' END, CASE %10 % 3 WHEN 0 THEN "
            "%11 WHEN 1 THEN %12 ELSE %13 END, 'run-' || i, '1-' || (1 + %14 % 8)")
            .arg(text(phone, 7), phone, time(seconds),
                 time(QStringLiteral("%1 + %2").arg(seconds, length)), roll, partition, h(6), h(7),
                 h(9))
            .arg(h(10), set('a'), set('b'), set('c'), h(11));
    const QString columns = QStringLiteral(
        "serial, ticket, started_utc, ended_utc, folder, total_bytes, verdict, failed_partition, "
        "row_seconds, host, program, program_version, product, reason, set_identity, run_id, "
        "slot");
    if (postgres)
        return QStringLiteral("INSERT INTO korvane_runs (%1) %2 FROM generate_series(%3, %4) AS i")
            .arg(columns, select)
            .arg(first)
            .arg(first + count - 1);
    return QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE "
                          "i < %2) INSERT INTO korvane_runs (%3) %4 FROM n")
        .arg(first)
        .arg(first + count - 1)
        .arg(columns, select);
}

// The tables made by the program's own store (its schema and its start index), then filled in
// steps of a million rows.
bool Fill(const HistoryTarget& target, qint64 records) {
    CHistoryStore store(target);
    QString error = store.Open();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(error));
        return false;
    }
    const bool postgres = target.StoreKind() == HistoryTarget::Kind::PostgreSQL;
    QSqlDatabase db = QSqlDatabase::database(store.Connection(), false);
    QSqlQuery query(db);
    query.exec(QStringLiteral("SET statement_timeout = 0"));
    const qint64 phones = records / 2 + 1;
    const qint64 before = records / 5;
    constexpr qint64 STEP = 1000000;
    for (qint64 first = 0; first < records + before; first += STEP) {
        const qint64 count = std::min(STEP, records + before - first);
        const bool outside = first >= records;
        // The period's rows first, then the month before's.
        const qint64 inPeriod = outside ? 0 : std::min(count, records - first);
        if (!db.transaction())
            return false;
        if (inPeriod > 0 && !query.exec(FillSql(postgres, first, inPeriod, phones, FIRST_DAY)))
            break;
        if (count > inPeriod && !query.exec(FillSql(postgres, first + inPeriod, count - inPeriod,
                                                    phones, FIRST_DAY.addMonths(-1))))
            break;
        if (!db.commit())
            return false;
    }
    if (query.lastError().isValid()) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(query.lastError().text()));
        return false;
    }
    // As a server's autovacuum would have done for a table that grew over months.
    if (postgres)
        query.exec(QStringLiteral("ANALYZE korvane_runs"));
    return true;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakMegabytes = 0;
    QByteArray page;
};

// korvane-cli --report over the period in folder dir (its Config.ini says which records), as a
// program of its own, with its peak resident memory.
Run Report(const QString& cli, const QString& dir, const QString& path) {
    Run run;
    const QByteArray program = QFile::encodeName(cli);
    const QByteArray file = QFile::encodeName(path);
    const QByteArray since = FIRST_DAY.toString(Qt::ISODate).toLatin1();
    const QByteArray until = FIRST_DAY.addDays(DAYS - 1).toString(Qt::ISODate).toLatin1();
    std::vector<char*> argv{const_cast<char*>(program.constData()), const_cast<char*>("--report"),
                            const_cast<char*>(file.constData()),    const_cast<char*>("--since"),
                            const_cast<char*>(since.constData()),   const_cast<char*>("--until"),
                            const_cast<char*>(until.constData()),   nullptr};
    const QString current = QDir::currentPath();
    QDir::setCurrent(dir);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.constData(), nullptr, nullptr, argv.data(), environ);
    QDir::setCurrent(current);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakMegabytes = usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile page(path);
    if (run.ok && page.open(QIODevice::ReadOnly))
        run.page = page.readAll();
    return run;
}

bool Measure(const QString& dir, const QString& what, qint64 records, double limit,
             QByteArray* page = nullptr) {
    std::vector<double> seconds, memory;
    for (int round = 0; round < ROUNDS; ++round) {
        const Run run = Report(TestPaths::executable(QStringLiteral("korvane-cli")), dir,
                               dir + QStringLiteral("/report.html"));
        if (!run.ok) {
            std::fprintf(stderr, "bench_report: korvane-cli --report failed in %s\n",
                         qPrintable(dir));
            return false;
        }
        seconds.push_back(run.seconds);
        memory.push_back(run.peakMegabytes);
        if (page)
            *page = run.page;
    }
    std::printf("report of %lld records from %s: %.2f s (target < %.0f s)\n",
                static_cast<long long>(records), qPrintable(what), Median(seconds), limit);
    std::printf("report of %lld records from %s, peak memory: %.0f MB (target <= 200 MB)\n",
                static_cast<long long>(records), qPrintable(what),
                *std::max_element(memory.begin(), memory.end()));
    std::fflush(stdout);
    return true;
}

// Each figure and each table row by its key, of a page: what two builds must agree on.
QMap<QString, QString> Contents(const QByteArray& page) {
    QMap<QString, QString> found;
    const QString text = QString::fromUtf8(page);
    static const QRegularExpression figure(QStringLiteral("data-figure=\"([a-z-]+)\">([^<]*)<"));
    for (auto match = figure.globalMatch(text); match.hasNext();) {
        const auto m = match.next();
        found.insert(QStringLiteral("figure ") + m.captured(1), m.captured(2));
    }
    static const QRegularExpression table(
        QStringLiteral("<table data-table=\"([a-z]+)\">(.*?)</table>"));
    static const QRegularExpression row(QStringLiteral("<tr data-key=\"([^\"]*)\">(.*?)</tr>"));
    static const QRegularExpression cell(QStringLiteral("<td>([^<]*)</td>"));
    for (auto tables = table.globalMatch(text); tables.hasNext();) {
        const auto t = tables.next();
        for (auto rows = row.globalMatch(t.captured(2)); rows.hasNext();) {
            const auto r = rows.next();
            QStringList cells;
            for (auto cells_ = cell.globalMatch(r.captured(2)); cells_.hasNext();)
                cells << cells_.next().captured(1);
            found.insert(t.captured(1) + QLatin1Char(' ') + r.captured(1),
                         cells.join(QLatin1Char(' ')));
        }
    }
    return found;
}

// Whether another build's page says the same: every figure it has, every table row it has
// (cells it has as many of; a row of its own beyond this page's 200 aside).
int Compare(const QByteArray& ours, const QByteArray& theirs, const QString& what) {
    const QMap<QString, QString> mine = Contents(ours), other = Contents(theirs);
    int differences = 0, compared = 0;
    for (auto item = other.begin(); item != other.end(); ++item) {
        if (!mine.contains(item.key())) {
            if (item.key().startsWith(QLatin1String("figure")))
                ++differences;
            continue;
        }
        const QStringList a = mine.value(item.key()).split(QLatin1Char(' '));
        const QStringList b = item.value().split(QLatin1Char(' '));
        ++compared;
        if (a.mid(0, b.size()) != b) {
            ++differences;
            std::printf("  %s differs: %s (ours %s)\n", qPrintable(item.key()),
                        qPrintable(item.value()), qPrintable(mine.value(item.key())));
        }
    }
    std::printf("%s: %d figures and rows compared with the other build's page, %d differ "
                "(target <= 0)\n",
                qPrintable(what), compared, differences);
    return differences;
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

bool WriteConfig(const QString& dir, const QByteArray& database) {
    QDir().mkpath(dir);
    QFile config(dir + QStringLiteral("/Config.ini"));
    return config.open(QIODevice::WriteOnly) &&
           config.write(database.isEmpty() ? QByteArray()
                                           : "[HISTORY]\nDATABASE=" + database + "\n") >= 0;
}

// The other build's page of the same tables, read as its older schema says (the tables are
// otherwise the same): an SQLite copy, or the shop's version set back meanwhile.
QByteArray OtherPage(const QString& cli, const QString& dir, QSqlDatabase db) {
    QSqlQuery query(db);
    query.exec(QStringLiteral("UPDATE korvane_schema SET version = 2"));
    const Run run = Report(cli, dir, dir + QStringLiteral("/other.html"));
    query.exec(QStringLiteral("UPDATE korvane_schema SET version = %1")
                   .arg(CHistoryStore::SchemaVersion()));
    if (!run.ok)
        std::fprintf(stderr, "bench_report: %s --report failed in %s\n", qPrintable(cli),
                     qPrintable(dir));
    else
        std::printf("the other build's report: %.2f s, peak memory %.0f MB\n", run.seconds,
                    run.peakMegabytes);
    return run.page;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qint64 count = 1000000, chain = 0;
    QString compare;
    bool usage = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--chain" && i + 1 < argc)
            chain = std::atoll(argv[++i]);
        else if (arg == "--keep")
            keep = true;
        else if (arg == "--compare" && i + 1 < argc)
            compare = QFile::decodeName(argv[++i]);
        else if (!arg.startsWith('-') && arg.toLongLong() > 0)
            count = arg.toLongLong();
        else
            usage = true;
    }
    if (usage || count < 100 || chain < 0) {
        std::fprintf(stderr, "usage: bench_report [RECORDS, at least 100] [--chain RECORDS] "
                             "[--compare OLD-KORVANE-CLI] [--keep]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    if (keep) {
        dir.setAutoRemove(false);
        std::printf("kept in %s\n", qPrintable(dir.path()));
    }
    int differences = 0;

    const QString local = dir.filePath(QStringLiteral("local"));
    const HistoryTarget file =
        HistoryTarget::LocalFile(local + QLatin1Char('/') + HistoryTarget::FILE_NAME);
    QElapsedTimer filling;
    filling.start();
    if (!WriteConfig(local, QByteArray()) || !Fill(file, count))
        return 1;
    std::printf("SQLite filled with %lld records in %.1f s\n",
                static_cast<long long>(count + count / 5), filling.nsecsElapsed() / 1e9);
    QByteArray sqlitePage;
    if (!Measure(local, QStringLiteral("SQLite"), count, 3, &sqlitePage))
        return 1;
    if (!compare.isEmpty()) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(file.Path());
        db.open();
        differences += Compare(sqlitePage, OtherPage(compare, local, db), QStringLiteral("SQLite"));
        db.close();
    }

    PostgresServer server;
    if (!server.isRunning() || !server.createDatabase(QStringLiteral("shop"))) {
        std::fprintf(stderr, "bench_report: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    qputenv("PGPASSWORD", server.password().toUtf8());
    HistoryTarget shop;
    QString error;
    const QString shopDir = dir.filePath(QStringLiteral("shop"));
    filling.restart();
    if (!HistoryTarget::Parse(server.url(QStringLiteral("shop")), shop, error) ||
        !WriteConfig(shopDir, server.url(QStringLiteral("shop")).toUtf8()) || !Fill(shop, count))
        return 1;
    std::printf("PostgreSQL filled with %lld records in %.1f s\n",
                static_cast<long long>(count + count / 5), filling.nsecsElapsed() / 1e9);
    QByteArray shopPage;
    if (!Measure(shopDir, QStringLiteral("PostgreSQL"), count, 3, &shopPage))
        return 1;
    differences += Compare(shopPage, sqlitePage, QStringLiteral("PostgreSQL against SQLite"));
    if (!compare.isEmpty()) {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("shop"));
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server.port());
        db.setUserName(server.user());
        db.setPassword(server.password());
        db.setDatabaseName(QStringLiteral("shop"));
        db.open();
        differences +=
            Compare(shopPage, OtherPage(compare, shopDir, db), QStringLiteral("PostgreSQL"));
        db.close();
    }

    const QString emptyDir = dir.filePath(QStringLiteral("empty"));
    if (!WriteConfig(emptyDir, QByteArray()))
        return 1;
    const Run empty = Report(TestPaths::executable(QStringLiteral("korvane-cli")), emptyDir,
                             emptyDir + QStringLiteral("/report.html"));
    if (!empty.ok)
        return 1;
    const double full = ScreenshotSeconds(local + QStringLiteral("/report.html"), dir.path());
    const double none = ScreenshotSeconds(emptyDir + QStringLiteral("/report.html"), dir.path());
    if (full < 0 || none < 0)
        return 1;
    std::printf("the page of %lld records: %lld bytes\n", static_cast<long long>(count),
                static_cast<long long>(sqlitePage.size()));
    std::printf("headless Chromium, start to screenshot: %.2f s, an empty period's page %.2f s\n",
                full, none);
    std::printf("page drawn in headless Chromium beyond an empty page: %.2f s (target < 1 s)\n",
                full - none);
    std::fflush(stdout);

    if (chain > 0) {
        if (!server.createDatabase(QStringLiteral("chain")))
            return 1;
        HistoryTarget chainTarget;
        const QString chainDir = dir.filePath(QStringLiteral("chain"));
        filling.restart();
        if (!HistoryTarget::Parse(server.url(QStringLiteral("chain")), chainTarget, error) ||
            !WriteConfig(chainDir, server.url(QStringLiteral("chain")).toUtf8()) ||
            !Fill(chainTarget, chain))
            return 1;
        std::printf("PostgreSQL filled with %lld records in %.1f s\n",
                    static_cast<long long>(chain + chain / 5), filling.nsecsElapsed() / 1e9);
        if (!Measure(chainDir, QStringLiteral("PostgreSQL"), chain, 15))
            return 1;
    }
    return differences == 0 ? 0 : 1;
}
