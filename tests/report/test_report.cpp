// The shop manager's report: the rule for a phone, the page's figures and tables from a records
// table made here (through korvane-cli --report, from SQLite and from PostgreSQL), an empty
// period, the command's errors, and the page in headless Chromium with no network.
// The suite runs with TZ=Pacific/Auckland (UTC+13 in December), so local days are not UTC's.
#include "history/CHistoryStore.h"
#include "history/CRunCounts.h"
#include "history/CRunHistory.h"
#include "history/CRunReport.h"
#include "history/HistoryTarget.h"
#include "history/ReportSums.h"
#include "history/RunRecord.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <vector>

namespace {

using Verdict = RunRecord::Verdict;

const QString SET_1 = QString(64, QLatin1Char('a'));
const QString SET_2 = QString(64, QLatin1Char('b'));
const QString SDI_REASON = QStringLiteral("Writing 'sdi' FAILED (remote: 'flash write failure')");
const QString MODEM_REASON =
    QStringLiteral("Writing 'modem' FAILED (remote: 'flash write failure')");
const QString NOT_FOR = QStringLiteral("The image set is not for this phone");
const QString SCRIPT = QStringLiteral("<script>alert(\"x\")</script> & more");

// One run of the fixture, at a local time on day 14 + dayOffset of December 2026.
struct Run {
    int day;
    const char* time;
    const char* serial;
    const char* ticket;
    const char* slot;
    const char* host;
    QString set;
    const char* product;
    Verdict verdict;
    const char* partition;
    QString reason;
    int minutes;
};

RunRecord Record(const Run& run) {
    RunRecord record;
    record.serial = QString::fromLatin1(run.serial);
    record.started = QDateTime(QDate(2026, 12, run.day),
                               QTime::fromString(QLatin1String(run.time), QStringLiteral("HH:mm")))
                         .toUTC();
    record.ended = record.started.addSecs(run.minutes * 60);
    record.folder = QStringLiteral("/images/set");
    record.verdict = run.verdict;
    record.failedPartition = QString::fromLatin1(run.partition);
    record.host = QString::fromLatin1(run.host);
    record.program = QStringLiteral("korvane-station");
    record.version = RunRecord::ThisVersion();
    record.product = QString::fromLatin1(run.product);
    record.reason = run.reason;
    record.setIdentity = run.set;
    record.runId = RunRecord::NewRunId();
    record.slot = QString::fromLatin1(run.slot);
    record.ticket = QString::fromLatin1(run.ticket);
    return record;
}

// Two days (the 14th and 15th), three slots, two hosts, two sets, failures on sdi, boot and
// modem, refused and stopped runs; one record on each side of the period.
std::vector<RunRecord> Fixture() {
    const Run runs[] = {
        {13, "23:50", "Z", "", "1", "bench-1", SET_1, "alpha", Verdict::Pass, "", {}, 5},
        {14, "08:00", "A", "", "1", "bench-1", SET_1, "alpha", Verdict::Pass, "", {}, 5},
        {14, "08:10", "B", "", "2", "bench-1", SET_1, "alpha", Verdict::Fail, "sdi", SDI_REASON, 1},
        {14, "08:20", "B", "", "2", "bench-1", SET_1, "alpha", Verdict::Pass, "", {}, 6},
        {14, "09:00", "C", "", "3", "bench-2", SET_1, "beta", Verdict::Refused, "", NOT_FOR, 0},
        {14, "09:05", "C", "", "3", "bench-2", SET_2, "beta", Verdict::Pass, "", {}, 7},
        {14, "09:30", "D", "", "1", "bench-2", SET_2, "beta", Verdict::Stopped, "", {}, 2},
        // One repair ticket over two serials: one phone, whose first write failed.
        {15, "10:00", "E", "T-100", "2", "bench-1", SET_2, "alpha", Verdict::Fail, "boot", SCRIPT,
         2},
        {15, "10:30", "F", "T-100", "3", "bench-1", SET_2, "alpha", Verdict::Pass, "", {}, 8},
        {15, "11:00", "A", "", "3", "bench-2", SET_2, "alpha", Verdict::Fail, "sdi", SDI_REASON, 3},
        {15, "11:10", "G", "", "1", "bench-2", SET_2, "beta", Verdict::Fail, "modem", MODEM_REASON,
         4},
        {15, "12:00", "H", "", "2", "bench-2", SET_1, "beta", Verdict::Refused, "", NOT_FOR, 0},
        {16, "00:10", "Z", "", "1", "bench-1", SET_1, "alpha", Verdict::Fail, "sdi", SDI_REASON, 1},
    };
    std::vector<RunRecord> records;
    for (const Run& run : runs)
        records.push_back(Record(run));
    return records;
}

using Rows = QList<QStringList>; // each: data-key, then the cells

// What the page of the fixture's 14th and 15th must say, worked out by hand.
const QMap<QString, QString> FIGURES = {
    {"runs", "11"},
    {"passed", "4"},
    {"failed", "4"},
    {"refused", "2"},
    {"stopped", "1"},
    // Phones flashed: A, B, C, T-100, G; first write passed: A and C (C's refusal skipped).
    {"first-pass-yield", "40.0"},
    {"median-minutes", "6.5"}, // PASS runs of 5, 6, 7, 8 minutes
    {"phones", "5"},
};

const QMap<QString, Rows> TABLES = {
    // Each day's first pass yield: on the 14th A, B and C wrote first (A and C passed), on the
    // 15th T-100 and G (both failed).
    {"days",
     {{"2026-12-14", "6", "3", "1", "1", "1", "66.7"},
      {"2026-12-15", "5", "1", "3", "1", "0", "0.0"}}},
    {"partitions", {{"sdi", "2"}, {"boot", "1"}, {"modem", "1"}}},
    // A Pareto of the six FAIL and REFUSED runs: each reason's share and the running share.
    {"reasons",
     {{NOT_FOR, "0", "2", "33.3", "33.3"},
      {SDI_REASON, "2", "0", "33.3", "66.7"},
      {SCRIPT, "1", "0", "16.7", "83.3"},
      {MODEM_REASON, "1", "0", "16.7", "100.0"}}},
    {"slots",
     {{"1", "3", "1", "1", "0", "1", "50.0"},
      {"2", "4", "1", "2", "1", "0", "33.3"},
      {"3", "4", "2", "1", "1", "0", "66.7"}}},
    {"hosts",
     {{"bench-1", "5", "3", "2", "0", "0", "60.0"}, {"bench-2", "6", "1", "2", "2", "1", "33.3"}}},
    {"sets", {{SET_1, "5", "2", "1", "2", "0", "66.7"}, {SET_2, "6", "2", "3", "0", "1", "40.0"}}},
    {"products",
     {{"alpha", "6", "3", "3", "0", "0", "50.0"}, {"beta", "5", "1", "1", "2", "1", "50.0"}}},
};

const QString DASH = QStringLiteral("\u2013");

struct Page {
    QString error; // empty when the page is well-formed
    QMap<QString, QString> figures;
    QMap<QString, Rows> tables;
    QStringList scripts; // any script element (there must be none)
};

// Reads the page as XML: it is written well-formed, so a text that escaped its escaping shows
// here as an element of its own.
Page ReadPage(const QByteArray& html) {
    Page page;
    QXmlStreamReader xml(html);
    QString table;
    while (!xml.atEnd()) {
        if (!xml.readNext() || xml.tokenType() != QXmlStreamReader::StartElement)
            continue;
        const auto attributes = xml.attributes();
        if (xml.name() == QLatin1String("script"))
            page.scripts << xml.readElementText();
        else if (attributes.hasAttribute(QLatin1String("data-figure")))
            page.figures[attributes.value(QLatin1String("data-figure")).toString()] =
                xml.readElementText(QXmlStreamReader::IncludeChildElements);
        else if (xml.name() == QLatin1String("table"))
            table = attributes.value(QLatin1String("data-table")).toString();
        else if (xml.name() == QLatin1String("tr") &&
                 attributes.hasAttribute(QLatin1String("data-key"))) {
            QStringList row{attributes.value(QLatin1String("data-key")).toString()};
            while (xml.readNextStartElement()) {
                const bool cell = xml.name() == QLatin1String("td");
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (cell)
                    row << text;
            }
            page.tables[table] << row;
        }
    }
    if (xml.hasError())
        page.error = xml.errorString();
    return page;
}

QString Cli() {
    return TestPaths::executable(QStringLiteral("korvane-cli"));
}

ProgramRun RunCli(const QStringList& args, const QString& workDir,
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    ProgramOptions options;
    options.workDir = workDir;
    options.env = env;
    return runProgram(Cli(), args, options);
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds records through the store's own Add, in one transaction of its connection (one commit
// each would make thousands take a while).
QString AddAll(const HistoryTarget& target, const std::vector<RunRecord>& records,
               CHistoryStore::Table table = CHistoryStore::Table::Runs) {
    CHistoryStore store(target);
    QString error = store.Open();
    QSqlDatabase db = QSqlDatabase::database(store.Connection(), false);
    if (error.isEmpty() && !db.transaction())
        error = db.lastError().text();
    for (const RunRecord& record : records) {
        if (error.isEmpty())
            error = store.Add(record, table);
    }
    if (error.isEmpty() && !db.commit())
        error = db.lastError().text();
    return error;
}

// A loopback listener that the page's browser is told to use as its proxy: every connection
// that reaches it is a request that would have left the page.
class ProxyListener {
  public:
    ProxyListener() {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_socket, 16) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~ProxyListener() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    ProxyListener(const ProxyListener&) = delete;
    ProxyListener& operator=(const ProxyListener&) = delete;

    quint16 port() const { return m_port; }
    // Takes and closes every waiting connection (the browser then gives up on that request).
    void Drain() {
        for (;;) {
            const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            ++m_connections;
            ::close(client);
        }
    }
    int connections() const { return m_connections; }

  private:
    int m_socket = -1;
    quint16 m_port = 0;
    int m_connections = 0;
};

struct Browser {
    bool finished = false;
    QByteArray out;
    QByteArray err;
    int connections = 0;
};

// Headless Chromium on page with the listener as its only way out (loopback included). The
// browser's own update and account services are kept off the listener and unresolvable: they
// are the browser's traffic, not the page's, and would reach it with any page at all.
Browser RunChromium(const QString& page, const QStringList& what, const QString& profile) {
    ProxyListener listener;
    Browser browser;
    if (listener.port() == 0)
        return browser;
    QProcess process;
    process.start(
        QStringLiteral("chromium"),
        QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                    QStringLiteral("--disable-gpu"), QStringLiteral("--user-data-dir=") + profile,
                    QStringLiteral("--proxy-server=http://127.0.0.1:%1").arg(listener.port()),
                    QStringLiteral("--proxy-bypass-list=*.google.com;*.googleapis.com;<-loopback>"),
                    QStringLiteral("--host-resolver-rules=MAP *.google.com ~NOTFOUND, "
                                   "MAP *.googleapis.com ~NOTFOUND"),
                    QStringLiteral("--no-first-run"),
                    QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                    QStringLiteral("--disable-extensions"),
                    // A container's small /dev/shm would otherwise end the renderer.
                    QStringLiteral("--disable-dev-shm-usage")}
            << what << QUrl::fromLocalFile(page).toString());
    QDeadlineTimer deadline(TimeoutScale::ms(60000));
    while (!process.waitForFinished(50)) {
        listener.Drain();
        if (process.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished(TimeoutScale::ms(5000));
            return browser; // not finished
        }
    }
    listener.Drain();
    browser.finished = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    browser.out = process.readAllStandardOutput();
    browser.err = process.readAllStandardError();
    browser.connections = listener.connections();
    return browser;
}

// A connection of the test's own to the shared server's database, as its owner; each statement
// run in turn, the first failure's text answered (empty on success).
QString Sql(const PostgresServer& server, const QString& database, const QStringList& statements,
            QVariant* first = nullptr) {
    const QString name = QStringLiteral("sql-%1").arg(QRandomGenerator::global()->generate());
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server.port());
        db.setUserName(server.user());
        db.setPassword(server.password());
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("options='-c client_min_messages=warning'"));
        if (!db.open())
            error = db.lastError().text();
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (!error.isEmpty())
                break;
            if (!query.exec(statement))
                error = statement + QStringLiteral(": ") + query.lastError().text();
            else if (first && query.next())
                *first = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// A time zone for this process and the programs it starts, put back at the end.
