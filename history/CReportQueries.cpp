#include "history/CReportQueries.h"

#include "history/CHistoryStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QVariant>

#include <thread>
#include <utility>

namespace {

// The columns the sums read, as the period's rows carry them.
const char* const READ[] = {"serial",  "ticket",           "started_utc", "ended_utc",
                            "verdict", "failed_partition", "reason",      "slot",
                            "host",    "set_identity",     "product",     "run_id"};

// A text that PostgreSQL can take as a time: the records' own form, checked before the cast so
// that a row written by hand can never end the report with a cast error.
const char* const TIME_FORM =
    "'^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3])"
    ":[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}Z$'";

// Whether the local zone's offset from UTC is ever not a whole number of hours between from and
// until (India, Nepal, parts of Australia; an unknown zone is taken to be so), in which case a
// UTC hour may hold two local days.
bool NeedsQuarters(const QDateTime& from, const QDateTime& until) {
    const QTimeZone zone = QTimeZone::systemTimeZone();
    if (!zone.isValid())
        return true;
    const QDateTime first =
        from.isValid() ? from : QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime last = until.isValid() ? until : QDateTime::currentDateTimeUtc().addYears(1);
    if (zone.offsetFromUtc(first) % 3600 != 0)
        return true;
    for (const QTimeZone::OffsetData& change : zone.transitions(first, last)) {
        if (change.offsetFromUtc % 3600 != 0)
            return true;
    }
    return false;
}

} // namespace

CReportQueries::CReportQueries(CHistoryStore& store, QDateTime from, QDateTime until,
                               std::vector<RunRecord> waiting)
    : m_store(store), m_from(std::move(from)), m_until(std::move(until)),
      m_waiting(std::move(waiting)), m_columns(store.Columns()),
      m_quarters(NeedsQuarters(m_from, m_until)) {}

bool CReportQueries::Postgres() const {
    return m_store.Target().StoreKind() == HistoryTarget::Kind::PostgreSQL;
}

QString CReportQueries::Column(const char* name) const {
    const QString column = QLatin1String(name);
    return m_columns.contains(column) ? column : QStringLiteral("'' AS ") + column;
}

QString CReportQueries::Period() const {
    QStringList own;
    for (const char* name : READ)
        own << Column(name);
    QString sql = QStringLiteral("WITH period AS (SELECT %1, 0 AS src, id FROM korvane_runs")
                      .arg(own.join(QStringLiteral(", "))) +
                  Where();
    if (!m_waiting.empty() && Postgres()) {
        // The bench's records, handed over as one JSON value; a record the shop took already
        // (its local copy not yet removed) counts once, as the shop's.
        QStringList fields;
        for (const char* name : READ)
            fields << QStringLiteral("%1 text").arg(QLatin1String(name));
        QStringList waiting;
        for (const char* name : READ)
            waiting << QStringLiteral("w.") + QLatin1String(name);
        sql += QStringLiteral(" UNION ALL SELECT %1, 1 AS src, w.seq AS id FROM "
                              "json_to_recordset(CAST(? AS json)) AS w(%2, seq bigint)")
                   .arg(waiting.join(QStringLiteral(", ")), fields.join(QStringLiteral(", ")));
        if (m_columns.contains(QLatin1String("run_id")))
            sql += QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM korvane_runs r WHERE "
                                  "r.run_id = w.run_id)");
    }
    return sql + QStringLiteral(") ");
}

