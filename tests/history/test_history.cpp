// The run history: the DATABASE setting, records written and read back (also through
// korvane-cli --history), many writers at once, databases that cannot be written, older and
// newer schemas, and a real PostgreSQL server of the test's own.
#include "history/CHistoryStore.h"
#include "history/CRunHistory.h"
#include "history/CRunRecordBuilder.h"
#include "history/HistoryTarget.h"
#include "history/RunRecord.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"
#include "tools/korvane-cli/CRecordsAtExit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

const QStringList CSV_HEADER = {
    "serial",       "started_utc", "ended_utc", "verdict",     "failed_partition", "total_bytes",
    "folder",       "host",        "program",   "row_seconds", "product",          "reason",
    "set_identity", "run_id",      "slot",      "ticket",      "signer_key",       "forwarding"};

// A strict RFC 4180 reader: CRLF between records, quoted fields with doubled quotes. An empty
// list for input that breaks the rules.
QList<QStringList> ParseCsv(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool wasQuoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            if (!field.isEmpty() || wasQuoted)
                return {};
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            wasQuoted = false;
        } else if (c == QLatin1Char('\r')) {
            if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n'))
                return {};
            row << field;
            rows << row;
            row.clear();
            field.clear();
            wasQuoted = false;
            ++i;
        } else if (c == QLatin1Char('\n') || wasQuoted) {
            return {};
        } else {
            field += c;
        }
    }
    if (quoted || !field.isEmpty() || !row.isEmpty())
        return {};
    return rows;
}

// A row of korvane-cli --history --csv, each cell by its header.
using CsvRow = QMap<QString, QString>;

// The rows of a CSV output below its header; none unless the header is CSV_HEADER and every
// row has its cells.
QList<CsvRow> CsvRows(const QByteArray& out) {
    const QList<QStringList> rows = ParseCsv(out);
    if (rows.isEmpty() || rows.front() != CSV_HEADER)
        return {};
    QList<CsvRow> named;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        if (rows[r].size() != CSV_HEADER.size())
            return {};
        CsvRow row;
        for (qsizetype c = 0; c < CSV_HEADER.size(); ++c)
            row.insert(CSV_HEADER[c], rows[r][c]);
        named << row;
    }
    return named;
}

RunRecord SampleRecord(const QString& serial, RunRecord::Verdict verdict, int minute) {
    RunRecord record;
    record.serial = serial;
    record.started = QDateTime(QDate(2026, 12, 18), QTime(14, minute, 0, 125), Qt::UTC);
    record.ended = record.started.addSecs(95);
    record.folder = QStringLiteral("/images/set");
    record.totalBytes = 134217728;
    record.verdict = verdict;
    if (verdict == RunRecord::Verdict::Fail)
        record.failedPartition = QStringLiteral("sdi");
    for (int i = 0; i < IMAGE_COUNT; ++i)
        record.rowSeconds[i] = i + 0.25;
    record.host = QStringLiteral("bench-3");
    record.program = QStringLiteral("korvane-cli");
    record.version = RunRecord::ThisVersion();
    return record;
}

ProgramRun RunProgram(const QString& program, const QStringList& args, const QString& workDir,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    ProgramOptions options;
    options.workDir = workDir;
    options.env = env;
    options.limitMs = 120000;
    return runProgram(program, args, options);
}

QString Writer() {
    return TestPaths::testBinDir() + QStringLiteral("/history_writer");
}

QString Cli() {
    return TestPaths::executable(QStringLiteral("korvane-cli"));
}

QStringList SerialArgs(const QStringList& serials) {
    QStringList args{QStringLiteral("--yes")};
    for (const QString& serial : serials)
        args << QStringLiteral("--serial") << serial;
    return args;
}

int BootRow() {
    for (int row = 0; row < IMAGE_COUNT; ++row)
        if (qstrcmp(g_imageTable[row].pszPartition, "boot") == 0)
            return row;
    return -1;
}

qint64 SetBytes() {
    qint64 total = 0;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        total += ImageSetMaker::defaultSize(row);
    return total;
}

// The history of folder dir as korvane-cli --history --csv gives it; none when it fails.
QList<CsvRow>
CsvHistory(const QString& dir,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    const ProgramRun run =
        RunProgram(TestPaths::executable(QStringLiteral("korvane-cli")),
                   {QStringLiteral("--history"), QStringLiteral("--csv")}, dir, env);
    return run.exitCode == 0 ? CsvRows(run.out) : QList<CsvRow>();
}

void WriteConfig(const QString& dir, const QString& database) {
    QFile config(dir + QStringLiteral("/Config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[HISTORY]\nDATABASE=" + database.toUtf8() + "\n");
}

// What a folder holds, names with contents, to show that nothing in it changed.
QMap<QString, QByteArray> Snapshot(const QString& dir) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                         QDir::Hidden | QDir::System)) {
        QFile file(info.filePath());
        files.insert(info.fileName(), info.isFile() && file.open(QIODevice::ReadOnly)
                                          ? file.readAll()
                                          : QByteArray("<dir>"));
    }
    return files;
}

// How many records wait in folder dir's local file for the shop's database.
int OutboxSize(const QString& dir) {
    CHistoryStore store(
        HistoryTarget::LocalFile(dir + QLatin1Char('/') + HistoryTarget::FILE_NAME));
    std::vector<CHistoryStore::Waiting> waiting;
    return store.ListWaiting(waiting).isEmpty() ? int(waiting.size()) : -1;
}

// Every field of a record as text, so that two records compare field by field.
QStringList Fields(const RunRecord& record) {
    QStringList rows;
    for (double seconds : record.rowSeconds)
        rows << QString::number(seconds);
    return {record.serial,
            record.started.toString(Qt::ISODateWithMs),
            record.ended.toString(Qt::ISODateWithMs),
            record.folder,
            QString::number(record.totalBytes),
            RunRecord::VerdictText(record.verdict),
            record.failedPartition,
            rows.join(QLatin1Char(' ')),
            record.host,
            record.program,
            record.version,
            record.product,
            record.reason,
            record.setIdentity,
            record.runId,
            record.slot,
            record.ticket,
            record.signerKey};
}

// A table as the program of a schema made it, kept word for word here so that later schemas
// keep opening it; idType: the id column's type in its database.
QString OldTable(int version, const QString& name, const QString& idType) {
    QString columns = QStringLiteral(
        "serial TEXT NOT NULL, started_utc TEXT NOT NULL, ended_utc TEXT NOT NULL, folder TEXT NOT "
        "NULL, total_bytes BIGINT NOT NULL, verdict TEXT NOT NULL, failed_partition TEXT NOT NULL, "
        "row_seconds TEXT NOT NULL, host TEXT NOT NULL, program TEXT NOT NULL, program_version "
        "TEXT NOT NULL");
    if (version >= 2)
        columns += QStringLiteral(
            ", product TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', set_identity "
            "TEXT NOT NULL DEFAULT '', run_id TEXT, slot TEXT NOT NULL DEFAULT '', ticket TEXT NOT "
            "NULL DEFAULT ''");
    return QStringLiteral("CREATE TABLE %1 (id %2, %3)").arg(name, idType, columns);
}