class ZoneScope {
  public:
    explicit ZoneScope(const QByteArray& zone) : m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ZoneScope() {
        qputenv("TZ", m_old);
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

  private:
    QByteArray m_old;
};

// Generated runs of ten days around the end of the US summer time (1 November 2026): 400
// serials, a third of the runs under one of 150 tickets (so one phone over several serials and
// one serial under several tickets), retries, every verdict, failures on four partitions with
// reasons, slots up to 12, three hosts, sets and products, and pairs of one phone's runs that
// started in the same millisecond (the earlier added decides).
std::vector<RunRecord> Generated(int count, quint32 seed) {
    QRandomGenerator random(seed);
    static const char* const partitions[] = {"sdi", "boot", "modem", "system"};
    const QDateTime start(QDate(2026, 10, 28), QTime(0, 0), Qt::UTC);
    std::vector<RunRecord> records;
    for (int i = 0; i < count; ++i) {
        RunRecord record;
        record.serial = QStringLiteral("S%1").arg(random.bounded(400));
        if (random.bounded(3) == 0)
            record.ticket = QStringLiteral("T-%1").arg(random.bounded(150));
        record.started =
            start.addMSecs(qint64(random.bounded(10 * 86400)) * 1000 + random.bounded(1000));
        if (i > 0 && random.bounded(40) == 0) { // the same phone, the same millisecond
            record.serial = records.back().serial;
            record.ticket = records.back().ticket;
            record.started = records.back().started;
        }
        record.ended = record.started.addMSecs(60000 + qint64(random.bounded(600000)));
        const int roll = random.bounded(100);
        record.verdict = roll < 70   ? Verdict::Pass
                         : roll < 85 ? Verdict::Fail
                         : roll < 93 ? Verdict::Refused
                                     : Verdict::Stopped;
        if (record.verdict == Verdict::Fail) {
            record.failedPartition = QLatin1String(partitions[random.bounded(4)]);
            record.reason = QStringLiteral("Writing '%1' FAILED (remote: 'e%2')")
                                .arg(record.failedPartition)
                                .arg(random.bounded(5));
        } else if (record.verdict == Verdict::Refused) {
            record.reason = NOT_FOR;
        }
        record.folder = QStringLiteral("/images");
        record.host = QStringLiteral("bench-%1").arg(random.bounded(3));
        record.slot = random.bounded(10) ? QString::number(1 + random.bounded(12)) : QString();
        record.program = QStringLiteral("korvane-station");
        record.product = QStringList{"alpha", "beta", ""}.at(random.bounded(3));
        record.setIdentity = QStringList{SET_1, SET_2, ""}.at(random.bounded(3));
        record.runId = RunRecord::NewRunId();
        records.push_back(record);
    }
    return records;
}

// The sums by the per-record rule, of records in the order they were added: CRunCounts for
// the phones (each local day's first runs as the difference of the counts up to its end and
// up to its start), plain counts for the rest.
ReportSums RuleSums(const std::vector<RunRecord>& records, const QDateTime& from,
                    const QDateTime& until) {
    ReportSums sums;
    std::vector<RunRecord> period;
    for (const RunRecord& record : records)
        if (record.started >= from && record.started < until)
            period.push_back(record);
    CRunCounts all;
    std::vector<double> minutes;
    for (const RunRecord& record : period) {
        all.Add(record);
        const QString verdict = RunRecord::VerdictText(record.verdict);
        sums.all.Add(verdict, 1);
        sums.days[record.started.toLocalTime().date()].counts.Add(verdict, 1);
        for (auto [groups, key] :
             {std::pair{&sums.slots, &record.slot}, std::pair{&sums.hosts, &record.host},
              std::pair{&sums.sets, &record.setIdentity},
              std::pair{&sums.products, &record.product}}) {
            ReportSums::Group& group = (*groups)[*key];
            group.counts.Add(verdict, 1);
            const QString started = RunRecord::TimeText(record.started);
            if (group.firstStart.isEmpty() || started < group.firstStart)
                group.firstStart = started;
        }
        if (record.verdict == Verdict::Fail) {
            ++sums.partitions[record.failedPartition];
            ++sums.reasons[record.reason].first;
        } else if (record.verdict == Verdict::Refused) {
            ++sums.reasons[record.reason].second;
        } else if (record.verdict == Verdict::Pass && record.ended.isValid()) {
            minutes.push_back(record.started.msecsTo(record.ended) / 60000.0);
        }
    }
    sums.phones = all.Phones();
    sums.firstPass = all.FirstPassPhones();
    for (auto& [day, sum] : sums.days) {
        CRunCounts before, through;
        for (const RunRecord& record : period) {
            if (record.started < day.startOfDay())
                before.Add(record);
            if (record.started < day.addDays(1).startOfDay())
                through.Add(record);
        }
        sum.phones = through.Phones() - before.Phones();
        sum.firstPass = through.FirstPassPhones() - before.FirstPassPhones();
    }
    if (!minutes.empty()) {
        std::sort(minutes.begin(), minutes.end());
        const std::size_t n = minutes.size();
        sums.hasMedian = true;
        sums.medianMinutes = n % 2 ? minutes[n / 2] : (minutes[n / 2] + minutes[n / 2 - 1]) / 2;
    }
    return sums;
}

// Every sum as text, line by line, so that two compare with their differences shown.
QStringList SumLines(const ReportSums& sums) {
    auto counts = [](const VerdictCounts& c) {
        return QStringLiteral("%1 %2 %3 %4 %5 %6")
            .arg(c.runs)
            .arg(c.passed)
            .arg(c.failed)
            .arg(c.refused)
            .arg(c.stopped)
            .arg(c.running);
    };
    QStringList lines{
        QStringLiteral("all %1").arg(counts(sums.all)),
        QStringLiteral("phones %1 first pass %2").arg(sums.phones).arg(sums.firstPass),
        QStringLiteral("median %1 %2").arg(sums.hasMedian).arg(sums.medianMinutes)};
    for (const auto& [day, sum] : sums.days)
        lines << QStringLiteral("day %1: %2, phones %3 first pass %4")
                     .arg(day.toString(Qt::ISODate), counts(sum.counts))
                     .arg(sum.phones)
                     .arg(sum.firstPass);
    for (const auto& [partition, count] : sums.partitions)
        lines << QStringLiteral("partition %1: %2").arg(partition).arg(count);
    for (const auto& [reason, count] : sums.reasons)
        lines << QStringLiteral("reason %1: %2 %3").arg(reason).arg(count.first).arg(count.second);
    for (auto [name, groups] : {std::pair{"slot", &sums.slots}, std::pair{"host", &sums.hosts},
                                std::pair{"set", &sums.sets}, std::pair{"product", &sums.products}})
        for (const auto& [key, group] : *groups)
            lines << QStringLiteral("%1 %2: %3 from %4")
                         .arg(QLatin1String(name), key, counts(group.counts), group.firstStart);
    return lines;
}

} // namespace

