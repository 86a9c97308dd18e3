#include "tools/korvane-cli/CReportCommand.h"

#include "history/CRunHistory.h"
#include "history/CRunReport.h"
#include "history/HistoryTarget.h"

#include <QRegularExpression>

#include <cstdio>
#include <utility>

CReportCommand::CReportCommand(QString path, QDate since, QDate until)
    : m_path(std::move(path)), m_since(since), m_until(until) {}

bool CReportCommand::ParseDay(const QByteArray& text, QDate& day) {
    static const QRegularExpression form(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    const QString value = QString::fromLatin1(text);
    if (!form.match(value).hasMatch())
        return false;
    day = QDate::fromString(value, Qt::ISODate);
    return day.isValid();
}

int CReportCommand::Run() const {
    // A [HISTORY] that cannot be used is an error here: a report of another store would
    // mislead, where a run's record may still fall back to the bench's file.
    const CRunHistory history = CRunHistory::FromConfig();
    QString error = history.ConfigError();
    if (error.isEmpty())
        error = CRunReport(m_since, m_until).Write(history, m_path);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
