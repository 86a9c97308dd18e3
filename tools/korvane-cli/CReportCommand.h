#pragma once

#include <QDate>
#include <QString>

// korvane-cli --report FILE [--since DAY] [--until DAY]: the run records of the history that
// Config.ini in the current directory names, of the local calendar days from since to until
// (both included; an invalid date leaves that end open), as one HTML page at path.
class CReportCommand {
  public:
    CReportCommand(QString path, QDate since, QDate until);
    // 0 on success, 1 when the history cannot be read or the file cannot be written (one line on
    // standard error; an earlier file at path stays as it was).
    int Run() const;

    // A day as the command line gives it, YYYY-MM-DD; false for anything else.
    static bool ParseDay(const QByteArray& text, QDate& day);

  private:
    QString m_path;
    QDate m_since;
    QDate m_until;
};
