#include "history/CHistoryStore.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace {

std::atomic<unsigned> g_connectionCount{0};

// Schema upgrades: entry i takes a database from version i + 1 to i + 2; a later schema appends
// its statements here. Both SQLite and PostgreSQL take each statement as it stands.
const std::vector<std::vector<const char*>> UPGRADES = {
    // 2: what the phone and the run told (product, reason, set identity), the run's id, the
    // station's slot and the operator's ticket. Older rows read as empty; their run id stays NULL,
    // which a unique index allows many times.
    {"ALTER TABLE korvane_runs ADD COLUMN product TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE korvane_runs ADD COLUMN reason TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE korvane_runs ADD COLUMN set_identity TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE korvane_runs ADD COLUMN run_id TEXT",
     "ALTER TABLE korvane_runs ADD COLUMN slot TEXT NOT NULL DEFAULT ''",
     "ALTER TABLE korvane_runs ADD COLUMN ticket TEXT NOT NULL DEFAULT ''",
     "CREATE UNIQUE INDEX IF NOT EXISTS korvane_runs_run_id ON korvane_runs (run_id)"},
};

// The columns every record is written and read with, in one order.
const char* const COLUMNS =
    "serial, started_utc, ended_utc, folder, total_bytes, verdict, failed_partition, "
    "row_seconds, host, program, program_version, product, reason, set_identity, run_id, slot, "
    "ticket";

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

// A null QString binds as SQL NULL; an empty field is text all the same.
QString Text(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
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

// table_name: the name of the table; the outbox has the history's columns.
QString CreateRunsTable(bool postgres, const QString& name = QStringLiteral("korvane_runs")) {
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %2 ("
                          "id %1,"
                          "serial TEXT NOT NULL,"
                          "started_utc TEXT NOT NULL,"
                          "ended_utc TEXT NOT NULL,"
                          "folder TEXT NOT NULL,"
                          "total_bytes BIGINT NOT NULL,"
                          "verdict TEXT NOT NULL,"
                          "failed_partition TEXT NOT NULL,"
                          "row_seconds TEXT NOT NULL,"
                          "host TEXT NOT NULL,"
                          "program TEXT NOT NULL,"
                          "program_version TEXT NOT NULL,"
                          "product TEXT NOT NULL DEFAULT '',"
                          "reason TEXT NOT NULL DEFAULT '',"
                          "set_identity TEXT NOT NULL DEFAULT '',"
                          "run_id TEXT,"
                          "slot TEXT NOT NULL DEFAULT '',"
                          "ticket TEXT NOT NULL DEFAULT '')")
        .arg(postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                      : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"),
             name);
}

// One row of a SELECT of COLUMNS.
RunRecord ReadRecord(const QSqlQuery& query) {
    RunRecord record;
    record.serial = query.value(0).toString();
    record.started = QDateTime::fromString(query.value(1).toString(), Qt::ISODateWithMs);
    record.ended = QDateTime::fromString(query.value(2).toString(), Qt::ISODateWithMs);
    record.folder = query.value(3).toString();
    record.totalBytes = query.value(4).toLongLong();
    // A verdict this program did not write reads as STOPPED, not as a failure.
    RunRecord::VerdictFromText(query.value(5).toString(), record.verdict);
    record.failedPartition = query.value(6).toString();
    // Row times that are not numbers read as none, never as rows that took no time.
    if (!record.SetRowSecondsFromText(query.value(7).toString()))
        record.rowSeconds.clear();
    record.host = query.value(8).toString();
    record.program = query.value(9).toString();
    record.version = query.value(10).toString();
    record.product = query.value(11).toString();
    record.reason = query.value(12).toString();
    record.setIdentity = query.value(13).toString();
    record.runId = query.value(14).toString();
    record.slot = query.value(15).toString();
    record.ticket = query.value(16).toString();
    return record;
}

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
    return m_target.StoreKind() == HistoryTarget::Kind::SQLite && !m_open &&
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
    if (!postgres) {
        QSqlQuery query(db);
        // WAL lets readers and one writer work at once; the busy timeout queues the writers.
        // The mode stays with the file, so only its first opening has to switch it.
        const bool wal =
            query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next() &&
            query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
        query.finish();
        if (!wal && !query.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            m_busy = IsBusy(query.lastError());
            const QString error =
                Failure(QStringLiteral("Cannot open the run history"), query.lastError());
            db.close();
            return error;
        }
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
    if (version == 0) {
        if (!query.exec(CreateRunsTable(postgres)))
            return fail(query);
        if (!query.exec(QStringLiteral(
                "CREATE UNIQUE INDEX IF NOT EXISTS korvane_runs_run_id ON korvane_runs (run_id)")))
            return fail(query);
        if (!query.exec(QStringLiteral("INSERT INTO korvane_schema (version) VALUES (%1)")
                            .arg(SCHEMA_VERSION)))
            return fail(query);
    } else if (version > SCHEMA_VERSION) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return Failure(QStringLiteral("Cannot use the run history"),
                       QStringLiteral("its schema version %1 is newer than this program's %2")
                           .arg(version)
                           .arg(SCHEMA_VERSION));
    } else {
        for (int from = version; from < SCHEMA_VERSION; ++from) {
            for (const char* statement : UPGRADES.at(from - 1)) {
                if (!query.exec(QString::fromLatin1(statement)))
                    return fail(query);
            }
        }
        if (version < SCHEMA_VERSION &&
            !query.exec(
                QStringLiteral("UPDATE korvane_schema SET version = %1").arg(SCHEMA_VERSION)))
            return fail(query);
    }
    // The outbox belongs to the bench's own file: it is not part of the shared schema, and a
    // program that knows none simply leaves it alone.
    if (!postgres &&
        (!query.exec(CreateRunsTable(false, QStringLiteral("korvane_outbox"))) ||
         !query.exec(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS korvane_outbox_run_id ON "
                                    "korvane_outbox (run_id)"))))
        return fail(query);
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail(query);
    return QString();
}