class TestReport : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void phoneRule_data();
    void phoneRule();
    void figuresAndTables_data();
    void figuresAndTables();
    void emptyPeriod_data();
    void emptyPeriod();
    void commandLine_data();
    void commandLine();
    void notWritten();
    void inChromium();
    void sumsFollowTheRule_data();
    void sumsFollowTheRule();
    void pageAtScale();
    void readOnlyAccount();
    void frozenShop_data();
    void frozenShop();
    void cleanupTestCase();

  private:
    // A database of its own on one server shared by the cases; empty on success, else why not.
    QString ShopDatabase(HistoryTarget& target);

    std::unique_ptr<PostgresServer> m_shop;
    int m_databases = 0;
};

QString TestReport::ShopDatabase(HistoryTarget& target) {
    if (!m_shop)
        m_shop = std::make_unique<PostgresServer>();
    if (!m_shop->isRunning())
        return m_shop->errorString();
    const QString name = QStringLiteral("shop%1").arg(++m_databases);
    if (!m_shop->createDatabase(name))
        return m_shop->errorString();
    qputenv("PGPASSWORD", m_shop->password().toUtf8());
    QString error;
    HistoryTarget::Parse(m_shop->url(name), target, error);
    return error;
}

void TestReport::cleanupTestCase() {
    m_shop.reset();
}

