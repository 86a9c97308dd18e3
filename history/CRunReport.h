#pragma once

#include "history/ReportSums.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

class CRunHistory;

// The shop manager's report: one self-contained HTML page of the run records of a period of
// local calendar days (both ends included): the headline figures, each in an element whose
// data-figure attribute names it, and charts drawn as inline SVG, each beside a plain table
// whose rows carry data-key. The figures are summed by the database (CReportQueries), and each
// table keeps at most TABLE_ROWS rows, the rest summed in one, so the page stays small however
// many records, days or products it covers. The page loads nothing (its policy forbids it, and
// it needs nothing), and every text from the records is escaped. It is also well-formed XML, so
// that a reader can check it without a browser.
class CRunReport {
  public:
    // An invalid date leaves that end of the period open.
    CRunReport(QDate since, QDate until);

    // The period as times: the local midnight that begins since, and the one that ends until;
    // invalid for an open end.
    QDateTime From() const;
    QDateTime Until() const;

    // Sums up the period's records of history (the shop's with those still waiting on this bench
    // to be forwarded) and writes the page to path, whole or not at all
    // (an earlier file stays as it was). Empty text on success, else a message saying what failed.
    QString Write(const CRunHistory& history, const QString& path) const;
    // Only the sums, as Write reads them.
    QString Sum(const CRunHistory& history, ReportSums& sums) const;

    // The page of the period's sums, made at made; source says where the records were read from.
    QByteArray Html(const ReportSums& sums, const QString& source, const QDateTime& made) const;

    // The rows a table shows at most, and the bars of a chart; the rest are summed in one.
    static constexpr int TABLE_ROWS = 200;
    static constexpr int CHART_BARS = 20;

  private:
    QString PeriodText() const;

    QDate m_since;
    QDate m_until;
};