// A connection of the test's own to a history's database, removed with it.
class SqlPeek {
  public:
    explicit SqlPeek(const QString& path) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        m_db.open();
    }
    SqlPeek(const PostgresServer& server, const QString& database) {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setHostName(QStringLiteral("127.0.0.1"));
        m_db.setPort(server.port());
        m_db.setUserName(server.user());
        m_db.setPassword(server.password());
        m_db.setDatabaseName(database);
        m_db.setConnectOptions(QStringLiteral("options='-c client_min_messages=warning'"));
        m_db.open();
    }
    ~SqlPeek() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    SqlPeek(const SqlPeek&) = delete;
    SqlPeek& operator=(const SqlPeek&) = delete;

    bool Postgres() const { return m_db.driverName() == QLatin1String("QPSQL"); }
    // Runs each statement; the first failure's text, else empty.
    QString Exec(const QStringList& statements) {
        if (!m_db.isOpen())
            return m_db.lastError().text();
        for (const QString& statement : statements) {
            QSqlQuery query(m_db);
            if (!query.exec(statement))
                return statement + QStringLiteral(": ") + query.lastError().text();
        }
        return QString();
    }
    // The first value a query answers; invalid when it fails or answers none.
    QVariant Value(const QString& sql) {
        QSqlQuery query(m_db);
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }
    int Version() { return Value(QStringLiteral("SELECT version FROM korvane_schema")).toInt(); }
    // Each column of table: its name, type, whether it may be NULL and its default, in order.
    QStringList Columns(const QString& table) {
        QSqlQuery query(m_db);
        QStringList columns;
        if (Postgres()) {
            query.prepare(QStringLiteral(
                "SELECT column_name, data_type, is_nullable, column_default FROM "
                "information_schema.columns WHERE table_name = ? ORDER BY ordinal_position"));
        } else {
            query.prepare(QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM "
                                         "pragma_table_info(?) ORDER BY cid"));
        }
        query.addBindValue(table);
        if (!query.exec())
            return {query.lastError().text()};
        while (query.next())
            columns << QStringLiteral("%1 %2 %3 %4")
                           .arg(query.value(0).toString(), query.value(1).toString(),
                                query.value(2).toString(), query.value(3).toString());
        return columns;
    }
    // The indexes of table with their columns (and, in PostgreSQL, whether each is valid).
    QStringList Indexes(const QString& table) {
        QSqlQuery query(m_db);
        if (Postgres()) {
            query.prepare(QStringLiteral(
                "SELECT c.relname || ' ' || pg_get_indexdef(i.indexrelid, 1, false) || ' ' || "
                "i.indisvalid FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid WHERE "
                "i.indrelid = to_regclass(?) AND NOT i.indisprimary ORDER BY 1"));
        } else {
            query.prepare(
                QStringLiteral("SELECT il.name || ' ' || ii.name FROM pragma_index_list(?1) il, "
                               "pragma_index_info(il.name) ii WHERE il.origin = 'c' ORDER BY 1"));
        }
        query.addBindValue(table);
        QStringList indexes;
        if (!query.exec())
            return {query.lastError().text()};
        while (query.next())
            indexes << query.value(0).toString();
        return indexes;
    }

  private:
    QString m_name = QStringLiteral("peek-%1").arg(QRandomGenerator::global()->generate());
    QSqlDatabase m_db;
};

} // namespace

Q_DECLARE_METATYPE(RunRecord)

class TestHistory : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void pinnedRunsRecorded();
    void interruptedRunRecorded();
    void unwritableHistoryFlashStillPasses_data();
    void unwritableHistoryFlashStillPasses();
    void databaseSetting_data();
    void databaseSetting();
    void localFileOnFirstRecord();
    void recordReadBack_data();
    void recordReadBack();
    void builderRecord();
    void historyListing_data();
    void historyListing();
    void reasonText_data();
    void reasonText();
    void writersAtOnce();
    void unwritableDatabase_data();
    void unwritableDatabase();
    void olderSchemaIsOpened_data();
    void olderSchemaIsOpened();
    void tableRepairs_data();
    void tableRepairs();
    void newerSchemaIsRefused();
    void shopDatabaseAway_data();
    void shopDatabaseAway();
    void shopDatabase();
    void forwardedOnceWhenShopReturns();
    void shopThatDoesNotAnswer_data();
    void shopThatDoesNotAnswer();
    void fileSizeLimit();
    void unpinnedRunRecorded_data();
    void unpinnedRunRecorded();

  private:
    // A database of its own on the suite's PostgreSQL server, which starts on first use.
    QString ShopDatabase(HistoryTarget& target);

    const ImageFolder m_set;
    const QString m_images = m_set.path();
    std::unique_ptr<PostgresServer> m_shop;
    int m_shopDatabases = 0;
};

QString TestHistory::ShopDatabase(HistoryTarget& target) {
    if (!m_shop)
        m_shop = std::make_unique<PostgresServer>();
    const QString name = QStringLiteral("db%1").arg(++m_shopDatabases);
    if (!m_shop->isRunning() || !m_shop->createDatabase(name))
        return m_shop->errorString();
    qputenv("PGPASSWORD", m_shop->password().toUtf8());
    QString error;
    HistoryTarget::Parse(m_shop->url(name), target, error);
    return error;
}

void TestHistory::pinnedRunsRecorded() {
    // Two korvane-cli in one folder, four phones each, all ending together; one phone refuses
    // boot.
    std::vector<std::unique_ptr<PhoneSim>> sims;
    for (int i = 0; i < 8; ++i)
        sims.push_back(std::make_unique<PhoneSim>(
            i == 6 ? QStringList{QStringLiteral("--fail-flash"), QStringLiteral("boot")}
                   : QStringList()));
    QStringList serials[2];
    for (int i = 0; i < 8; ++i) {
        QVERIFY2(sims[i]->isRunning(), qPrintable(sims[i]->errorString()));
        serials[i / 4] << sims[i]->serial();
    }
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    QProcess clis[2];
    for (int i = 0; i < 2; ++i) {
        clis[i].setWorkingDirectory(bench.path());
        clis[i].start(Cli(), SerialArgs(serials[i]) << QStringLiteral("--") << m_images);
    }
    for (int i = 0; i < 2; ++i) {
        QVERIFY(clis[i].waitForFinished(TimeoutScale::ms(60000)));
        QCOMPARE(clis[i].exitCode(), i == 0 ? 0 : 1);
        QCOMPARE(clis[i].readAllStandardError(), QByteArray());
    }

    const QList<CsvRow> rows = CsvHistory(bench.path());
    QCOMPARE(rows.size(), 8);
    QStringList recorded;
    for (const CsvRow& row : rows) {
        recorded << row["serial"];
        const bool fails = row["serial"] == sims[6]->serial();
        QCOMPARE(row["verdict"], fails ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
        QCOMPARE(row["failed_partition"], fails ? QStringLiteral("boot") : QString());
        QCOMPARE(row["total_bytes"], QString::number(SetBytes()));
        QCOMPARE(row["folder"], m_images);
        QCOMPARE(row["host"], RunRecord::ThisHost());
        QCOMPARE(row["program"], QStringLiteral("korvane-cli ") + RunRecord::ThisVersion());
        QVERIFY(row["started_utc"] <= row["ended_utc"]);
        const QStringList seconds = row["row_seconds"].split(QLatin1Char(' '));
        QCOMPARE(seconds.size(), IMAGE_COUNT);
        for (int r = 0; r < IMAGE_COUNT; ++r) {
            // Every row a phone reached took some time; a failed run's later rows none.
            const bool reached = !fails || r <= BootRow();
            QVERIFY2((seconds[r].toDouble() > 0) == reached, qPrintable(row["row_seconds"]));
        }
    }
    recorded.sort();
    QStringList expected = serials[0] + serials[1];
    expected.sort();
    QCOMPARE(recorded, expected);
}

void TestHistory::interruptedRunRecorded() {
    PhoneSim hung({QStringLiteral("--hang-on"), QStringLiteral("sdi")});
    PhoneSim other;
    QVERIFY(hung.isRunning() && other.isRunning());
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    QProcess cli;
    cli.setWorkingDirectory(bench.path());
    cli.start(Cli(), SerialArgs({hung.serial()}) << m_images);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("Write sdi file..."),
                             TimeoutScale::ms(20000));
    QTest::qWait(200);
    ::kill(pid_t(cli.processId()), SIGTERM);
    QVERIFY(cli.waitForFinished(TimeoutScale::ms(10000)));
    QCOMPARE(cli.exitCode(), 1);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    const QList<CsvRow> rows = CsvHistory(bench.path());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]["serial"], hung.serial());
    QCOMPARE(rows[0]["verdict"], QStringLiteral("STOPPED"));
    QCOMPARE(rows[0]["failed_partition"], QString());
}

void TestHistory::unwritableHistoryFlashStillPasses_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder in its place") << true;
    QTest::newRow("a file of garbage") << false;
}

