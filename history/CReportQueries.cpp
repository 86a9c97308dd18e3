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

#include <utility>

namespace {

// The columns the sums read, as the period's rows carry them.
const char* const READ[] = {"serial",  "ticket",           "started_utc", "ended_utc",
                            "verdict", "failed_partition", "reason",      "slot",
                            "host",    "set_identity",     "product",     "run_id"};

// A text that PostgreSQL can take as a time: the records' own form, checked before the cast so
// that a row written by hand can never end the report with a cast error.
const char* const TIME_FORM = "'^[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])T([01][0-9]|2[0-3])"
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
    QStringList where;
    // TimeText's form has one width, so text order is time order in both databases, and the
    // start's index chooses the period.
    if (m_from.isValid())
        where << QStringLiteral("started_utc >= ?");
    if (m_until.isValid())
        where << QStringLiteral("started_utc < ?");
    QString sql = QStringLiteral("WITH period AS (SELECT %1, 0 AS src, id FROM korvane_runs")
                      .arg(own.join(QStringLiteral(", ")));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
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

QString CReportQueries::Timed() const {
    if (Postgres())
        return QStringLiteral("started_utc ~ %1 AND ended_utc ~ %1").arg(QLatin1String(TIME_FORM));
    return QStringLiteral("julianday(started_utc) IS NOT NULL AND julianday(ended_utc) IS NOT "
                          "NULL");
}

QString CReportQueries::Milliseconds() const {
    if (Postgres())
        return QStringLiteral("CAST(round(EXTRACT(EPOCH FROM (CAST(ended_utc AS timestamptz) - "
                              "CAST(started_utc AS timestamptz))) * 1000) AS BIGINT)");
    return QStringLiteral(
        "CAST(round((julianday(ended_utc) - julianday(started_utc)) * 86400000.0) AS INTEGER)");
}

QDate CReportQueries::DayOf(const QString& bucket) const {
    const QDateTime start = QDateTime::fromString(
        bucket + (m_quarters ? QStringLiteral(":00Z") : QStringLiteral(":00:00Z")), Qt::ISODate);
    return start.isValid() ? start.toLocalTime().date() : QDate();
}

QString CReportQueries::Run(const QString& select,
                            const std::function<void(const QSqlQuery&)>& row) {
    QSqlQuery query(QSqlDatabase::database(m_store.Connection(), false));
    query.setForwardOnly(true);
    if (!query.prepare(Period() + select))
        return query.lastError().text().simplified();
    for (const QVariant& value : m_values)
        query.addBindValue(value);
    if (!query.exec())
        return query.lastError().text().simplified();
    while (query.next())
        row(query);
    if (query.lastError().isValid())
        return query.lastError().text().simplified();
    return QString();
}

QString CReportQueries::Sum(ReportSums& sums) {
    sums = ReportSums();
    if (m_columns.isEmpty())
        return QString(); // a local file without the tables: an empty period
    m_values.clear();
    if (m_from.isValid())
        m_values << RunRecord::TimeText(m_from);
    if (m_until.isValid())
        m_values << RunRecord::TimeText(m_until);
    if (!m_waiting.empty() && Postgres()) {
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
        m_values << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }

    QSqlDatabase db = QSqlDatabase::database(m_store.Connection(), false);
    const bool postgres = Postgres();
    QSqlQuery control(db);
    // One snapshot for every statement: a record added meanwhile is in all the tables or none.
    const QStringList begin =
        postgres ? QStringList{QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
                               // Room to sort a chain's phones in memory rather than on disk.
                               QStringLiteral("SET LOCAL work_mem = '64MB'"),
                               QStringLiteral("SET LOCAL statement_timeout = %1")
                                   .arg(STATEMENT_TIMEOUT_MS)}
                 : QStringList{QStringLiteral("BEGIN")};
    for (const QString& statement : begin) {
        if (!control.exec(statement)) {
            const QString error = control.lastError().text().simplified();
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return QStringLiteral("Cannot read the run history %1: %2")
                .arg(m_store.Target().Describe(), error);
        }
    }
    QString error;
    qint64 timedPasses = 0;
    const QString phone = QStringLiteral("CASE WHEN ticket <> '' THEN ticket ELSE serial END");
    const QString bytes = postgres ? QStringLiteral(" COLLATE \"C\"") : QString();
    const auto group = [](std::map<QString, ReportSums::Group>& groups) {
        return [&groups](const QSqlQuery& row) {
            ReportSums::Group& group = groups[row.value(0).toString()];
            group.counts.Add(row.value(1).toString(), row.value(2).toLongLong());
            const QString start = row.value(3).toString();
            if (group.firstStart.isEmpty() || start < group.firstStart)
                group.firstStart = start;
        };
    };
    const std::pair<QString, std::function<void(const QSqlQuery&)>> statements[] = {
        {QStringLiteral("SELECT %1 AS bucket, verdict, count(*), sum(CASE WHEN verdict = 'PASS' "
                        "AND %2 THEN 1 ELSE 0 END) FROM period GROUP BY 1, 2")
             .arg(Bucket(QStringLiteral("started_utc")), Timed()),
         [&](const QSqlQuery& row) {
             const QString verdict = row.value(1).toString();
             const qint64 count = row.value(2).toLongLong();
             sums.days[DayOf(row.value(0).toString())].counts.Add(verdict, count);
             sums.all.Add(verdict, count);
             timedPasses += row.value(3).toLongLong();
         }},
        {QStringLiteral("SELECT failed_partition, count(*) FROM period WHERE verdict = 'FAIL' "
                        "GROUP BY 1"),
         [&](const QSqlQuery& row) {
             sums.partitions[row.value(0).toString()] += row.value(1).toLongLong();
         }},
        {QStringLiteral("SELECT reason, verdict, count(*) FROM period WHERE verdict IN ('FAIL', "
                        "'REFUSED') GROUP BY 1, 2"),
         [&](const QSqlQuery& row) {
             auto& counts = sums.reasons[row.value(0).toString()];
             (row.value(1).toString() == QLatin1String("FAIL") ? counts.first : counts.second) +=
                 row.value(2).toLongLong();
         }},
        {QStringLiteral("SELECT slot, verdict, count(*), min(started_utc) FROM period GROUP BY 1, 2"),
         group(sums.slots)},
        {QStringLiteral("SELECT host, verdict, count(*), min(started_utc) FROM period GROUP BY 1, 2"),
         group(sums.hosts)},
        {QStringLiteral("SELECT set_identity, verdict, count(*), min(started_utc) FROM period "
                        "GROUP BY 1, 2"),
         group(sums.sets)},
        {QStringLiteral("SELECT product, verdict, count(*), min(started_utc) FROM period GROUP BY "
                        "1, 2"),
         group(sums.products)},
        // Each phone's first run that wrote anything, the rule CRunCounts holds: the earliest
        // start, the earlier added on a tie.
        {QStringLiteral("SELECT %1 AS bucket, count(*), sum(passed) FROM (SELECT started_utc, CASE "
                        "WHEN verdict = 'PASS' THEN 1 ELSE 0 END AS passed, row_number() OVER "
                        "(PARTITION BY %2%3 ORDER BY started_utc%3, src, id) AS n FROM period "
                        "WHERE verdict IN ('PASS', 'FAIL')) f WHERE n = 1 GROUP BY 1")
             .arg(Bucket(QStringLiteral("started_utc")), phone, bytes),
         [&](const QSqlQuery& row) {
             ReportSums::Day& day = sums.days[DayOf(row.value(0).toString())];
             day.phones += row.value(1).toLongLong();
             day.firstPass += row.value(2).toLongLong();
             sums.phones += row.value(1).toLongLong();
             sums.firstPass += row.value(2).toLongLong();
         }},
    };
    for (const auto& [select, row] : statements) {
        error = Run(select, row);
        if (!error.isEmpty())
            break;
    }
    // The median PASS run: the middle one or two of the runs' lengths in milliseconds, the
    // minutes as a record's own would give them.
    if (error.isEmpty() && timedPasses > 0) {
        std::vector<double> middle;
        error = Run(QStringLiteral("SELECT d FROM (SELECT CASE WHEN %1 THEN %2 END AS d FROM period "
                                   "WHERE verdict = 'PASS') m WHERE d IS NOT NULL ORDER BY d "
                                   "LIMIT 2 OFFSET %3")
                        .arg(Timed(), Milliseconds())
                        .arg((timedPasses - 1) / 2),
                    [&](const QSqlQuery& row) { middle.push_back(row.value(0).toLongLong() / 60000.0); });
        if (error.isEmpty() && !middle.empty()) {
            sums.hasMedian = true;
            sums.medianMinutes = timedPasses % 2 || middle.size() < 2
                                     ? middle[0]
                                     : (middle[1] + middle[0]) / 2;
        }
    }
    QSqlQuery(db).exec(error.isEmpty() ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    if (error.isEmpty())
        return QString();
    sums = ReportSums();
    return QStringLiteral("Cannot read the run history %1: %2")
        .arg(m_store.Target().Describe(), error);
}