void TestReport::phoneRule_data() {
    QTest::addColumn<QList<int>>("order"); // indexes into the runs below, in the order added
    QTest::addColumn<int>("phones");
    QTest::addColumn<int>("firstPass");
    // 0: P at 10:00 PASS; 1: P at 09:00 FAIL; 2: Q at 08:00 REFUSED; 3: Q at 08:30 PASS;
    // 4: R STOPPED; 5: serial S with ticket P, FAIL at 08:00 (ticket P is phone P's serial text).
    QTest::newRow("first write decides, in time order") << QList<int>{0, 1} << 1 << 0;
    QTest::newRow("added newest first, same answer") << QList<int>{1, 0} << 1 << 0;
    QTest::newRow("refused then passed: a first pass") << QList<int>{2, 3} << 1 << 1;
    QTest::newRow("only stopped or refused: not counted") << QList<int>{4, 2} << 0 << 0;
    QTest::newRow("a ticket names the phone") << QList<int>{0, 5} << 1 << 0;
}

void TestReport::phoneRule() {
    QFETCH(QList<int>, order);
    QFETCH(int, phones);
    QFETCH(int, firstPass);
    const Run runs[] = {
        {14, "10:00", "P", "", "1", "h", SET_1, "a", Verdict::Pass, "", {}, 1},
        {14, "09:00", "P", "", "1", "h", SET_1, "a", Verdict::Fail, "sdi", {}, 1},
        {14, "08:00", "Q", "", "1", "h", SET_1, "a", Verdict::Refused, "", {}, 1},
        {14, "08:30", "Q", "", "1", "h", SET_1, "a", Verdict::Pass, "", {}, 1},
        {14, "08:00", "R", "", "1", "h", SET_1, "a", Verdict::Stopped, "", {}, 1},
        {14, "08:00", "S", "P", "1", "h", SET_1, "a", Verdict::Fail, "sdi", {}, 1},
    };
    CRunCounts counts;
    for (int index : order)
        counts.Add(Record(runs[index]));
    QCOMPARE(counts.Runs(), int(order.size()));
    QCOMPARE(counts.Phones(), phones);
    QCOMPARE(counts.FirstPassPhones(), firstPass);
    double percent = -1;
    QCOMPARE(counts.FirstPassPercent(percent), phones > 0);
    if (phones > 0)
        QCOMPARE(percent, 100.0 * firstPass / phones);
}