QString CReportQueries::Where() const {
    QStringList where;
    // TimeText's form has one width, so text order is time order in both databases, and the
    // start's index chooses the period (unless SQLite is better off reading every row).
    const QString start = m_scan ? QStringLiteral("+started_utc") : QStringLiteral("started_utc");
    if (m_from.isValid())
        where << start + QStringLiteral(" >= ?");
    if (m_until.isValid())
        where << start + QStringLiteral(" < ?");
    if (m_lastId.isValid())
        where << QStringLiteral("id <= %1").arg(m_lastId.toLongLong());
    return where.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

QString CReportQueries::Bucket(const QString& column) const {
    if (!m_quarters)
        return QStringLiteral("substr(%1, 1, 13)").arg(column);
    // Compared as bytes in both databases, whatever the shop's collation.
    const QString minutes = Postgres() ? QStringLiteral("substr(%1, 15, 2) COLLATE \"C\"")
                                       : QStringLiteral("substr(%1, 15, 2)");
    return QStringLiteral("substr(%1, 1, 14) || CASE WHEN %2 < '15' THEN '00' WHEN %2 < '30' THEN "
                          "'15' WHEN %2 < '45' THEN '30' ELSE '45' END")
        .arg(column, minutes.arg(column));
}

QString CReportQueries::Milliseconds(bool checked) const {
    // NULL for a time that is not one; PostgreSQL's cast would end the statement instead, so
    // checked first looks at each row's form.
    const QString cast = QStringLiteral("CAST(round(EXTRACT(EPOCH FROM (CAST(ended_utc AS "
                                        "timestamptz) - CAST(started_utc AS timestamptz))) * "
                                        "1000) AS BIGINT)");
    if (Postgres() && checked)
        return QStringLiteral("CASE WHEN started_utc ~ %1 AND ended_utc ~ %1 THEN %2 END")
            .arg(QLatin1String(TIME_FORM), cast);
    if (Postgres())
        return cast;
    return QStringLiteral(
        "CAST(round((julianday(ended_utc) - julianday(started_utc)) * 86400000.0) AS INTEGER)");
}

QDate CReportQueries::DayOf(const QString& bucket) const {
    const QDateTime start = QDateTime::fromString(
        bucket + (m_quarters ? QStringLiteral(":00Z") : QStringLiteral(":00:00Z")), Qt::ISODate);
    return start.isValid() ? start.toLocalTime().date() : QDate();
}

QString CReportQueries::Error(const QString& text) const {
    return QStringLiteral("Cannot read the run history %1: %2")
        .arg(m_store.Target().Describe(), text.simplified());
}

QString CReportQueries::Run(CHistoryStore& store, const Statement& statement, ReportSums& part,
                            QString* state) const {
    return store.Watched([&] {
        QSqlQuery query(QSqlDatabase::database(store.Connection(), false));
        const auto failed = [&] {
            if (state)
                *state = query.lastError().nativeErrorCode();
            return Error(query.lastError().text());
        };
        // A statement without rows to read is the transaction's own, not one over the period.
        if (!statement.row)
            return query.exec(statement.select) ? QString() : failed();
        query.setForwardOnly(true);
        if (!query.prepare(Period() + statement.select))
            return failed();
        for (const QVariant& value : m_values)
            query.addBindValue(value);
        if (!query.exec())
            return failed();
        while (query.next())
            statement.row(query, part);
        if (query.lastError().isValid())
            return failed();
        return QString();
    });
}

QString CReportQueries::Begin(CHistoryStore& store, const QString& snapshot) const {
    QSqlDatabase db = QSqlDatabase::database(store.Connection(), false);
    QStringList statements;
    if (Postgres()) {
        statements << QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        if (!snapshot.isEmpty())
            statements << QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(snapshot);
        // Room to sort a chain's phones in memory rather than on disk.
        statements << QStringLiteral("SET LOCAL work_mem = '64MB'")
                   << QStringLiteral("SET LOCAL statement_timeout = %1").arg(STATEMENT_TIMEOUT_MS);
    } else {
        statements << QStringLiteral("BEGIN");
    }
    return store.Watched([&] {
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                const QString error = Error(query.lastError().text());
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return error;
            }
        }
        return QString();
    });
}

CReportQueries::Statement CReportQueries::Median(bool checked) const {
    // The middle one or two of the runs' lengths in milliseconds (both the same one for an odd
    // count), the minutes as a record's own would give them; one sort, PostgreSQL's by its
    // ordered aggregate, SQLite's by a window.
    return {Postgres() ? QStringLiteral("SELECT n, p[1], p[2] FROM (SELECT count(d) AS n, "
                                        "percentile_disc(ARRAY[0.5, 0.5000000001]) WITHIN GROUP "
                                        "(ORDER BY d) AS p FROM (SELECT %1 AS d FROM period WHERE "
                                        "verdict = 'PASS') m) x WHERE n > 0")
                             .arg(Milliseconds(checked))
                       : QStringLiteral("SELECT n, min(d), max(d) FROM (SELECT d, row_number() "
                                        "OVER (ORDER BY d) AS r, count(*) OVER () AS n FROM "
                                        "(SELECT %1 AS d FROM period WHERE verdict = 'PASS') m "
                                        "WHERE d IS NOT NULL) x WHERE r IN ((n + 1) / 2, (n + 2) / "
                                        "2) GROUP BY n")
                             .arg(Milliseconds(checked)),
            [](const QSqlQuery& row, ReportSums& part) {
                const double lower = double(row.value(1).toLongLong()) / 60000.0;
                const double upper = double(row.value(2).toLongLong()) / 60000.0;
                part.hasMedian = true;
                part.medianMinutes = row.value(0).toLongLong() % 2 ? lower : (upper + lower) / 2;
            }};
}

