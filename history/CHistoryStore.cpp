#include "history/CHistoryStore.h"

#include "history/CAnswerWatch.h"
#include "history/RecordColumn.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace {

std::atomic<unsigned> g_connectionCount{0};

// The columns every record is written and read with, in the tables' order.
const QString& ColumnNames() {
    static const QString names = [] {
        QStringList list;
        for (const RecordColumn& column : RecordColumn::All())
            list << QLatin1String(column.name);
        return list.join(QStringLiteral(", "));
    }();
    return names;
}

// The columns of RecordColumn::All that fields (a table's) has, in the list's order.
QStringList Present(const QSqlRecord& fields) {
    QStringList present;
    for (const RecordColumn& column : RecordColumn::All()) {
        if (fields.contains(QLatin1String(column.name)))
            present << QLatin1String(column.name);
    }
    return present;
}

// SQLite's "busy" and "locked": another connection holds the lock a moment longer than its busy
// handler waits, which happens when the first programs switch a new file to WAL together.
bool IsBusy(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6") ||
           error.text().contains(QLatin1String("database is locked"));
}

QString ErrorText(const QSqlError& error) {
    // Drivers answer in several lines (libpq adds hints); the operator gets one.
    const QString text = error.text().simplified();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QString TableName(CHistoryStore::Table table) {
    return table == CHistoryStore::Table::Outbox ? QStringLiteral("korvane_outbox")
                                                 : QStringLiteral("korvane_runs");
}

// The system's reason for SQLite's last failure (a write refused with EFBIG or ENOSPC), which
// the driver's text ("disk I/O error") hides; empty when SQLite had none.
QString SystemReason(const QSqlDatabase& db) {
    if (!db.driver())
        return QString();
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return QString();
    sqlite3* access = *static_cast<sqlite3* const*>(handle.constData());
    if (!access)
        return QString();
    const int code = sqlite3_errcode(access) & 0xff; // Qt turns extended codes on
    if (code != SQLITE_IOERR && code != SQLITE_FULL && code != SQLITE_CANTOPEN)
        return QString();
    const int error = sqlite3_system_errno(access);
    return error > 0 ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

// The history's table, or the outbox, which has the history's columns.
QString CreateTable(bool postgres, const QString& table) {
    QStringList columns{QStringLiteral("id ") + (postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                          : QStringLiteral("INTEGER PRIMARY KEY "
                                                                           "AUTOINCREMENT"))};
    for (const RecordColumn& column : RecordColumn::All())
        columns << QStringLiteral("%1 %2").arg(QLatin1String(column.name),
                                               QLatin1String(column.sqlType));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(table, columns.join(QStringLiteral(", ")));
}

QString AddColumn(const QString& table, const RecordColumn& column) {
    return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
        .arg(table, QLatin1String(column.name), QLatin1String(column.sqlType));
}

QString KeyIndex(const QString& table) {
    const QLatin1String key(RecordColumn::Key().name);
    return QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1_%2 ON %1 (%2)").arg(table, key);
}

QString IndexName(const QString& table, const RecordColumn& column) {
    return QStringLiteral("%1_%2").arg(table, QLatin1String(column.name));
}

// PostgreSQL's CONCURRENTLY (outside a transaction) lets the benches write while it is built.
QString MakeIndex(const QString& table, const RecordColumn& column, bool concurrently) {
    return QStringLiteral("CREATE INDEX %1IF NOT EXISTS %2 ON %3 (%4)")
        .arg(concurrently ? QStringLiteral("CONCURRENTLY ") : QString(), IndexName(table, column),
             table, QLatin1String(column.name));
}

// Both SQLite and PostgreSQL know the clause; a NULL key never conflicts.
QString InsertStatement(const QString& table) {
    QStringList marks;
    for (std::size_t i = 0; i < RecordColumn::All().size(); ++i)
        marks << QStringLiteral("?");
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO NOTHING")
        .arg(table, ColumnNames(), marks.join(QStringLiteral(", ")),
             QLatin1String(RecordColumn::Key().name));
}

QString NewerText(int version) {
    return QStringLiteral("its schema version %1 is newer than this program's %2")
        .arg(version)
        .arg(CHistoryStore::SchemaVersion());
}

// Reads the rows of a SELECT of the columns, each column found by its name in the result.
class RecordReader {
  public:
    explicit RecordReader(const QSqlQuery& query) {
        const QSqlRecord fields = query.record();
        for (const RecordColumn& column : RecordColumn::All())
            m_at.push_back(fields.indexOf(QLatin1String(column.name)));
    }
    RunRecord Read(const QSqlQuery& query) const {
        RunRecord record;
        const std::vector<RecordColumn>& columns = RecordColumn::All();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (m_at[i] >= 0)
                columns[i].read(record, query.value(m_at[i]));
        }
        return record;
    }

  private:
    std::vector<int> m_at;
};

} // namespace