void TestReport::figuresAndTables_data() {
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TestReport::figuresAndTables() {
    QFETCH(bool, postgres);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<PostgresServer> server;
    HistoryTarget target = HistoryTarget::LocalFile(dir.filePath(HistoryTarget::FILE_NAME));
    if (postgres) {
        server = std::make_unique<PostgresServer>();
        QVERIFY2(server->isRunning(), qPrintable(server->errorString()));
        QVERIFY2(server->createDatabase(QStringLiteral("shop")), qPrintable(server->errorString()));
        QString error;
        QVERIFY(HistoryTarget::Parse(server->url(QStringLiteral("shop")), target, error));
        qputenv("PGPASSWORD", server->password().toUtf8());
        env.insert(QStringLiteral("PGPASSWORD"), server->password());
        QVERIFY(WriteFile(dir.filePath(QStringLiteral("Config.ini")),
                          "[HISTORY]\nDATABASE=" + server->url(QStringLiteral("shop")).toUtf8() +
                              "\n"));
    }
    if (postgres) {
        // Half of the runs are in the shop's database, half still wait on the bench to be
        // forwarded: the report counts both.
        std::vector<RunRecord> shop, waiting;
        const std::vector<RunRecord> all = Fixture();
        for (std::size_t i = 0; i < all.size(); ++i)
            (i % 2 ? waiting : shop).push_back(all[i]);
        QCOMPARE(AddAll(target, shop), QString());
        CRunHistory bench(target, HistoryTarget::LocalFile(dir.filePath(HistoryTarget::FILE_NAME)));
        const CRunHistory::Outcome kept = bench.Record(waiting);
        QVERIFY2(kept.waiting, qPrintable(kept.notice));
    } else {
        QCOMPARE(AddAll(target, Fixture()), QString());
    }

    const QString file = dir.filePath(QStringLiteral("report.html"));
    const ProgramRun run =
        RunCli({QStringLiteral("--report"), file, QStringLiteral("--since"),
                QStringLiteral("2026-12-14"), QStringLiteral("--until=2026-12-15")},
               dir.path(), env);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), run.err.constData());
    const QByteArray html = ReadFile(file);
    const Page page = ReadPage(html);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QCOMPARE(page.figures, FIGURES);
    QCOMPARE(page.tables.keys(), TABLES.keys());
    for (auto table = TABLES.begin(); table != TABLES.end(); ++table)
        QCOMPARE(page.tables.value(table.key()), table.value());
    // The reason holding a script is text: no script element, the escaped form in the file.
    QVERIFY(page.scripts.isEmpty());
    QVERIFY(!html.contains("<script"));
    QVERIFY(html.contains("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more"));
}

void TestReport::emptyPeriod_data() {
    QTest::addColumn<bool>("withRecords");
    QTest::newRow("a period without runs") << true;
    QTest::newRow("no history file yet") << false;
}

void TestReport::emptyPeriod() {
    QFETCH(bool, withRecords);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString history = dir.filePath(HistoryTarget::FILE_NAME);
    if (withRecords)
        QCOMPARE(AddAll(HistoryTarget::LocalFile(history), Fixture()), QString());
    const QString file = dir.filePath(QStringLiteral("empty.html"));
    const ProgramRun run = RunCli(
        {QStringLiteral("--report"), file, QStringLiteral("--since"), QStringLiteral("2027-01-01")},
        dir.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QFile::exists(history), withRecords); // reading makes no file
    const QByteArray html = ReadFile(file);
    const Page page = ReadPage(html);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QMap<QString, QString> expected;
    for (auto figure = FIGURES.begin(); figure != FIGURES.end(); ++figure)
        expected[figure.key()] = QStringLiteral("0");
    expected[QStringLiteral("first-pass-yield")] = DASH;
    expected[QStringLiteral("median-minutes")] = DASH;
    QCOMPARE(page.figures, expected);
    QVERIFY(page.tables.isEmpty());
    QVERIFY(!html.contains("NaN"));
}

void TestReport::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString file = QStringLiteral("r.html");
    QTest::newRow("a day of thirteen months")
        << QStringList{"--report", file, "--since", "2026-13-01"} << 2 << "YYYY-MM-DD";
    QTest::newRow("a day without its zeros")
        << QStringList{"--report", file, "--until", "2026-1-5"} << 2 << "YYYY-MM-DD";
    QTest::newRow("since after until")
        << QStringList{"--report", file, "--since", "2026-12-15", "--until", "2026-12-14"} << 2
        << "--since must not be after --until";
    QTest::newRow("since without report")
        << QStringList{"--since", "2026-12-15"} << 2 << "go with --report";
    QTest::newRow("report and a folder") << QStringList{"--report", file, "images"} << 2
                                         << "--report takes --since and --until only";
    QTest::newRow("report and history") << QStringList{"--report", file, "--history"} << 2
                                        << "--report takes --since and --until only";
    QTest::newRow("an empty FILE") << QStringList{"--report", ""} << 2 << "needs a FILE";
    QTest::newRow("records unreadable: not a database")
        << QStringList{"--report", file} << 1 << "Cannot open the run history";
}

void TestReport::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A history file that is no database: the records cannot be read.
    QVERIFY(WriteFile(dir.filePath(HistoryTarget::FILE_NAME), QByteArray(4096, 'x')));
    const ProgramRun run = RunCli(args, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("r.html"))));
}

// Written whole or not at all: an earlier report stays when the records cannot be read, and a
// place that cannot take the file is told.
void TestReport::notWritten() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("report.html"));
    QVERIFY(WriteFile(file, "earlier report"));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("Config.ini")),
                      "[HISTORY]\nDATABASE=postgresql://bench@127.0.0.1:1/shop\n"));
    ProgramRun run = RunCli({QStringLiteral("--report"), file}, dir.path());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err.count('\n'), 1);
    QCOMPARE(ReadFile(file), QByteArray("earlier report"));

    QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Config.ini"))));
    const QString underFile = file + QStringLiteral("/inside.html"); // its parent is a file
    run = RunCli({QStringLiteral("--report"), underFile}, dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("korvane-cli: Cannot write the report " + underFile.toUtf8()),
             run.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
}