std::vector<CReportQueries::Job> CReportQueries::Work() const {
    const auto statements = [this](std::vector<Statement> list) {
        return Job([this, list](CHistoryStore& store, ReportSums& part) {
            for (const Statement& statement : list) {
                const QString error = Run(store, statement, part);
                if (!error.isEmpty())
                    return error;
            }
            return QString();
        });
    };
    // Two groupings from one statement (a sort fewer): the rows of each pair of keys, summed
    // into each key's table.
    using Groups = std::map<QString, ReportSums::Group> ReportSums::*;
    const auto groups = [&](Groups first, const char* firstKey, Groups second,
                            const char* secondKey) {
        return statements(
            {{QStringLiteral("SELECT %1, %2, verdict, count(*), min(started_utc) FROM period "
                             "GROUP BY 1, 2, 3")
                  .arg(QLatin1String(firstKey), QLatin1String(secondKey)),
              [first, second](const QSqlQuery& row, ReportSums& part) {
                  for (const auto& [table, column] : {std::pair{first, 0}, std::pair{second, 1}}) {
                      ReportSums::Group& group = (part.*table)[row.value(column).toString()];
                      group.counts.Add(row.value(2).toString(), row.value(3).toLongLong());
                      const QString start = row.value(4).toString();
                      if (group.firstStart.isEmpty() || start < group.firstStart)
                          group.firstStart = start;
                  }
              }}});
    };
    // Each job goes to a connection of its own; the slowest sets the report's time.
    std::vector<Job> jobs = {
        groups(&ReportSums::slots, "slot", &ReportSums::hosts, "host"),
        groups(&ReportSums::sets, "set_identity", &ReportSums::products, "product"),
        statements({{QStringLiteral("SELECT failed_partition, count(*) FROM period WHERE verdict = "
                                    "'FAIL' GROUP BY 1"),
                     [](const QSqlQuery& row, ReportSums& part) {
                         part.partitions[row.value(0).toString()] += row.value(1).toLongLong();
                     }},
                    {QStringLiteral("SELECT reason, verdict, count(*) FROM period WHERE verdict IN "
                                    "('FAIL', 'REFUSED') GROUP BY 1, 2"),
                     [](const QSqlQuery& row, ReportSums& part) {
                         auto& counts = part.reasons[row.value(0).toString()];
                         (row.value(1).toString() == QLatin1String("FAIL") ? counts.first
                                                                           : counts.second) +=
                             row.value(2).toLongLong();
                     }}}),
        // The median PASS run.
        [this](CHistoryStore& store, ReportSums& part) {
            if (!Postgres())
                return Run(store, Median(true), part);
            // Times in the records' own form are cast as they are; only if one is not (a row
            // written by hand), the lengths are taken again with each row's form checked.
            QString state;
            QString error = Run(store, {QStringLiteral("SAVEPOINT lengths"), nullptr}, part);
            if (error.isEmpty())
                error = Run(store, Median(false), part, &state);
            if (state.startsWith(QLatin1String("22"))) {
                error =
                    Run(store, {QStringLiteral("ROLLBACK TO SAVEPOINT lengths"), nullptr}, part);
                if (error.isEmpty())
                    error = Run(store, Median(true), part);
            }
            return error;
        },
    };
    // Each phone's first run that wrote anything, the rule CRunCounts holds: the earliest start,
    // the earlier added on a tie. The phones are shared out among a few connections by the last
    // character of their name, each sorting its own.
    const QString phone = QStringLiteral("CASE WHEN ticket <> '' THEN ticket ELSE serial END");
    const QString share = Postgres()
                              ? QStringLiteral("ascii(right(%1, 1)) %% %2 = %3")
                              : QStringLiteral("coalesce(unicode(substr(%1, -1)), 0) %% %2 = %3");
    const QString bytes = Postgres() ? QStringLiteral(" COLLATE \"C\"") : QString();
    // SQLite reads the whole period once more for each share, which costs it more than it saves.
    const int shares = Postgres() ? FIRST_RUN_SHARES : 1;
    for (int k = 0; k < shares; ++k)
        jobs.push_back(statements(
            {{QStringLiteral("SELECT %1 AS bucket, count(*), sum(passed) FROM (SELECT "
                             "started_utc, CASE WHEN verdict = 'PASS' THEN 1 ELSE 0 END AS passed, "
                             "row_number() OVER (PARTITION BY %2%3 ORDER BY started_utc%3, src, "
                             "id) AS n FROM period WHERE verdict IN ('PASS', 'FAIL') AND %4) f "
                             "WHERE n = 1 GROUP BY 1")
                  .arg(Bucket(QStringLiteral("started_utc")), phone, bytes,
                       QString(share)
                           .replace(QStringLiteral("%%"), QStringLiteral("%"))
                           .arg(phone)
                           .arg(shares)
                           .arg(k)),
              [this](const QSqlQuery& row, ReportSums& part) {
                  ReportSums::Day& day = part.days[DayOf(row.value(0).toString())];
                  day.phones += row.value(1).toLongLong();
                  day.firstPass += row.value(2).toLongLong();
                  part.phones += row.value(1).toLongLong();
                  part.firstPass += row.value(2).toLongLong();
              }}}));
    return jobs;
}

