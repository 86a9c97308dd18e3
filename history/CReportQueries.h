#pragma once

#include "history/ReportSums.h"
#include "history/RunRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <vector>

class CHistoryStore;
class QSqlQuery;

// The report's sums of a period, counted by the database that holds the records: grouped
// queries (GROUP BY, and a window function for each phone's first run) in SQLite and
// PostgreSQL alike, each reading only the period's rows, in one read-only transaction so that
// every table sums the same records. Nothing but the sums comes back, however many records
// the period holds. The local days are the program's own: the database groups by the UTC hour
// (or quarter hour, in a zone whose offset is not whole hours) and the program gives each its
// local day.
class CReportQueries {
  public:
    // store: opened to read (OpenToRead), used on this thread. An invalid time leaves its end
    // of the period open. waiting (a shop's database only): records not yet forwarded there,
    // of the period, counted with its own unless it holds them already (by run id), and after
    // its own on a tie of start times.
    CReportQueries(CHistoryStore& store, QDateTime from, QDateTime until,
                   std::vector<RunRecord> waiting = {});

    // Empty text on success, else a message saying what failed.
    QString Sum(ReportSums& sums);

    // A live server ends a statement of the report that runs longer (a table another connection
    // locked); the program's own bound on a server that stops answering is another (CHistoryStore).
    static constexpr int STATEMENT_TIMEOUT_MS = 120000;
    // How many connections share out the phones for their first runs in PostgreSQL.
    static constexpr int FIRST_RUN_SHARES = 3;

  private:
    bool Postgres() const;
    // The column's name, or an empty text in its place for older tables that lack it.
    QString Column(const char* name) const;
    // "WITH period AS (...) " and its values, for a statement over the period's rows.
    QString Period() const;
    // " WHERE ..." choosing the period's rows of the table; empty for all of them.
    QString Where() const;
    // "Cannot read the run history PLACE: text".
    QString Error(const QString& text) const;
    QString Bucket(const QString& column) const;
    QString Milliseconds(bool checked = true) const;
    // One grouped statement over the period, and what each row of it adds to the sums.
    struct Statement {
        QString select;
        std::function<void(const QSqlQuery&, ReportSums&)> row;
    };
    // A connection's share of the sums.
    using Job = std::function<QString(CHistoryStore&, ReportSums&)>;
    std::vector<Job> Work() const;
    QString Begin(CHistoryStore& store, const QString& snapshot) const;
    Statement Median(bool checked) const;
    // state: the SQLSTATE of a failure, for those who look at it.
    QString Run(CHistoryStore& store, const Statement& statement, ReportSums& part,
                QString* state = nullptr) const;
    QString WaitingJson() const;
    QDate DayOf(const QString& bucket) const;

    CHistoryStore& m_store;
    QDateTime m_from;
    QDateTime m_until;
    std::vector<RunRecord> m_waiting;
    QStringList m_columns;
    bool m_quarters = false;
    bool m_scan = false; // SQLite: the period read row by row rather than through the index
    QVariant m_lastId;   // SQLite: the last row the sums read
    QVariantList m_values;
};