CHistoryStore::CHistoryStore(HistoryTarget target)
    : m_target(std::move(target)),
      m_connection(QStringLiteral("korvane-history-%1").arg(++g_connectionCount)) {}

CHistoryStore::~CHistoryStore() {
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString CHistoryStore::Failure(const QString& what, const QString& reason) {
    m_lastReason = reason;
    return QStringLiteral("%1 %2: %3").arg(what, m_target.Describe(), reason);
}

QString CHistoryStore::Failure(const QString& what, const QSqlError& error) {
    const QString system = SystemReason(QSqlDatabase::database(m_connection, false));
    return Failure(what, system.isEmpty() ? ErrorText(error) : system);
}

bool CHistoryStore::LocalMissing() const {
    return m_target.StoreKind() == HistoryTarget::Kind::SQLite && !m_connected &&
           !QFileInfo::exists(m_target.Path());
}

QString CHistoryStore::Connect() {
    const bool postgres = m_target.StoreKind() == HistoryTarget::Kind::PostgreSQL;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        return Failure(QStringLiteral("Cannot open the run history"),
                       QStringLiteral("Qt's %1 driver is not installed (Debian package %2)")
                           .arg(driver, postgres ? QStringLiteral("libqt6sql6-psql")
                                                 : QStringLiteral("libqt6sql6-sqlite")));
    }
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(driver, m_connection);
    if (postgres) {
        db.setHostName(m_target.Host());
        if (m_target.Port() > 0)
            db.setPort(m_target.Port());
        db.setUserName(m_target.User());
        db.setDatabaseName(m_target.Name());
        // No password is set here: libpq takes it from PGPASSWORD or ~/.pgpass.
        // The server's notices (a table that exists already) would reach the operator's stderr.
        // A locked table ends the statement on the server's side too (the program holds a bound
        // of its own for a server that answers nothing at all).
        db.setConnectOptions(QStringLiteral("connect_timeout=%1;options='-c "
                                            "client_min_messages=warning -c statement_timeout=%2'")
                                 .arg(CONNECT_TIMEOUT_S)
                                 .arg(STATEMENT_TIMEOUT_MS));
    } else {
        db.setDatabaseName(m_target.Path());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    }
    if (!db.open()) {
        m_busy = !postgres && IsBusy(db.lastError());
        return Failure(QStringLiteral("Cannot open the run history"), db.lastError());
    }
    m_connected = true;
    return QString();
}

QString CHistoryStore::UseWal() {
    if (m_target.StoreKind() != HistoryTarget::Kind::SQLite)
        return QString();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // WAL lets readers and one writer work at once; the busy timeout queues the writers.
    // The mode stays with the file, so only its first opening has to switch it.
    const bool wal =
        query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next() &&
        query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
    query.finish();
    if (!wal && !query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        m_busy = IsBusy(query.lastError());
        return Failure(QStringLiteral("Cannot open the run history"), query.lastError());
    }
    return QString();
}