void TestHistory::unwritableHistoryFlashStillPasses() {
    QFETCH(bool, folder);
    PhoneSim phone;
    QVERIFY(phone.isRunning());
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    const QString path = bench.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    if (folder) {
        QVERIFY(QDir().mkdir(path));
    } else {
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x5a') + "not a database");
    }
    const QMap<QString, QByteArray> before = Snapshot(bench.path());
    const ProgramRun run =
        RunProgram(Cli(), SerialArgs({phone.serial()}) << m_images, bench.path());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.endsWith((phone.serial() + QStringLiteral(": PASS\n")).toUtf8()),
             run.out.constData());
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("korvane-cli: ") && run.err.contains(path.toUtf8()) &&
                 run.err.contains("not kept"),
             run.err.constData());
    QCOMPARE(Snapshot(bench.path()), before);
    for (int row = 0; row < IMAGE_COUNT; ++row)
        QCOMPARE(phone.stored(QLatin1String(g_imageTable[row].pszPartition)),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
}

void TestHistory::databaseSetting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << "postgresql://bench@db.shop/runs" << true << "bench"
                           << "db.shop" << -1 << "runs";
    QTest::newRow("port") << "postgresql://bench@10.0.0.5:5433/runs" << true << "bench"
                          << "10.0.0.5" << 5433 << "runs";
    QTest::newRow("IPv6") << "postgresql://bench@[::1]:5432/runs" << true << "bench"
                          << "::1" << 5432 << "runs";
    QTest::newRow("password") << "postgresql://bench:s3cret@db/runs" << false << ""
                              << "" << 0 << "";
    QTest::newRow("password, no user") << "postgresql://:s3cret@db/runs" << false << ""
                                       << "" << 0 << "";
    QTest::newRow("password option") << "postgresql://bench@db/runs?password=s3cret" << false << ""
                                     << "" << 0 << "";
    QTest::newRow("other scheme") << "mysql://bench@db/runs" << false << ""
                                  << "" << 0 << "";
    QTest::newRow("no user") << "postgresql://db/runs" << false << ""
                             << "" << 0 << "";
    QTest::newRow("no database") << "postgresql://bench@db/" << false << ""
                                 << "" << 0 << "";
    QTest::newRow("socket path as host") << "postgresql://bench@/run/pg/runs" << false << ""
                                         << "" << 0 << "";
    QTest::newRow("option in the name")
        << "postgresql://bench@db/runs sslmode=disable" << false << ""
        << "" << 0 << "";
    QTest::newRow("port 0") << "postgresql://bench@db:0/runs" << false << ""
                            << "" << 0 << "";
    QTest::newRow("port too large") << "postgresql://bench@db:70000/runs" << false << ""
                                    << "" << 0 << "";
}

void TestHistory::databaseSetting() {
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    HistoryTarget target;
    QString error;
    QCOMPARE(HistoryTarget::Parse(value, target, error), accepted);
    if (!accepted) {
        QVERIFY(!error.isEmpty());
        QVERIFY2(!error.contains(QLatin1String("s3cret")), qPrintable(error));
        if (value.contains(QLatin1String("s3cret")) && !value.contains(QLatin1Char('?')))
            QVERIFY2(error.contains(QLatin1String(".pgpass")), qPrintable(error));
        return;
    }
    QCOMPARE(target.StoreKind(), HistoryTarget::Kind::PostgreSQL);
    QTEST(target.User(), "user");
    QTEST(target.Host(), "host");
    QTEST(target.Port(), "port");
    QTEST(target.Name(), "name");
    QCOMPARE(target.Describe(), value);
}