void TestReport::inChromium() {
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
             "Debian's chromium package is missing (scripts/install-deps installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString history = dir.filePath(HistoryTarget::FILE_NAME);
    QCOMPARE(AddAll(HistoryTarget::LocalFile(history), Fixture()), QString());
    const CRunReport report(QDate(2026, 12, 14), QDate(2026, 12, 15));
    const QString page = dir.filePath(QStringLiteral("report.html"));
    QCOMPARE(report.Write(
                 CRunHistory(HistoryTarget::LocalFile(history), HistoryTarget::LocalFile(history)),
                 page),
             QString());

    // The listener sees what a page asks for: one with an outside picture reaches it.
    const QString leaky = dir.filePath(QStringLiteral("leaky.html"));
    QVERIFY(WriteFile(leaky, "<!DOCTYPE html><html><body><img src=\"http://report.invalid/a.png\">"
                             "</body></html>"));
    const Browser control =
        RunChromium(leaky, {QStringLiteral("--dump-dom")}, dir.filePath(QStringLiteral("p0")));
    QVERIFY2(control.finished, control.err.constData());
    QVERIFY(control.connections > 0);

    const Browser dom =
        RunChromium(page, {QStringLiteral("--dump-dom")}, dir.filePath(QStringLiteral("p1")));
    QVERIFY2(dom.finished, dom.err.constData());
    QCOMPARE(dom.connections, 0);
    QMap<QString, QString> figures;
    static const QRegularExpression figure(QStringLiteral("data-figure=\"([a-z-]+)\">([^<]*)<"));
    for (auto match = figure.globalMatch(QString::fromUtf8(dom.out)); match.hasNext();) {
        const auto found = match.next();
        figures[found.captured(1)] = found.captured(2);
    }
    QCOMPARE(figures, FIGURES);
    // As the browser read it, the reason is text, not an element.
    QVERIFY(!dom.out.contains("<script"));
    QVERIFY(dom.out.contains("&lt;script&gt;alert(\"x\")&lt;/script&gt; &amp; more"));

    const QString shot = dir.filePath(QStringLiteral("shot.png"));
    const Browser drawn = RunChromium(
        page, {QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=1280,2400")},
        dir.filePath(QStringLiteral("p2")));
    QVERIFY2(drawn.finished, drawn.err.constData());
    QCOMPARE(drawn.connections, 0);
    QImage image(shot);
    QVERIFY(!image.isNull());
    // Not blank: the bars' colours are on it (passed green, failed red).
    int green = 0, red = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb pixel = image.pixel(x, y);
            green += pixel == qRgb(0x2e, 0x7d, 0x32);
            red += pixel == qRgb(0xc6, 0x28, 0x28);
        }
    }
    QVERIFY2(green > 200 && red > 200, qPrintable(QStringLiteral("%1 %2").arg(green).arg(red)));
}

void TestReport::sumsFollowTheRule_data() {
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QByteArray>("zone");
    for (const bool postgres : {false, true}) {
        const char* store = postgres ? "PostgreSQL" : "SQLite";
        // New York's summer time ends in the period; Kathmandu is 5:45 ahead of UTC, so a UTC
        // hour holds two of its days.
        for (const char* zone : {"Pacific/Auckland", "America/New_York", "Asia/Kathmandu"})
            QTest::addRow("%s, %s", store, zone) << postgres << QByteArray(zone);
    }
}

