#pragma once

#include "history/RunRecord.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

class CRunHistory;

// The shop manager's report: one self-contained HTML page of the run records of a period of
// local calendar days (both ends included): the headline figures, each in an element whose
// data-figure attribute names it, and charts drawn as inline SVG, each beside a plain table
// whose rows carry data-key. The page loads nothing (its policy forbids it, and it needs
// nothing), and every text from the records is escaped. It is also well-formed XML, so that a
// reader can check it without a browser.
class CRunReport {
  public:
    // An invalid date leaves that end of the period open.
    CRunReport(QDate since, QDate until);

    // The period as times: the local midnight that begins since, and the one that ends until;
    // invalid for an open end.
    QDateTime From() const;
    QDateTime Until() const;

    // Reads the period's records from history (the shop's with those still waiting on this bench
    // to be forwarded) and writes the page to path, whole or not at all
    // (an earlier file stays as it was). Empty text on success, else a message saying what failed.
    QString Write(const CRunHistory& history, const QString& path) const;

    // The page of records (those of the period), made at made; source says where the records
    // were read from.
    QByteArray Html(const std::vector<RunRecord>& records, const QString& source,
                    const QDateTime& made) const;

    // How many reasons the page shows, the most frequent first.
    static constexpr int TOP_REASONS = 10;

  private:
    QString PeriodText() const;

    QDate m_since;
    QDate m_until;
};