void TestHistory::localFileOnFirstRecord() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    // Reading an empty history creates no file.
    const ProgramRun plain = RunProgram(Cli(), {QStringLiteral("--history")}, dir.path());
    QCOMPARE(plain.exitCode, 0);
    QCOMPARE(plain.out, QByteArray());
    const ProgramRun csv =
        RunProgram(Cli(), {QStringLiteral("--history"), QStringLiteral("--csv")}, dir.path());
    QCOMPARE(csv.exitCode, 0);
    QCOMPARE(csv.out, CSV_HEADER.join(QLatin1Char(',')).toUtf8() + "\r\n");
    QVERIFY(!QFile::exists(path));
    {
        CHistoryStore store(HistoryTarget::LocalFile(path));
        QCOMPARE(store.Add(SampleRecord(QStringLiteral("S"), RunRecord::Verdict::Pass, 0)),
                 QString());
    }
    SqlPeek file(path);
    QCOMPARE(file.Version(), CHistoryStore::SchemaVersion());
    QCOMPARE(file.Value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

void TestHistory::recordReadBack_data() {
    // A record written to the bench's file, listed by korvane-cli --history, and forwarded
    // through the outbox to the shop's database as a forward takes it: every field as written.
    QTest::addColumn<RunRecord>("record");
    QTest::addColumn<CsvRow>("cells");   // of its CSV row, by header
    QTest::addColumn<QString>("listed"); // in its line of the plain listing

    RunRecord every = SampleRecord(QStringLiteral("SER1"), RunRecord::Verdict::Fail, 0);
    every.product = QStringLiteral("X7");
    every.reason = QStringLiteral("Writing 'sdi' FAILED (remote: 'no')");
    every.setIdentity =
        QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    every.runId = QStringLiteral("5f0c3a9e-2b1d-4c8e-9a77-1d2e3f405162");
    every.slot = QStringLiteral("1-3");
    every.ticket = QStringLiteral("T-17");
    every.signerKey = QStringLiteral("45EA6CF02130A8E");
    QStringList sampleSeconds;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        sampleSeconds << QStringLiteral("%1.250").arg(row);
    QTest::newRow("every column")
        << every
        << CsvRow{{"serial", "SER1"},
                  {"started_utc", "2026-12-18T14:00:00.125Z"},
                  {"ended_utc", "2026-12-18T14:01:35.125Z"},
                  {"verdict", "FAIL"},
                  {"failed_partition", "sdi"},
                  {"total_bytes", "134217728"},
                  {"folder", "/images/set"},
                  {"host", "bench-3"},
                  {"program", "korvane-cli " + RunRecord::ThisVersion()},
                  {"row_seconds", sampleSeconds.join(QLatin1Char(' '))},
                  {"product", "X7"},
                  {"reason", every.reason},
                  {"set_identity", every.setIdentity},
                  {"run_id", every.runId},
                  {"slot", "1-3"},
                  {"ticket", "T-17"},
                  {"signer_key", "45EA6CF02130A8E"},
                  {"forwarding", ""}}
        << "2026-12-18T14:00:00.125Z  SER1  ticket T-17  FAIL sdi  134217728 bytes";

    RunRecord csv = SampleRecord(QStringLiteral("usb:1-2,\"x\"\nend"), RunRecord::Verdict::Pass, 0);
    csv.folder = QStringLiteral("/img/set, \"A\"");
    QTest::newRow("the CSV's own characters")
        << csv << CsvRow{{"serial", csv.serial}, {"folder", csv.folder}}
        << QString::fromUtf8("usb:1-2,\"x\"\uFFFDend  PASS"); // the line break kept in its line

    RunRecord bytes = SampleRecord(QStringLiteral("SER1"), RunRecord::Verdict::Pass, 0);
    bytes.folder = RunRecord::FolderText(QByteArray("/img/\xff\xfe-set"));
    QTest::newRow("a folder that is not UTF-8")
        << bytes << CsvRow{{"folder", QString::fromUtf8("/img/\uFFFD\uFFFD-set")}}
        << QString::fromUtf8("/img/\uFFFD\uFFFD-set");

    // A cell a spreadsheet would run reads as text.
    RunRecord formulas = SampleRecord(QStringLiteral("@SER"), RunRecord::Verdict::Refused, 0);
    formulas.reason = QStringLiteral("=HYPERLINK(\"http://x\")");
    formulas.setIdentity = QStringLiteral("@SUM(A1)");
    formulas.slot = QStringLiteral("-3");
    formulas.ticket = QStringLiteral("+49 123");
    QTest::newRow("cells a spreadsheet would run")
        << formulas << CsvRow{{"serial", "'@SER"},
                              {"verdict", "REFUSED"},
                              {"reason", "'=HYPERLINK(\"http://x\")"},
                              {"set_identity", "'@SUM(A1)"},
                              {"slot", "'-3"},
                              {"ticket", "'+49 123"}}
        << "@SER  ticket +49 123  REFUSED";

    RunRecord stopped = SampleRecord(QStringLiteral("SER1"), RunRecord::Verdict::Stopped, 0);
    QTest::newRow("stopped, no run id")
        << stopped << CsvRow{{"verdict", "STOPPED"}, {"failed_partition", ""}, {"run_id", ""}}
        << "SER1  STOPPED  134217728 bytes";

    // Row times of a program whose image table had other rows keep their count.
    RunRecord other = SampleRecord(QStringLiteral("SER1"), RunRecord::Verdict::Pass, 0);
    other.rowSeconds = {1.5, 2.5, 4};
    QTest::newRow("row times of another image table")
        << other << CsvRow{{"row_seconds", "1.500 2.500 4.000"}} << "8.0 s";
    RunRecord none = SampleRecord(QStringLiteral("SER1"), RunRecord::Verdict::Refused, 0);
    none.rowSeconds.clear();
    QTest::newRow("no row times") << none << CsvRow{{"row_seconds", ""}} << "0.0 s";
}

void TestHistory::recordReadBack() {
    QFETCH(RunRecord, record);
    QFETCH(CsvRow, cells);
    QFETCH(QString, listed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    {
        CHistoryStore store(HistoryTarget::LocalFile(path));
        QCOMPARE(store.Add(record), QString());
    }
    const ProgramRun csv =
        RunProgram(Cli(), {QStringLiteral("--history"), QStringLiteral("--csv")}, dir.path());
    QCOMPARE(csv.exitCode, 0);
    const QList<CsvRow> rows = CsvRows(csv.out);
    QCOMPARE(rows.size(), 1);
    for (auto cell = cells.cbegin(); cell != cells.cend(); ++cell)
        QVERIFY2(rows[0].value(cell.key()) == cell.value(),
                 qPrintable(cell.key() + QStringLiteral(": ") + rows[0].value(cell.key())));
    const ProgramRun text = RunProgram(Cli(), {QStringLiteral("--history")}, dir.path());
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out.count('\n'), 1);
    QVERIFY2(QString::fromUtf8(text.out).contains(listed), text.out.constData());

    std::vector<CHistoryStore::Waiting> waiting;
    {
        CHistoryStore store(HistoryTarget::LocalFile(path));
        QCOMPARE(store.Add(record, CHistoryStore::Table::Outbox), QString());
        QCOMPARE(store.ListWaiting(waiting), QString());
    }
    QCOMPARE(int(waiting.size()), 1);
    QCOMPARE(Fields(waiting[0].record), Fields(record));
    HistoryTarget shopTarget;
    const QString unavailable = ShopDatabase(shopTarget);
    QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    CHistoryStore shop(shopTarget);
    QCOMPARE(shop.Add(waiting[0].record), QString());
    std::vector<RunRecord> inShop;
    QCOMPARE(shop.List(QString(), inShop), QString());
    QCOMPARE(int(inShop.size()), 1);
    QCOMPARE(Fields(inShop[0]), Fields(record));
}

void TestHistory::builderRecord() {
    CRunRecordBuilder builder(QStringLiteral("SER2"), QByteArray("/img/b"), 42,
                              QStringLiteral("korvane-cli"));
    builder.RowStarted(0);
    QTest::qSleep(20);
    builder.RowStarted(4);
    const RunRecord stopped = builder.Finish(RunRecord::Verdict::Stopped, QStringLiteral("boot"));
    QVERIFY(stopped.failedPartition.isEmpty()); // a partition names a FAIL only
    QVERIFY(stopped.started <= stopped.ended);
    QCOMPARE(stopped.started.timeSpec(), Qt::UTC);
    QCOMPARE(int(stopped.rowSeconds.size()), IMAGE_COUNT);
    QVERIFY(stopped.rowSeconds[0] > 0);
    QCOMPARE(stopped.rowSeconds[1], 0.0);
    const RunRecord other = CRunRecordBuilder(QStringLiteral("SER3"), QByteArray("/img/b"), 42,
                                              QStringLiteral("korvane-cli"))
                                .Finish(RunRecord::Verdict::Pass);
    QVERIFY(!stopped.runId.isEmpty() && stopped.runId != other.runId);
}

void TestHistory::historyListing_data() {
    // Three records in one file, written in another order than they started.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("serials"); // as listed, line by line
    QTest::newRow("newest first") << QStringList{"--history", "--csv"} << 0
                                  << QStringList{"SER3", "SER2", "SER1"};
    QTest::newRow("newest first, plain")
        << QStringList{"--history"} << 0 << QStringList{"SER3", "SER2", "SER1"};
    QTest::newRow("one phone") << QStringList{"--history", "--serial", "SER2", "--csv"} << 0
                               << QStringList{"SER2"};
    QTest::newRow("a phone never flashed")
        << QStringList{"--history", "--serial", "SER9", "--csv"} << 0 << QStringList{};
    QTest::newRow("--serial without a serial")
        << QStringList{"--history", "--serial"} << 2 << QStringList{};
}

void TestHistory::historyListing() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, serials);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        CHistoryStore store(
            HistoryTarget::LocalFile(dir.filePath(QLatin1String(HistoryTarget::FILE_NAME))));
        const std::pair<const char*, int> startedAt[] = {{"SER1", 0}, {"SER3", 3}, {"SER2", 1}};
        for (const auto& [serial, minute] : startedAt)
            QCOMPARE(
                store.Add(SampleRecord(QLatin1String(serial), RunRecord::Verdict::Pass, minute)),
                QString());
    }
    const ProgramRun run = RunProgram(Cli(), args, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0)
        return;
    QStringList listed;
    if (args.contains(QLatin1String("--csv"))) {
        for (const CsvRow& row : CsvRows(run.out))
            listed << row["serial"];
    } else {
        for (const QString& line : QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts))
            listed << line.section(QStringLiteral("  "), 1, 1);
    }
    QCOMPARE(listed, serials);
}