QString CHistoryStore::PrepareSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = m_target.StoreKind() == HistoryTarget::Kind::PostgreSQL;
    QSqlQuery query(db);
    auto fail = [&](const QSqlQuery& failed) {
        m_busy = !postgres && IsBusy(failed.lastError());
        const QString error =
            Failure(QStringLiteral("Cannot prepare the run history"), failed.lastError());
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return error;
    };
    // One program at a time makes or upgrades the tables: IMMEDIATE takes SQLite's write lock at
    // once, and PostgreSQL's advisory lock keeps two benches from creating the tables twice.
    if (!query.exec(postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return fail(query);
    if (postgres && !query.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7061726)")))
        return fail(query);
    if (!query.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS korvane_schema (version INTEGER NOT NULL)")))
        return fail(query);
    if (!query.exec(QStringLiteral("SELECT version FROM korvane_schema")))
        return fail(query);
    int version = 0;
    if (query.next())
        version = query.value(0).toInt();
    query.finish();
    const QString runs = TableName(Table::Runs);
    const int current = SchemaVersion();
    if (version == 0) {
        if (!query.exec(CreateTable(postgres, runs)) || !query.exec(KeyIndex(runs)))
            return fail(query);
        // An empty table's index is made at once, in both databases.
        for (const RecordColumn& column : RecordColumn::All()) {
            if (column.indexedSince > 0 && !query.exec(MakeIndex(runs, column, false)))
                return fail(query);
        }
        if (!query.exec(
                QStringLiteral("INSERT INTO korvane_schema (version) VALUES (%1)").arg(current)))
            return fail(query);
    } else if (version > current) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return Failure(QStringLiteral("Cannot use the run history"), NewerText(version));
    } else if (version < current) {
        // Each later schema's columns, in the order the schemas came.
        for (int step = version + 1; step <= current; ++step) {
            for (const RecordColumn& column : RecordColumn::All()) {
                if (column.since == step && !query.exec(AddColumn(runs, column)))
                    return fail(query);
            }
            if (RecordColumn::Key().since == step && !query.exec(KeyIndex(runs)))
                return fail(query);
            // PostgreSQL's are built after the upgrade, without holding up the benches' writes
            // (BuildIndexes); a file's here, in its upgrade.
            for (const RecordColumn& column : RecordColumn::All()) {
                if (!postgres && column.indexedSince == step &&
                    !query.exec(MakeIndex(runs, column, false)))
                    return fail(query);
            }
        }
        if (!query.exec(QStringLiteral("UPDATE korvane_schema SET version = %1").arg(current)))
            return fail(query);
    }
    // The outbox belongs to the bench's own file: it is not part of the shared schema, and a
    // program that knows none simply leaves it alone. One made by an older program gains the
    // columns it lacks with the history's upgrade, its waiting records kept.
    if (!postgres) {
        const QString outbox = TableName(Table::Outbox);
        if (!query.exec(CreateTable(false, outbox)))
            return fail(query);
        if (version > 0 && version < current) {
            const QSqlRecord has = db.record(outbox);
            for (const RecordColumn& column : RecordColumn::All()) {
                if (!has.contains(QLatin1String(column.name)) &&
                    !query.exec(AddColumn(outbox, column)))
                    return fail(query);
            }
        }
        if (!query.exec(KeyIndex(outbox)))
            return fail(query);
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(query);
    return QString();
}

QString CHistoryStore::Connected(const std::function<QString()>& prepare) {
    QDeadlineTimer deadline(BUSY_TIMEOUT_MS);
    for (;;) {
        m_busy = false;
        QString error = m_connected ? QString() : Connect();
        if (error.isEmpty())
            error = prepare();
        if (error.isEmpty())
            return QString();
        QSqlDatabase::database(m_connection, false).close();
        m_connected = m_readable = false;
        if (!m_busy || deadline.hasExpired())
            return error;
        m_lastReason.clear();
        QThread::msleep(10 + QRandomGenerator::global()->bounded(40));
    }
}

QString CHistoryStore::Open() {
    if (m_open)
        return QString();
    QString error = Connected([this] {
        const QString wal = UseWal();
        return wal.isEmpty() ? PrepareSchema() : wal;
    });
    if (!error.isEmpty())
        return error;
    error = CheckColumns();
    if (!error.isEmpty())
        return error;
    BuildIndexes();
    m_open = m_readable = true;
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::CheckColumns() {
    // A column dropped by hand would fail every insert with the driver's words about the
    // statement; the operator is told which column the table lacks instead.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool local = m_target.StoreKind() == HistoryTarget::Kind::SQLite;
    for (const Table table : {Table::Runs, Table::Outbox}) {
        if (table == Table::Outbox && !local)
            break;
        const QString name = TableName(table);
        const QStringList present = Present(db.record(name));
        for (const RecordColumn& column : RecordColumn::All()) {
            if (!present.contains(QLatin1String(column.name)))
                return Failure(QStringLiteral("Cannot write the run record to"),
                               QStringLiteral("its table %1 has no column %2")
                                   .arg(name, QLatin1String(column.name)));
        }
        (table == Table::Runs ? m_columns : m_outboxColumns) = present;
    }
    return QString();
}

void CHistoryStore::BuildIndexes() {
    // Built once, by the first writer that owns the table, CONCURRENTLY so that a table of
    // millions goes on taking every bench's records meanwhile. A build that ended half way (its
    // program ended, the server restarted) leaves an invalid index, dropped and built anew here.
    // The index only makes reads faster: a writer that cannot build it still writes.
    if (m_target.StoreKind() != HistoryTarget::Kind::PostgreSQL)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QString runs = TableName(Table::Runs);
    for (const RecordColumn& column : RecordColumn::All()) {
        if (column.indexedSince == 0)
            continue;
        const QString index = IndexName(runs, column);
        QSqlQuery query(db);
        const auto state = [&](bool& valid, bool& exists) {
            exists = valid = false;
            if (!query.exec(QStringLiteral("SELECT indisvalid FROM pg_index WHERE indexrelid = "
                                           "to_regclass('%1')")
                                .arg(index)))
                return false;
            if (query.next()) {
                exists = true;
                valid = query.value(0).toBool();
            }
            query.finish();
            return true;
        };
        bool valid = false, exists = false;
        if (!state(valid, exists) || valid)
            continue;
        if (!query.exec(QStringLiteral("SELECT pg_has_role(relowner, 'USAGE') FROM pg_class "
                                       "WHERE oid = to_regclass('%1')")
                            .arg(runs)) ||
            !query.next() || !query.value(0).toBool())
            continue;
        // One builder at a time; the others write on and leave it to that one.
        if (!query.exec(QStringLiteral("SELECT pg_try_advisory_lock(7061727)")) || !query.next() ||
            !query.value(0).toBool())
            continue;
        query.finish();
        if (state(valid, exists) && !valid) {
            // The build takes as long as the table needs, beyond the statement bound of writes.
            query.exec(QStringLiteral("SET statement_timeout = 0"));
            if (exists)
                query.exec(QStringLiteral("DROP INDEX CONCURRENTLY IF EXISTS %1").arg(index));
            query.exec(MakeIndex(runs, column, true));
            query.exec(QStringLiteral("RESET statement_timeout"));
        }
        query.exec(QStringLiteral("SELECT pg_advisory_unlock(7061727)"));
    }
}

QString CHistoryStore::OpenToRead() {
    if (m_open || m_readable)
        return QString();
    if (LocalMissing()) {
        // Nothing to read, and reading makes no file.
        m_columns.clear();
        m_outboxColumns.clear();
        return QString();
    }
    const QString error = Connected([this] { return Watched([this] { return ReadSchema(); }); });
    if (!error.isEmpty())
        return error;
    m_readable = true;
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::ReadSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const bool postgres = m_target.StoreKind() == HistoryTarget::Kind::PostgreSQL;
    QSqlQuery query(db);
    // A query of its own, as a file that is no database only fails on its first read.
    const bool asked =
        postgres ? query.exec(QStringLiteral("SELECT to_regclass('korvane_schema') IS NOT NULL "
                                             "AND to_regclass('korvane_runs') IS NOT NULL"))
                 : query.exec(QStringLiteral("SELECT count(*) = 2 FROM sqlite_master WHERE type = "
                                             "'table' AND name IN ('korvane_schema', "
                                             "'korvane_runs')"));
    if (!asked || !query.next()) {
        m_busy = !postgres && IsBusy(query.lastError());
        return Failure(QStringLiteral("Cannot open the run history"), query.lastError());
    }
    const bool tables = query.value(0).toBool();
    query.finish();
    m_columns.clear();
    m_outboxColumns = postgres ? QStringList() : Present(db.record(TableName(Table::Outbox)));
    if (!tables) {
        // A bench's file without the tables holds no records yet; a shop's database named in
        // Config.ini without them is most likely another one.
        if (!postgres)
            return QString();
        return Failure(QStringLiteral("Cannot read the run history"),
                       QStringLiteral("it has no run records tables (korvane_schema, "
                                      "korvane_runs): no bench has written there yet"));
    }
    if (!query.exec(QStringLiteral("SELECT version FROM korvane_schema"))) {
        m_busy = !postgres && IsBusy(query.lastError());
        return Failure(QStringLiteral("Cannot read the run history"), query.lastError());
    }
    const int version = query.next() ? query.value(0).toInt() : 0;
    query.finish();
    if (version > SchemaVersion())
        return Failure(QStringLiteral("Cannot use the run history"), NewerText(version));
    m_columns = Present(db.record(TableName(Table::Runs)));
    return QString();
}

QString CHistoryStore::Add(const RunRecord& record, Table table) {
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    if (table == Table::Outbox && m_target.StoreKind() != HistoryTarget::Kind::SQLite)
        return Failure(QStringLiteral("Cannot write the run record to"),
                       QStringLiteral("only a local file has an outbox"));
    static const QString insertRuns = InsertStatement(TableName(Table::Runs));
    static const QString insertOutbox = InsertStatement(TableName(Table::Outbox));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(table == Table::Outbox ? insertOutbox : insertRuns);
    for (const RecordColumn& column : RecordColumn::All())
        query.addBindValue(column.value(record));
    QDeadlineTimer deadline(BUSY_TIMEOUT_MS);
    while (!query.exec()) {
        if (m_target.StoreKind() != HistoryTarget::Kind::SQLite || !IsBusy(query.lastError()) ||
            deadline.hasExpired())
            return Failure(QStringLiteral("Cannot write the run record to"), query.lastError());
        QThread::msleep(10 + QRandomGenerator::global()->bounded(40));
    }
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::List(const QString& serial, std::vector<RunRecord>& records, Table table) {
    records.clear();
    if (LocalMissing() ||
        (table == Table::Outbox && m_target.StoreKind() != HistoryTarget::Kind::SQLite))
        return QString();
    const QString error = OpenToRead();
    if (!error.isEmpty())
        return error;
    const QStringList& columns = table == Table::Outbox ? m_outboxColumns : m_columns;
    if (columns.isEmpty())
        return QString();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(columns.join(QStringLiteral(", ")), TableName(table));
    if (!serial.isEmpty())
        sql += QStringLiteral(" WHERE serial = ?");
    sql += QStringLiteral(" ORDER BY started_utc DESC, id DESC");
    query.prepare(sql);
    if (!serial.isEmpty())
        query.addBindValue(serial);
    const QString failed = Watched([&] {
        if (!query.exec())
            return Failure(QStringLiteral("Cannot read the run history"), query.lastError());
        const RecordReader reader(query);
        while (query.next()) {
            records.push_back(reader.Read(query));
            records.back().waiting = table == Table::Outbox;
        }
        return QString();
    });
    if (!failed.isEmpty()) {
        records.clear();
        return failed;
    }
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::ListWaiting(std::vector<Waiting>& waiting) {
    waiting.clear();
    if (LocalMissing() || m_target.StoreKind() != HistoryTarget::Kind::SQLite)
        return QString();
    const QString error = OpenToRead();
    if (!error.isEmpty() || m_outboxColumns.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1, id FROM korvane_outbox ORDER BY id")
                        .arg(m_outboxColumns.join(QStringLiteral(", ")))))
        return Failure(QStringLiteral("Cannot read the run history"), query.lastError());
    const RecordReader reader(query);
    const int id = query.record().indexOf(QStringLiteral("id"));
    while (query.next()) {
        Waiting item;
        item.record = reader.Read(query);
        item.record.waiting = true;
        item.row = query.value(id).toLongLong();
        waiting.push_back(item);
    }
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::RemoveWaiting(qint64 row) {
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM korvane_outbox WHERE id = ?"));
    query.addBindValue(row);
    QDeadlineTimer deadline(BUSY_TIMEOUT_MS);
    while (!query.exec()) {
        if (!IsBusy(query.lastError()) || deadline.hasExpired())
            return Failure(QStringLiteral("Cannot remove a forwarded run record from"),
                           query.lastError());
        QThread::msleep(10 + QRandomGenerator::global()->bounded(40));
    }
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::ListPeriod(const QDateTime& from, const QDateTime& until,
                                  std::vector<RunRecord>& records) {
    records.clear();
    if (LocalMissing())
        return QString();
    const QString error = OpenToRead();
    if (!error.isEmpty() || m_columns.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // TimeText's form has one width, so text order is time order in both databases.
    QStringList where;
    if (from.isValid())
        where << QStringLiteral("started_utc >= ?");
    if (until.isValid())
        where << QStringLiteral("started_utc < ?");
    QString sql =
        QStringLiteral("SELECT %1 FROM korvane_runs").arg(m_columns.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started_utc, id");
    query.prepare(sql);
    if (from.isValid())
        query.addBindValue(RunRecord::TimeText(from));
    if (until.isValid())
        query.addBindValue(RunRecord::TimeText(until));
    const QString failed = Watched([&] {
        if (!query.exec())
            return Failure(QStringLiteral("Cannot read the run history"),
                           ErrorText(query.lastError()));
        const RecordReader reader(query);
        while (query.next())
            records.push_back(reader.Read(query));
        return QString();
    });
    if (!failed.isEmpty())
        records.clear();
    return failed;
}

QString CHistoryStore::Watched(const std::function<QString()>& read) {
    QString answer;
    if (CAnswerWatch::Run(QSqlDatabase::database(m_connection, false), [&] { answer = read(); }))
        return answer;
    return Failure(QStringLiteral("Cannot read the run history"), CAnswerWatch::Reason());
}

int CHistoryStore::SchemaVersion() {
    int version = 1;
    for (const RecordColumn& column : RecordColumn::All())
        version = std::max({version, column.since, column.indexedSince});
    return version;
}