QString CReportQueries::Sum(ReportSums& sums) {
    sums = ReportSums();
    if (m_columns.isEmpty())
        return QString(); // a local file without the tables: an empty period
    const bool postgres = Postgres();
    m_values.clear();
    if (m_from.isValid())
        m_values << RunRecord::TimeText(m_from);
    if (m_until.isValid())
        m_values << RunRecord::TimeText(m_until);

    // The sums go to several connections at once, each in a read-only transaction of the same
    // snapshot: PostgreSQL's exported one, or in a file the rows up to the last one there now
    // (a file's writers take their turns, so a later row has a higher id).
    QString error = Begin(m_store, QString());
    if (!error.isEmpty())
        return error;
    QSqlDatabase db = QSqlDatabase::database(m_store.Connection(), false);
    QString snapshot;
    m_lastId.clear();
    m_scan = false;
    error = m_store.Watched([&] {
        QSqlQuery query(db);
        if (postgres) {
            if (!query.exec(QStringLiteral("SELECT pg_export_snapshot()")) || !query.next())
                return Error(query.lastError().text());
            snapshot = query.value(0).toString();
            return QString();
        }
        if (!query.exec(QStringLiteral("SELECT max(id) FROM korvane_runs")) || !query.next())
            return Error(query.lastError().text());
        const qint64 last = query.value(0).toLongLong();
        // A period of a good part of the table is read straight through: SQLite would otherwise
        // take each row through the start's index, several times slower. The count itself is
        // the index's alone.
        if (!query.prepare(QStringLiteral("SELECT count(*) FROM korvane_runs") + Where()))
            return Error(query.lastError().text());
        for (const QVariant& value : m_values)
            query.addBindValue(value);
        if (!query.exec() || !query.next())
            return Error(query.lastError().text());
        m_scan = query.value(0).toLongLong() * 8 > last;
        m_lastId = last;
        return QString();
    });
    if (!error.isEmpty()) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return error;
    }
    if (!m_waiting.empty() && postgres)
        m_values << WaitingJson();

    const std::vector<Job> work = Work();
    std::vector<ReportSums> parts(work.size());
    std::vector<QString> errors(work.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < work.size(); ++i) {
        threads.emplace_back([&, i] {
            CHistoryStore store(m_store.Target());
            errors[i] = store.OpenToRead();
            if (errors[i].isEmpty())
                errors[i] = Begin(store, snapshot);
            if (errors[i].isEmpty())
                errors[i] = work[i](store, parts[i]);
            QSqlQuery(QSqlDatabase::database(store.Connection(), false))
                .exec(QStringLiteral("ROLLBACK"));
        });
    }
    // This connection's own: the runs per day by verdict, and so the headline counts.
    ReportSums own;
    error = Run(m_store,
                {QStringLiteral("SELECT %1 AS bucket, verdict, count(*) FROM period GROUP BY 1, 2")
                     .arg(Bucket(QStringLiteral("started_utc"))),
                 [&](const QSqlQuery& row, ReportSums& part) {
                     const QString verdict = row.value(1).toString();
                     const qint64 count = row.value(2).toLongLong();
                     part.days[DayOf(row.value(0).toString())].counts.Add(verdict, count);
                     part.all.Add(verdict, count);
                 }},
                own);
    for (std::thread& thread : threads)
        thread.join();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    for (const QString& partError : errors) {
        if (error.isEmpty())
            error = partError;
    }
    if (!error.isEmpty())
        return error;
    sums = std::move(own);
    for (const ReportSums& part : parts)
        sums.Add(part);
    return QString();
}

QString CReportQueries::WaitingJson() const {
    QJsonArray rows;
    qint64 seq = 0;
    for (const RunRecord& record : m_waiting) {
        QJsonObject row;
        row[QStringLiteral("serial")] = record.serial;
        row[QStringLiteral("ticket")] = record.ticket;
        row[QStringLiteral("started_utc")] = RunRecord::TimeText(record.started);
        row[QStringLiteral("ended_utc")] = RunRecord::TimeText(record.ended);
        row[QStringLiteral("verdict")] = RunRecord::VerdictText(record.verdict);
        row[QStringLiteral("failed_partition")] = record.failedPartition;
        row[QStringLiteral("reason")] = record.reason;
        row[QStringLiteral("slot")] = record.slot;
        row[QStringLiteral("host")] = record.host;
        row[QStringLiteral("set_identity")] = record.setIdentity;
        row[QStringLiteral("product")] = record.product;
        row[QStringLiteral("run_id")] = record.runId;
        row[QStringLiteral("seq")] = ++seq;
        rows.append(row);
    }
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}