QString CHistoryStore::Open() {
    if (m_open)
        return QString();
    QDeadlineTimer deadline(BUSY_TIMEOUT_MS);
    for (;;) {
        m_busy = false;
        QString error = Connect();
        if (error.isEmpty())
            error = PrepareSchema();
        if (error.isEmpty())
            break;
        QSqlDatabase::database(m_connection, false).close();
        if (!m_busy || deadline.hasExpired())
            return error;
        m_lastReason.clear();
        QThread::msleep(10 + QRandomGenerator::global()->bounded(40));
    }
    m_open = true;
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::Add(const RunRecord& record, Table table) {
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    if (table == Table::Outbox && m_target.StoreKind() != HistoryTarget::Kind::SQLite)
        return Failure(QStringLiteral("Cannot write the run record to"),
                       QStringLiteral("only a local file has an outbox"));
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Both SQLite and PostgreSQL know the clause; a NULL id never conflicts.
    query.prepare(QStringLiteral("INSERT INTO %2 (%1) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                 "ON CONFLICT (run_id) DO NOTHING")
                      .arg(QLatin1String(COLUMNS), TableName(table)));
    query.addBindValue(Text(record.serial));
    query.addBindValue(RunRecord::TimeText(record.started));
    query.addBindValue(RunRecord::TimeText(record.ended));
    query.addBindValue(Text(record.folder));
    query.addBindValue(record.totalBytes);
    query.addBindValue(RunRecord::VerdictText(record.verdict));
    query.addBindValue(Text(record.failedPartition));
    query.addBindValue(record.RowSecondsText());
    query.addBindValue(Text(record.host));
    query.addBindValue(Text(record.program));
    query.addBindValue(Text(record.version));
    query.addBindValue(Text(record.product));
    query.addBindValue(Text(record.reason));
    query.addBindValue(Text(record.setIdentity));
    // No id binds as NULL, so records made without one never collide.
    query.addBindValue(record.runId.isEmpty() ? QVariant() : QVariant(record.runId));
    query.addBindValue(Text(record.slot));
    query.addBindValue(Text(record.ticket));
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
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(QLatin1String(COLUMNS), TableName(table));
    if (!serial.isEmpty())
        sql += QStringLiteral(" WHERE serial = ?");
    sql += QStringLiteral(" ORDER BY started_utc DESC, id DESC");
    query.prepare(sql);
    if (!serial.isEmpty())
        query.addBindValue(serial);
    if (!query.exec())
        return Failure(QStringLiteral("Cannot read the run history"), query.lastError());
    while (query.next()) {
        records.push_back(ReadRecord(query));
        records.back().waiting = table == Table::Outbox;
    }
    m_lastReason.clear();
    return QString();
}

QString CHistoryStore::ListWaiting(std::vector<Waiting>& waiting) {
    waiting.clear();
    if (LocalMissing() || m_target.StoreKind() != HistoryTarget::Kind::SQLite)
        return QString();
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT %1, id FROM korvane_outbox ORDER BY id")
                        .arg(QLatin1String(COLUMNS))))
        return Failure(QStringLiteral("Cannot read the run history"), query.lastError());
    while (query.next()) {
        Waiting item;
        item.record = ReadRecord(query);
        item.record.waiting = true;
        item.row = query.value(17).toLongLong();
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
    if (m_target.StoreKind() == HistoryTarget::Kind::SQLite && !m_open &&
        !QFileInfo::exists(m_target.Path()))
        return QString();
    const QString error = Open();
    if (!error.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // TimeText's form has one width, so text order is time order in both databases.
    QStringList where;
    if (from.isValid())
        where << QStringLiteral("started_utc >= ?");
    if (until.isValid())
        where << QStringLiteral("started_utc < ?");
    QString sql = QStringLiteral("SELECT %1 FROM korvane_runs").arg(QLatin1String(COLUMNS));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY started_utc, id");
    query.prepare(sql);
    if (from.isValid())
        query.addBindValue(RunRecord::TimeText(from));
    if (until.isValid())
        query.addBindValue(RunRecord::TimeText(until));
    if (!query.exec())
        return Failure(QStringLiteral("Cannot read the run history"), ErrorText(query.lastError()));
    while (query.next())
        records.push_back(ReadRecord(query));
    return QString();
}