// The sums the databases count against the per-record rule (CRunCounts) on the same records:
// in SQLite; in PostgreSQL with a third of them still waiting on the bench, some of those in
// the shop's table already.
void TestReport::sumsFollowTheRule() {
    QFETCH(bool, postgres);
    QFETCH(QByteArray, zone);
    const ZoneScope scope(zone);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const HistoryTarget local = HistoryTarget::LocalFile(dir.filePath(HistoryTarget::FILE_NAME));
    HistoryTarget target = local;
    if (postgres) {
        const QString unavailable = ShopDatabase(target);
        QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    }
    const std::vector<RunRecord> records = Generated(3000, 32);
    std::vector<RunRecord> shop, waiting;
    for (std::size_t i = 0; i < records.size(); ++i)
        (postgres && i % 3 == 0 ? waiting : shop).push_back(records[i]);
    QCOMPARE(AddAll(target, shop), QString());
    if (postgres) {
        QCOMPARE(AddAll(local, waiting, CHistoryStore::Table::Outbox), QString());
        // Forwarded, their local copies not yet removed: counted once.
        QCOMPARE(AddAll(target, {waiting.begin(), waiting.begin() + 20}), QString());
        shop.insert(shop.end(), waiting.begin(), waiting.begin() + 20);
        waiting.erase(waiting.begin(), waiting.begin() + 20);
    }
    // A row written by hand whose end is no time: its run has no length.
    const auto pass = std::find_if(shop.begin(), shop.end(),
                                   [](const RunRecord& r) { return r.verdict == Verdict::Pass; });
    const QString noTime = QStringLiteral("UPDATE korvane_runs SET ended_utc = 'no time' WHERE "
                                          "run_id = '%1'")
                               .arg(pass->runId);
    if (postgres) {
        QCOMPARE(Sql(*m_shop, target.Name(), {noTime}), QString());
    } else {
        CHistoryStore store(target);
        QCOMPARE(store.Open(), QString());
        QVERIFY(QSqlQuery(QSqlDatabase::database(store.Connection(), false)).exec(noTime));
    }
    pass->ended = QDateTime();
    std::vector<RunRecord> added = shop;
    added.insert(added.end(), waiting.begin(), waiting.end());

    const CRunHistory history(target, local);
    for (const auto& [since, until] :
         {std::pair{QDate(2026, 10, 29), QDate(2026, 11, 5)}, std::pair{QDate(), QDate()}}) {
        const CRunReport report(since, until);
        ReportSums sums;
        QCOMPARE(report.Sum(history, sums), QString());
        const QDateTime from =
            since.isValid() ? report.From() : QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC);
        const QDateTime to =
            until.isValid() ? report.Until() : QDateTime(QDate(2100, 1, 1), QTime(), Qt::UTC);
        const ReportSums rule = RuleSums(added, from, to);
        QVERIFY(rule.phones > 100 && rule.days.size() >= 8);
        QCOMPARE(SumLines(sums), SumLines(rule));
    }

    // A run still going (its record written before its first write) counts among the runs only.
    if (!postgres) {
        CHistoryStore store(target);
        QCOMPARE(store.Open(), QString());
        QSqlQuery(QSqlDatabase::database(store.Connection(), false))
            .exec(QStringLiteral("UPDATE korvane_runs SET verdict = 'RUNNING' WHERE id = 1"));
        ReportSums sums;
        QCOMPARE(CRunReport(QDate(), QDate()).Sum(history, sums), QString());
        RunRecord first = shop.front();
        std::vector<RunRecord> others(shop.begin() + 1, shop.end());
        const ReportSums rule = RuleSums(others, QDateTime(QDate(2000, 1, 1), QTime(), Qt::UTC),
                                         QDateTime(QDate(2100, 1, 1), QTime(), Qt::UTC));
        QCOMPARE(sums.all.running, 1);
        QCOMPARE(sums.all.runs, rule.all.runs + 1);
        QCOMPARE(sums.all.passed, rule.all.passed);
        QCOMPARE(sums.phones, rule.phones);
        QCOMPARE(sums.firstPass, rule.firstPass);
        const Page page = ReadPage(CRunReport(QDate(), QDate()).Html(sums, "test", QDateTime()));
        QCOMPARE(page.figures.value(QStringLiteral("running")), QStringLiteral("1"));
        // A column for them: the key, six counts and the pass rate.
        QCOMPARE(page.tables.value(QStringLiteral("hosts")).front().size(), 8);
    }
}

// A chain's sums: 450 days over two years, 250 products, slots 1 to 12, 230 reasons: each table
// shows 200 rows at most and sums the rest in one, the day axis shows years, slots go by number,
// and the reasons' running share reaches all of them.
void TestReport::pageAtScale() {
    ReportSums sums;
    const QDate first(2025, 6, 1);
    for (int i = 0; i < 450; ++i) {
        ReportSums::Day& day = sums.days[first.addDays(i)];
        day.counts.Add(QStringLiteral("PASS"), 3);
        day.counts.Add(QStringLiteral("FAIL"), 1);
        day.phones = 4;
        day.firstPass = 3;
        sums.all.Add(day.counts);
    }
    for (int i = 0; i < 250; ++i)
        sums.products[QStringLiteral("product-%1").arg(i, 3, 10, QLatin1Char('0'))].counts.Add(
            QStringLiteral("PASS"), 1000 - i);
    for (int slot = 1; slot <= 12; ++slot)
        sums.slots[QString::number(slot)].counts.Add(QStringLiteral("PASS"), slot);
    for (int i = 0; i < 230; ++i)
        sums.reasons[QStringLiteral("reason %1").arg(i)] = {i + 1, 0};
    const QByteArray html =
        CRunReport(QDate(), QDate()).Html(sums, QStringLiteral("test"), QDateTime());
    const Page page = ReadPage(html);
    QVERIFY2(page.error.isEmpty(), qPrintable(page.error));
    QVERIFY2(html.size() < 300 * 1024, qPrintable(QString::number(html.size())));

    const Rows products = page.tables.value(QStringLiteral("products"));
    QCOMPARE(products.size(), CRunReport::TABLE_ROWS);
    QCOMPARE(products.front().front(), QStringLiteral("product-000")); // the most runs first
    qint64 othersRuns = 0;
    for (int i = 200; i < 250; ++i)
        othersRuns += 1000 - i;
    QVERIFY(html.contains(QStringLiteral("<tr data-others=\"50\" class=\"others\"><th "
                                         "scope=\"row\">50 others</th><td>%1</td>")
                              .arg(othersRuns)
                              .toUtf8()));
    const Rows days = page.tables.value(QStringLiteral("days"));
    QCOMPARE(days.size(), CRunReport::TABLE_ROWS);
    QCOMPARE(days.back().front(), first.addDays(449).toString(Qt::ISODate)); // the latest kept
    QVERIFY(html.contains("<th scope=\"row\">250 earlier days</th><td>1000</td>"));
    QVERIFY(html.contains(">2026-08-24</text>") || html.contains(">2026-"));
    QStringList slots;
    for (const QStringList& row : page.tables.value(QStringLiteral("slots")))
        slots << row.front();
    QCOMPARE(slots, (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
    const Rows reasons = page.tables.value(QStringLiteral("reasons"));
    QCOMPARE(reasons.size(), CRunReport::TABLE_ROWS);
    QCOMPARE(reasons.front(), (QStringList{"reason 229", "230", "0", "0.9", "0.9"}));
    // The 30 least frequent (1 to 30 runs) of 26565: 1.8%.
    QVERIFY(html.contains("<th scope=\"row\">30 others</th><td>465</td><td>0</td><td>1.8</td>"
                          "<td>100.0</td>"));
}

// An account that may only read the shop's tables: the report and the listing work, nothing is
// made or upgraded, and a database without the tables says so plainly.
void TestReport::readOnlyAccount() {
    HistoryTarget target;
    const QString unavailable = ShopDatabase(target);
    QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    QCOMPARE(AddAll(target, Fixture()), QString());
    HistoryTarget bare;
    QVERIFY(ShopDatabase(bare).isEmpty());
    const QString password = QStringLiteral("r-%1").arg(QRandomGenerator::global()->generate());
    QCOMPARE(Sql(*m_shop, target.Name(),
                 {QStringLiteral("CREATE ROLE reader LOGIN PASSWORD '%1'").arg(password),
                  QStringLiteral("GRANT SELECT ON korvane_schema, korvane_runs TO reader"),
                  // Older tables as well: the last schema's index not yet built.
                  QStringLiteral("DROP INDEX korvane_runs_started_utc"),
                  QStringLiteral("UPDATE korvane_schema SET version = 2")}),
             QString());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password);
    auto config = [&](const HistoryTarget& at) {
        const QString url = QStringLiteral("postgresql://reader@127.0.0.1:%1/%2")
                                .arg(m_shop->port())
                                .arg(at.Name());
        return WriteFile(dir.filePath(QStringLiteral("Config.ini")),
                         "[HISTORY]\nDATABASE=" + url.toUtf8() + "\n");
    };
    QVERIFY(config(target));
    const QString file = dir.filePath(QStringLiteral("report.html"));
    ProgramRun run = RunCli({QStringLiteral("--report"), file, QStringLiteral("--since"),
                             QStringLiteral("2026-12-14"), QStringLiteral("--until=2026-12-15")},
                            dir.path(), env);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), run.err.constData());
    QCOMPARE(ReadPage(ReadFile(file)).figures, FIGURES);
    run = RunCli({QStringLiteral("--history"), QStringLiteral("--csv")}, dir.path(), env);
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), run.err.constData());
    QCOMPARE(run.out.count("\r\n"), int(Fixture().size()) + 1);
    QVariant version;
    QCOMPARE(Sql(*m_shop, target.Name(), {QStringLiteral("SELECT version FROM korvane_schema")},
                 &version),
             QString());
    QCOMPARE(version.toInt(), 2);

    QVERIFY(config(bare));
    for (const QStringList& args : {QStringList{QStringLiteral("--report"), file},
                                    QStringList{QStringLiteral("--history")}}) {
        run = RunCli(args, dir.path(), env);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("has no run records tables"), run.err.constData());
        QVERIFY2(!run.err.contains("permission denied"), run.err.constData());
        QCOMPARE(run.err.count('\n'), 1);
    }
    QVariant tables;
    QCOMPARE(Sql(*m_shop, bare.Name(),
                 {QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")},
                 &tables),
             QString());
    QCOMPARE(tables.toInt(), 0);
    QVERIFY(!QFile::exists(dir.filePath(HistoryTarget::FILE_NAME)));
}