void TestHistory::writersAtOnce() {
    // Eight runs of a station ending together, while two more programs write into the same folder.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 15;
    constexpr int PER_PROCESS = 40;
    QProcess writers[2];
    for (int p = 0; p < 2; ++p) {
        writers[p].setWorkingDirectory(dir.path());
        writers[p].start(Writer(), {QString::number(PER_PROCESS), QStringLiteral("proc%1").arg(p)});
    }
    CRunHistory history(HistoryTarget::LocalFile(path), HistoryTarget::LocalFile(path));
    std::atomic<int> ready{0};
    int lost = 0;
    std::mutex noticeMutex;
    QString notice;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t]() {
            ++ready;
            while (ready.load() < THREADS) {
            }
            for (int i = 0; i < PER_THREAD; ++i) {
                const CRunHistory::Outcome outcome = history.Record(
                    SampleRecord(QStringLiteral("thread%1").arg(t), RunRecord::Verdict::Pass, i));
                if (!outcome.kept || !outcome.notice.isEmpty()) {
                    std::lock_guard<std::mutex> lock(noticeMutex);
                    ++lost;
                    notice = outcome.notice;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (QProcess& writer : writers) {
        QVERIFY(writer.waitForFinished(TimeoutScale::ms(120000)));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
    }
    QVERIFY2(lost == 0, qPrintable(notice));

    CHistoryStore store(HistoryTarget::LocalFile(path));
    std::vector<RunRecord> records;
    QCOMPARE(store.List(QString(), records), QString());
    QCOMPARE(int(records.size()), THREADS * PER_THREAD + 2 * PER_PROCESS);
    QMap<QString, int> perSerial;
    for (const RunRecord& record : records)
        ++perSerial[record.serial];
    for (int t = 0; t < THREADS; ++t)
        QCOMPARE(perSerial.value(QStringLiteral("thread%1").arg(t)), PER_THREAD);
    QCOMPARE(perSerial.value(QStringLiteral("proc0")), PER_PROCESS);
    QCOMPARE(perSerial.value(QStringLiteral("proc1")), PER_PROCESS);
}

void TestHistory::unwritableDatabase_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder in its place") << true;
    QTest::newRow("a file of garbage") << false;
}

void TestHistory::unwritableDatabase() {
    QFETCH(bool, folder);
    WorkFolder dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    if (folder) {
        QVERIFY(QDir().mkdir(path));
    } else {
        QFile garbage(path);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        QByteArray bytes;
        for (int i = 0; i < 8192; ++i)
            bytes += char((i * 7919) % 251);
        garbage.write(bytes);
    }
    const QMap<QString, QByteArray> before = Snapshot(dir.path());

    CRunHistory history = CRunHistory::FromConfig();
    const CRunHistory::Outcome first =
        history.Record(SampleRecord(QStringLiteral("S"), RunRecord::Verdict::Pass, 0));
    const CRunHistory::Outcome second =
        history.Record(SampleRecord(QStringLiteral("S"), RunRecord::Verdict::Pass, 1));

    QVERIFY(!first.kept);
    QVERIFY(first.keptIn.isEmpty());
    QVERIFY2(first.notice.contains(path) && first.notice.contains(QLatin1String("not kept")),
             qPrintable(first.notice));
    QVERIFY(!first.notice.contains(QLatin1Char('\n')));
    QVERIFY(first.firstNotice);
    QVERIFY(!second.firstNotice); // a window tells it once
    QCOMPARE(Snapshot(dir.path()), before);

    const ProgramRun read = RunProgram(Cli(), {QStringLiteral("--history")}, dir.path());
    QCOMPARE(read.exitCode, 1);
    QVERIFY(read.out.isEmpty());
    QCOMPARE(read.err.count('\n'), 1);
    QVERIFY(read.err.startsWith("korvane-cli: "));
    QCOMPARE(Snapshot(dir.path()), before);
}

void TestHistory::reasonText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plain") << "FAILED (remote: 'no')"
                           << "FAILED (remote: 'no')";
    QTest::newRow("phone's line break") << "FAILED (remote: 'bad\r\npartition')\n"
                                        << "FAILED (remote: 'bad partition')";
    QTest::newRow("control characters")
        << QString::fromUtf8("a\x1b[31mb\x07") << QString::fromUtf8("a\uFFFD[31mb\uFFFD");
    QTest::newRow("over the limit") << QString(600, QLatin1Char('x')) << QString(500, 'x');
    // 499 letters and one character outside the BMP: the pair is never cut in half.
    QTest::newRow("pair at the cut")
        << QString(499, QLatin1Char('x')) + QString::fromUtf8("\U0001F4F1") + QStringLiteral("y")
        << QString(499, QLatin1Char('x'));
}

void TestHistory::reasonText() {
    QFETCH(QString, text);
    QTEST(RunRecord::ReasonText(text), "kept");
}

void TestHistory::olderSchemaIsOpened_data() {
    // Tables as earlier programs made them, with their rows: opened, brought up to this
    // program's schema, their rows read as they were written, new records added once each.
    QTest::addColumn<bool>("shop");        // the shop's PostgreSQL, else the bench's file
    QTest::addColumn<int>("version");      // of the schema that made the tables
    QTest::addColumn<bool>("olderOutbox"); // the file's outbox has the first schema's columns only
    QTest::newRow("file, schema 1") << false << 1 << false;
    QTest::newRow("file, schema 2") << false << 2 << false;
    QTest::newRow("file, an outbox of fewer columns, waiting") << false << 1 << true;
    QTest::newRow("shop's tables, schema 1") << true << 1 << false;
    QTest::newRow("shop's tables, schema 2") << true << 2 << false;
}