void TestReport::frozenShop_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--report") << QStringList{QStringLiteral("--report"), QStringLiteral("r.html")};
    QTest::newRow("--history") << QStringList{QStringLiteral("--history")};
}

// The shop's server stops answering in the middle of the read (its table locked by another
// connection, then every process of it stopped): the program ends within its own bound, with
// the reason, and an earlier report stays.
void TestReport::frozenShop() {
    QFETCH(QStringList, args);
    HistoryTarget target;
    const QString unavailable = ShopDatabase(target);
    QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    QCOMPARE(AddAll(target, Fixture()), QString());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("Config.ini")),
                      "[HISTORY]\nDATABASE=" + m_shop->url(target.Name()).toUtf8() + "\n"));
    QVERIFY(WriteFile(dir.filePath(QStringLiteral("r.html")), "earlier report"));

    const QString name = QStringLiteral("locker-%1").arg(QRandomGenerator::global()->generate());
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        locker.setHostName(QStringLiteral("127.0.0.1"));
        locker.setPort(m_shop->port());
        locker.setUserName(m_shop->user());
        locker.setPassword(m_shop->password());
        locker.setDatabaseName(target.Name());
        QVERIFY(locker.open());
        QSqlQuery lock(locker);
        QVERIFY(lock.exec(QStringLiteral("BEGIN")));
        QVERIFY(lock.exec(QStringLiteral("LOCK TABLE korvane_runs IN ACCESS EXCLUSIVE MODE")));

        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), m_shop->password());
        cli.setProcessEnvironment(env);
        cli.start(Cli(), args);
        QVERIFY(cli.waitForStarted());
        // Frozen once the program's read waits on the server (asked on a connection of its own:
        // the locker's transaction would keep seeing the activity as it first saw it).
        QVariant waiting;
        QTRY_VERIFY_WITH_TIMEOUT(Sql(*m_shop, target.Name(),
                                     {QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                     "WHERE wait_event_type = 'Lock'")},
                                     &waiting)
                                         .isEmpty() &&
                                     waiting.toInt() > 0,
                                 TimeoutScale::ms(20000));
        QVERIFY(m_shop->freeze(true));
        QElapsedTimer frozen;
        frozen.start();
        const bool ended = cli.waitForFinished(TimeoutScale::ms(30000));
        const qint64 took = frozen.elapsed();
        QVERIFY(m_shop->freeze(false));
        if (!ended) {
            cli.kill();
            cli.waitForFinished();
        }
        QVERIFY2(ended, "still waiting for the frozen server");
        qInfo("ended %lld ms after the freeze", static_cast<long long>(took));
        QVERIFY2(took < TimeoutScale::ms(10000), qPrintable(QString::number(took)));
        QCOMPARE(cli.exitCode(), 1);
        const QByteArray err = cli.readAllStandardError();
        QVERIFY2(err.contains("the server stopped answering") && err.count('\n') == 1,
                 err.constData());
        lock.exec(QStringLiteral("ROLLBACK"));
    }
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(ReadFile(dir.filePath(QStringLiteral("r.html"))), QByteArray("earlier report"));
}

QTEST_GUILESS_MAIN(TestReport)
#include "test_report.moc"