void TestHistory::olderSchemaIsOpened() {
    QFETCH(bool, shop);
    QFETCH(int, version);
    QFETCH(bool, olderOutbox);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HistoryTarget target = HistoryTarget::LocalFile(dir.filePath(QStringLiteral("old.sqlite")));
    HistoryTarget fresh = HistoryTarget::LocalFile(dir.filePath(QStringLiteral("new.sqlite")));
    if (shop) {
        const QString unavailable = ShopDatabase(target);
        QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
        QVERIFY(ShopDatabase(fresh).isEmpty());
    }
    auto peek = [&](const HistoryTarget& at) {
        return shop ? std::make_unique<SqlPeek>(*m_shop, at.Name())
                    : std::make_unique<SqlPeek>(at.Path());
    };
    const QString id = shop ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                            : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    QStringList make{
        QStringLiteral("CREATE TABLE korvane_schema (version INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO korvane_schema VALUES (%1)").arg(version),
        OldTable(version, QStringLiteral("korvane_runs"), id),
        QStringLiteral(
            "INSERT INTO korvane_runs (serial, started_utc, ended_utc, folder, total_bytes, "
            "verdict, failed_partition, row_seconds, host, program, program_version) VALUES "
            "('OLD1', '2026-01-02T03:04:05.000Z', '2026-01-02T03:06:05.000Z', '/v1', 77, 'FAIL', "
            "'boot', '1 2 3 4 5 6 7 8 9 10 11 12 13', 'bench-1', 'korvane-cli', '1.00'), "
            // A program whose image table had other rows, and a cell no program wrote.
            "('OLD2', '2026-01-02T04:00:00.000Z', '2026-01-02T04:01:00.000Z', '/v1', 5, 'PASS', "
            "'', '1.5 2.25 4', 'bench-1', 'korvane-cli', '0.90'), "
            "('OLD3', '2026-01-02T05:00:00.000Z', '2026-01-02T05:01:00.000Z', '/v1', 5, 'PASS', "
            "'', '1.5 x', 'bench-1', 'korvane-cli', '0.90')")};
    if (version == 2) {
        make << QStringLiteral("CREATE UNIQUE INDEX korvane_runs_run_id ON korvane_runs (run_id)")
             << QStringLiteral("UPDATE korvane_runs SET product = 'X1', run_id = 'old-1' WHERE "
                               "serial = 'OLD1'");
        if (!shop)
            make << OldTable(2, QStringLiteral("korvane_outbox"), id)
                 << QStringLiteral(
                        "CREATE UNIQUE INDEX korvane_outbox_run_id ON korvane_outbox (run_id)");
    }
    if (olderOutbox)
        make << OldTable(1, QStringLiteral("korvane_outbox"), id)
             << QStringLiteral(
                    "INSERT INTO korvane_outbox (serial, started_utc, ended_utc, folder, "
                    "total_bytes, verdict, failed_partition, row_seconds, host, program, "
                    "program_version) VALUES ('WAITS', '2026-01-03T00:00:00.000Z', "
                    "'2026-01-03T00:01:00.000Z', '/v1', 9, 'PASS', '', '2 3', 'bench-1', "
                    "'korvane-cli', '1.00')");
    QCOMPARE(peek(target)->Exec(make), QString());

    CHistoryStore store(target);
    std::vector<RunRecord> records;
    QCOMPARE(store.List(QStringLiteral("OLD1"), records), QString());
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(records[0].verdict, RunRecord::Verdict::Fail);
    QCOMPARE(records[0].failedPartition, QStringLiteral("boot"));
    QCOMPARE(records[0].totalBytes, 77);
    QCOMPARE(records[0].rowSeconds,
             (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    QCOMPARE(records[0].started, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(records[0].version, QStringLiteral("1.00"));
    QCOMPARE(records[0].product, version == 2 ? QStringLiteral("X1") : QString());
    QCOMPARE(records[0].runId, version == 2 ? QStringLiteral("old-1") : QString());
    QCOMPARE(records[0].ticket, QString());
    QCOMPARE(store.List(QStringLiteral("OLD2"), records), QString());
    QCOMPARE(records.at(0).rowSeconds, (std::vector<double>{1.5, 2.25, 4}));
    QCOMPARE(store.List(QStringLiteral("OLD3"), records), QString());
    QVERIFY(records.at(0).rowSeconds.empty());

    // Added once each by run id, also a retry of an old row's; records without an id never
    // collide, with each other nor with the old rows.
    RunRecord added = SampleRecord(QStringLiteral("NEW"), RunRecord::Verdict::Refused, 1);
    added.reason = QStringLiteral("This image set is for board X7, the phone is X9");
    added.runId = RunRecord::NewRunId();
    RunRecord retry = SampleRecord(QStringLiteral("RETRY"), RunRecord::Verdict::Pass, 2);
    retry.runId = QStringLiteral("old-1");
    const RunRecord plain = SampleRecord(QStringLiteral("NOID"), RunRecord::Verdict::Pass, 3);
    for (const RunRecord& record : {added, added, retry, plain, plain})
        QCOMPARE(store.Add(record), QString());
    QCOMPARE(store.List(QStringLiteral("NEW"), records), QString());
    QCOMPARE(int(records.size()), 1);
    QCOMPARE(Fields(records[0]), Fields(added));
    QCOMPARE(store.List(QStringLiteral("RETRY"), records), QString());
    QCOMPARE(int(records.size()), version == 2 ? 0 : 1);
    QCOMPARE(store.List(QStringLiteral("NOID"), records), QString());
    QCOMPARE(int(records.size()), 2);

    if (!shop) {
        std::vector<CHistoryStore::Waiting> waiting;
        QCOMPARE(store.Add(added, CHistoryStore::Table::Outbox), QString());
        QCOMPARE(store.ListWaiting(waiting), QString());
        QCOMPARE(int(waiting.size()), olderOutbox ? 2 : 1);
        QCOMPARE(Fields(waiting.back().record), Fields(added));
        if (olderOutbox)
            QCOMPARE(waiting.front().record.rowSeconds, (std::vector<double>{2, 3}));
    }
    // The tables are now those this program makes anew.
    QCOMPARE(CHistoryStore(fresh).Open(), QString());
    auto now = peek(target);
    auto made = peek(fresh);
    QCOMPARE(now->Version(), CHistoryStore::SchemaVersion());
    for (const QString& name : {QStringLiteral("korvane_runs"), QStringLiteral("korvane_outbox")}) {
        QCOMPARE(now->Columns(name), made->Columns(name));
        QCOMPARE(now->Indexes(name), made->Indexes(name));
    }
    QVERIFY(now->Indexes(QStringLiteral("korvane_runs"))
                .contains(shop ? QStringLiteral("korvane_runs_started_utc started_utc true")
                               : QStringLiteral("korvane_runs_started_utc started_utc")));
}

void TestHistory::tableRepairs_data() {
    QTest::addColumn<bool>("shop");
    QTest::addColumn<QString>("repair"); // done to the tables once they are made
    QTest::addColumn<QString>("error");  // the next write's; empty: it gets in
    QTest::newRow("file, a column dropped")
        << false << "ALTER TABLE korvane_runs DROP COLUMN reason"
        << "its table korvane_runs has no column reason";
    QTest::newRow("file's outbox, a column dropped")
        << false << "ALTER TABLE korvane_outbox DROP COLUMN ticket"
        << "its table korvane_outbox has no column ticket";
    QTest::newRow("shop's table, a column dropped")
        << true << "ALTER TABLE korvane_runs DROP COLUMN slot"
        << "its table korvane_runs has no column slot";
    // A concurrent build that ended half way leaves its index invalid: built anew.
    QTest::newRow("shop's index left invalid")
        << true
        << "UPDATE pg_index SET indisvalid = false WHERE indexrelid = "
           "'korvane_runs_started_utc'::regclass"
        << "";
    QTest::newRow("shop's index missing") << true << "DROP INDEX korvane_runs_started_utc"
                                          << "";
}

void TestHistory::tableRepairs() {
    QFETCH(bool, shop);
    QFETCH(QString, repair);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    HistoryTarget target = HistoryTarget::LocalFile(dir.filePath(QStringLiteral("h.sqlite")));
    if (shop) {
        const QString unavailable = ShopDatabase(target);
        QVERIFY2(unavailable.isEmpty(), qPrintable(unavailable));
    }
    QCOMPARE(CHistoryStore(target).Open(), QString());
    auto peek = shop ? std::make_unique<SqlPeek>(*m_shop, target.Name())
                     : std::make_unique<SqlPeek>(target.Path());
    const QStringList indexes = peek->Indexes(QStringLiteral("korvane_runs"));
    QCOMPARE(peek->Exec({repair}), QString());

    CHistoryStore store(target);
    const RunRecord record = SampleRecord(QStringLiteral("R"), RunRecord::Verdict::Fail, 1);
    const QString written = store.Add(record);
    if (error.isEmpty()) {
        QCOMPARE(written, QString());
        QCOMPARE(peek->Indexes(QStringLiteral("korvane_runs")), indexes);
        return;
    }
    // Named when the store opens, before any insert, with the table's place.
    QCOMPARE(written,
             QStringLiteral("Cannot write the run record to %1: %2").arg(target.Describe(), error));
}

void TestHistory::newerSchemaIsRefused() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("v99.sqlite"));
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v99"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(
            query.exec(QStringLiteral("CREATE TABLE korvane_schema (version INTEGER NOT NULL)")));
        QVERIFY(query.exec(QStringLiteral("INSERT INTO korvane_schema VALUES (99)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("v99"));
    CHistoryStore store(HistoryTarget::LocalFile(path));
    const QString error = store.Add(SampleRecord(QStringLiteral("S"), RunRecord::Verdict::Pass, 0));
    QVERIFY2(error.contains(QLatin1String("newer")), qPrintable(error));
    QCOMPARE(SqlPeek(path).Version(), 99);
}

void TestHistory::shopDatabaseAway_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("waits"); // for the shop, in the outbox; else the history itself
    // Nothing listens on port 1 of loopback: no unprivileged program may bind it.
    QTest::newRow("unreachable") << "postgresql://bench@127.0.0.1:1/runs"
                                 << "127.0.0.1" << true;
    QTest::newRow("password in Config.ini") << "postgresql://bench:s3cret@127.0.0.1/runs"
                                            << ".pgpass" << false;
    QTest::newRow("not a PostgreSQL URL") << "runs.db"
                                          << "postgresql://USER@HOST/NAME" << false;
}

void TestHistory::shopDatabaseAway() {
    // The record stays on the bench, and the operator is told where it went.
    QFETCH(QString, database);
    QFETCH(QString, reason);
    QFETCH(bool, waits);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteConfig(dir.path(), database);
    const ProgramRun run =
        RunProgram(Writer(), {QStringLiteral("1"), QStringLiteral("AWAY")}, dir.path());
    QCOMPARE(run.exitCode, 1); // kept, but with a notice
    QCOMPARE(run.err.count('\n'), 1);
    const QString local = dir.filePath(QLatin1String(HistoryTarget::FILE_NAME));
    QVERIFY2(run.err.contains(reason.toUtf8()), run.err.constData());
    QVERIFY2(run.err.contains(("kept in " + local).toUtf8()), run.err.constData());
    QVERIFY(!run.err.contains("s3cret"));
    CHistoryStore store(HistoryTarget::LocalFile(local));
    std::vector<RunRecord> records;
    QCOMPARE(store.List(QStringLiteral("AWAY"), records,
                        waits ? CHistoryStore::Table::Outbox : CHistoryStore::Table::Runs),
             QString());
    QCOMPARE(int(records.size()), 1);
}

void TestHistory::shopDatabase() {
    PostgresServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
    QVERIFY2(server.createDatabase(QStringLiteral("shop")), qPrintable(server.errorString()));
    PhoneSim phones[2];
    QVERIFY(phones[0].isRunning() && phones[1].isRunning());
    QTemporaryDir benches[2];
    for (const QTemporaryDir& bench : benches) {
        QVERIFY(bench.isValid());
        WriteConfig(bench.path(), server.url(QStringLiteral("shop")));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), benches[0].filePath(QStringLiteral("no-pgpass")));
    env.remove(QStringLiteral("PGPASSWORD"));
    QProcessEnvironment withPassword = env;
    withPassword.insert(QStringLiteral("PGPASSWORD"), server.password());

    // Two benches flashing at once, both creating the tables on first use.
    QProcess clis[2];
    for (int i = 0; i < 2; ++i) {
        clis[i].setWorkingDirectory(benches[i].path());
        clis[i].setProcessEnvironment(withPassword);
        clis[i].start(Cli(), SerialArgs({phones[i].serial()}) << m_images);
    }
    for (QProcess& cli : clis) {
        QVERIFY(cli.waitForFinished(TimeoutScale::ms(60000)));
        const QByteArray err = cli.readAllStandardError();
        QVERIFY2(cli.exitCode() == 0 && err.isEmpty(), err.constData());
    }
    // Each was committed on its bench first, and left it once the shop had it.
    for (const QTemporaryDir& bench : benches)
        QCOMPARE(OutboxSize(bench.path()), 0);

    const QList<CsvRow> rows = CsvHistory(benches[1].path(), withPassword);
    QCOMPARE(rows.size(), 2);
    QStringList serials;
    for (const CsvRow& row : rows) {
        serials << row["serial"];
        QCOMPARE(row["verdict"], QStringLiteral("PASS"));
        QCOMPARE(row["total_bytes"], QString::number(SetBytes()));
        QCOMPARE(row["row_seconds"].split(QLatin1Char(' ')).size(), IMAGE_COUNT);
    }
    QVERIFY(rows[0]["started_utc"] >= rows[1]["started_utc"]); // newest first
    serials.sort();
    QStringList expected{phones[0].serial(), phones[1].serial()};
    expected.sort();
    QCOMPARE(serials, expected);

    // The password comes from PGPASSWORD: without it the server refuses, the flash passes all
    // the same, and the record stays on the bench, which says so.
    const ProgramRun refused =
        RunProgram(Cli(), SerialArgs({phones[0].serial()}) << m_images, benches[0].path(), env);
    QCOMPARE(refused.exitCode, 0);
    QCOMPARE(refused.err.count('\n'), 1);
    const QString local = benches[0].filePath(QLatin1String(HistoryTarget::FILE_NAME));
    QVERIFY2(refused.err.contains("kept in " + local.toUtf8()), refused.err.constData());
    // The bench's waiting record is in the history too, marked.
    const QList<CsvRow> withWaiting = CsvHistory(benches[0].path(), withPassword);
    QCOMPARE(withWaiting.size(), 3);
    QCOMPARE(withWaiting[0]["serial"], phones[0].serial());
    QCOMPARE(withWaiting[0]["forwarding"], QStringLiteral("pending"));
    QCOMPARE(withWaiting[1]["forwarding"], QString());
    QCOMPARE(OutboxSize(benches[0].path()), 1);

    // A bench whose local file cannot be written sends the record straight to the shop.
    const QString broken = benches[1].filePath(QLatin1String(HistoryTarget::FILE_NAME));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(broken + suffix);
    QVERIFY(QDir().mkdir(broken));
    const ProgramRun direct = RunProgram(Cli(), SerialArgs({phones[1].serial()}) << m_images,
                                         benches[1].path(), withPassword);
    QCOMPARE(direct.exitCode, 0);
    QCOMPARE(direct.err.count('\n'), 1);
    QVERIFY2(direct.err.contains(broken.toUtf8()) &&
                 direct.err.contains("kept in " + server.url(QStringLiteral("shop")).toUtf8()),
             direct.err.constData());
    qputenv("PGPASSWORD", server.password().toUtf8());
    HistoryTarget shopTarget;
    QString error;
    QVERIFY(HistoryTarget::Parse(server.url(QStringLiteral("shop")), shopTarget, error));
    CHistoryStore shop(shopTarget);
    std::vector<RunRecord> inShop;
    QCOMPARE(shop.List(phones[1].serial(), inShop), QString());
    QCOMPARE(int(inShop.size()), 2);
}

namespace {

// A shop's database of the test's own, with a bench folder whose Config.ini names it.
struct Shop {
    PostgresServer server;
    QTemporaryDir bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    bool Prepare() {
        if (!server.isRunning() || !server.createDatabase(QStringLiteral("shop")) ||
            !bench.isValid())
            return false;
        QFile config(bench.filePath(QStringLiteral("Config.ini")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[HISTORY]\nDATABASE=" + server.url(QStringLiteral("shop")).toUtf8() + "\n");
        env.insert(QStringLiteral("PGPASSWORD"), server.password());
        return true;
    }
    HistoryTarget Target() const {
        HistoryTarget target;
        QString error;
        HistoryTarget::Parse(server.url(QStringLiteral("shop")), target, error);
        return target;
    }
    // The run ids in the shop's table, each as often as it is there.
    QStringList RunIds() {
        qputenv("PGPASSWORD", server.password().toUtf8());
        CHistoryStore store(Target());
        std::vector<RunRecord> records;
        QStringList ids;
        if (store.List(QString(), records).isEmpty())
            for (const RunRecord& record : records)
                ids << record.runId;
        ids.sort();
        return ids;
    }
};

} // namespace

void TestHistory::forwardedOnceWhenShopReturns() {
    Shop shop;
    QVERIFY2(shop.Prepare(), qPrintable(shop.server.errorString()));
    PhoneSim phones[2];
    QVERIFY(phones[0].isRunning() && phones[1].isRunning());
    const QString local = shop.bench.filePath(QLatin1String(HistoryTarget::FILE_NAME));

    // The shop's server is down during the runs: the records wait on the bench, said once.
    QVERIFY2(shop.server.stop(), qPrintable(shop.server.errorString()));
    const ProgramRun run =
        RunProgram(Cli(), SerialArgs({phones[0].serial(), phones[1].serial()}) << m_images,
                   shop.bench.path(), shop.env);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.contains("kept in " + local.toUtf8()), run.err.constData());
    const ProgramRun away = RunProgram(
        Cli(), {QStringLiteral("--history"), QStringLiteral("--csv")}, shop.bench.path(), shop.env);
    QCOMPARE(away.exitCode, 1); // the shop cannot be read, the bench's own records are shown
    const QList<CsvRow> waiting = CsvRows(away.out);
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting[0]["forwarding"], QStringLiteral("pending"));
    QCOMPARE(waiting[1]["forwarding"], QStringLiteral("pending"));

    // One of them reached the shop before the program ended, and its local copy stayed: the
    // next forward must not store it twice.
    QVERIFY(shop.server.start());
    std::vector<CHistoryStore::Waiting> outbox;
    {
        CHistoryStore store(HistoryTarget::LocalFile(local));
        QCOMPARE(store.ListWaiting(outbox), QString());
    }
    QCOMPARE(int(outbox.size()), 2);
    qputenv("PGPASSWORD", shop.server.password().toUtf8());
    {
        CHistoryStore store(shop.Target());
        QCOMPARE(store.Add(outbox[0].record), QString());
    }
    // Listed once meanwhile, as the shop's.
    const QList<CsvRow> both = CsvHistory(shop.bench.path(), shop.env);
    QCOMPARE(both.size(), 2);
    QCOMPARE(both[0]["forwarding"] + both[1]["forwarding"], QStringLiteral("pending"));

    // The next record written forwards everything that waits.
    const ProgramRun next = RunProgram(Writer(), {QStringLiteral("1"), QStringLiteral("NEXT")},
                                       shop.bench.path(), shop.env);
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QCOMPARE(OutboxSize(shop.bench.path()), 0);
    const QStringList ids = shop.RunIds();
    QCOMPARE(ids.size(), 3);
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    QVERIFY(ids.contains(outbox[0].record.runId) && ids.contains(outbox[1].record.runId));
}

void TestHistory::shopThatDoesNotAnswer_data() {
    QTest::addColumn<bool>("frozen"); // else its table is locked by another connection
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("table locked") << false << false;
    QTest::newRow("table locked, SIGINT") << false << true;
    QTest::newRow("server frozen") << true << false;
    QTest::newRow("server frozen, SIGINT") << true << true;
}

void TestHistory::shopThatDoesNotAnswer() {
    QFETCH(bool, frozen);
    QFETCH(bool, interrupt);
    Shop shop;
    QVERIFY2(shop.Prepare(), qPrintable(shop.server.errorString()));
    PhoneSim phone;
    QVERIFY(phone.isRunning());
    qputenv("PGPASSWORD", shop.server.password().toUtf8());
    {
        CHistoryStore tables(shop.Target());
        QCOMPARE(tables.Open(), QString());
    }
    QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("lk"));
    if (!frozen) {
        locker.setHostName(QStringLiteral("127.0.0.1"));
        locker.setPort(shop.server.port());
        locker.setUserName(shop.server.user());
        locker.setPassword(shop.server.password());
        locker.setDatabaseName(QStringLiteral("shop"));
        QVERIFY(locker.open());
        QSqlQuery lock(locker);
        QVERIFY(lock.exec(QStringLiteral("BEGIN")));
        QVERIFY(lock.exec(QStringLiteral("LOCK TABLE korvane_runs IN ACCESS EXCLUSIVE MODE")));
    } else {
        QVERIFY(shop.server.freeze(true));
    }

    QProcess cli;
    cli.setWorkingDirectory(shop.bench.path());
    cli.setProcessEnvironment(shop.env);
    cli.start(Cli(), SerialArgs({phone.serial()}) << m_images);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(": PASS"),
                             TimeoutScale::ms(30000));
    QElapsedTimer sinceVerdict;
    sinceVerdict.start();
    if (interrupt) {
        QTest::qWait(300);
        sinceVerdict.restart();
        ::kill(pid_t(cli.processId()), SIGINT);
    }
    QVERIFY(cli.waitForFinished(TimeoutScale::ms(20000)));
    const qint64 took = sinceVerdict.elapsed();
    qInfo("to the program's end: %lld ms", static_cast<long long>(took));
    // Ended at once when interrupted, else after the program's own wait for the shop.
    const qint64 shopWait = interrupt ? 0 : CRecordsAtExit::FORWARD_LIMIT.count();
    QVERIFY2(took < shopWait + TimeoutScale::endingMs(), qPrintable(QString::number(took)));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0); // the verdict's
    const QByteArray err = cli.readAllStandardError();
    QVERIFY2(interrupt ? err.isEmpty() : err.contains("did not answer in time"), err.constData());
    QCOMPARE(OutboxSize(shop.bench.path()), 1);

    // Once the shop answers again, the record reaches it, once.
    if (frozen)
        QVERIFY(shop.server.freeze(false));
    else
        QSqlQuery(locker).exec(QStringLiteral("ROLLBACK"));
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("lk"));
    const ProgramRun forward = RunProgram(Writer(), {QStringLiteral("0"), QStringLiteral("-")},
                                          shop.bench.path(), shop.env);
    QVERIFY2(forward.exitCode == 0, forward.err.constData());
    QCOMPARE(shop.RunIds().size(), 1);
    QCOMPARE(OutboxSize(shop.bench.path()), 0);
}

void TestHistory::fileSizeLimit() {
    // A limited disk: the flash goes on, each phone's verdict stands, and the record writer
    // says why the record is gone.
    PhoneSim phones[2];
    QVERIFY(phones[0].isRunning() && phones[1].isRunning());
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    const ProgramRun run =
        RunProgram(QStringLiteral("prlimit"),
                   QStringList{QStringLiteral("--fsize=8192"), QStringLiteral("--"), Cli()} +
                           SerialArgs({phones[0].serial(), phones[1].serial()})
                       << m_images,
                   bench.path());
    QCOMPARE(run.exitCode, 0);
    for (const PhoneSim& phone : phones) {
        QVERIFY2(run.out.contains((phone.serial() + QStringLiteral(": PASS\n")).toUtf8()),
                 run.out.constData());
        for (int row = 0; row < IMAGE_COUNT; ++row)
            QCOMPARE(phone.stored(QLatin1String(g_imageTable[row].pszPartition)),
                     ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
    }
    QVERIFY2(run.err.startsWith("korvane-cli: record not kept: File too large"),
             run.err.constData());
    QCOMPARE(run.err.count('\n'), 1);
}

void TestHistory::unpinnedRunRecorded_data() {
    // korvane-cli without --serial, on whichever phone the client finds: the record says what the
    // phone told of itself (never a guess) and why a run that did not pass ended.
    QTest::addColumn<QStringList>("phone"); // phonesim's options
    QTest::addColumn<QByteArray>("info");   // the set's android-info.txt; empty: none
    QTest::addColumn<bool>("noTool");       // no fastboot beside the program
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("reason"); // the record's reason begins so
    const QStringList told{"--variable", "serialno=SER-7", "--product", "X7"};
    QTest::newRow("pass, the phone tells") << told << QByteArray() << false << "PASS"
                                           << "SER-7"
                                           << "X7" << QString();
    QTest::newRow("no getvar all answer") << QStringList{"--no-getvar-all"} << QByteArray() << false
                                          << "PASS" << QString() << QString() << QString();
    QTest::newRow("refused write")
        << (told + QStringList{"--fail-flash", "boot"}) << QByteArray() << false << "FAIL"
        << "SER-7"
        << "X7"
        << "Writing 'boot' FAILED (remote: 'writing 'boot' failed "
           "(simulated fault)')";
    QTest::newRow("guard refusal") << told << QByteArray("require board=X9\n") << false << "REFUSED"
                                   << "SER-7"
                                   << "X7"
                                   << "This image set is for board X9, the phone is X7";
    QTest::newRow("no tool") << told << QByteArray() << true << "FAIL" << QString() << QString()
                             << "Cannot start ";
}

void TestHistory::unpinnedRunRecorded() {
    QFETCH(QStringList, phone);
    QFETCH(QByteArray, info);
    QFETCH(bool, noTool);
    QFETCH(QString, verdict);
    QFETCH(QString, serial);
    QFETCH(QString, product);
    QFETCH(QString, reason);
    PhoneSim sim(phone);
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    QString images = m_images;
    if (!info.isEmpty()) {
        images = bench.filePath(QStringLiteral("images"));
        QVERIFY(QDir().mkpath(images) && ImageSetMaker::write(images));
        QFile file(images + QStringLiteral("/android-info.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(info);
    }
    QString cli = Cli();
    if (noTool) {
        // The program beside an empty cmd/, where it looks for its tool.
        QVERIFY(QDir().mkpath(bench.filePath(QStringLiteral("bin/cmd"))));
        cli = bench.filePath(QStringLiteral("bin/korvane-cli"));
        QVERIFY(QFile::copy(Cli(), cli));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANDROID_SERIAL"), sim.serial());
    const ProgramRun run = RunProgram(cli, {QStringLiteral("--yes"), images}, bench.path(), env);
    QCOMPARE(run.exitCode, verdict == QLatin1String("PASS")      ? 0
                           : verdict == QLatin1String("REFUSED") ? 5
                                                                 : 1);
    QCOMPARE(run.err, QByteArray());

    CHistoryStore store(
        HistoryTarget::LocalFile(bench.filePath(QLatin1String(HistoryTarget::FILE_NAME))));
    std::vector<RunRecord> records;
    QCOMPARE(store.List(QString(), records), QString());
    QCOMPARE(int(records.size()), 1);
    const RunRecord& record = records[0];
    QCOMPARE(RunRecord::VerdictText(record.verdict), verdict);
    QCOMPARE(record.serial, serial);
    QCOMPARE(record.product, product);
    QCOMPARE(record.program, QStringLiteral("korvane-cli"));
    QVERIFY2(reason.isEmpty() ? record.reason.isEmpty() : record.reason.startsWith(reason),
             qPrintable(record.reason));
    QVERIFY(!record.runId.isEmpty());
}

QTEST_GUILESS_MAIN(TestHistory)
#include "test_history.moc"
