/*
 * Decides where run records are stored: a local SQLite file, or a PostgreSQL database named by a
 * URL. FromConfig fetches the setting and hands it to Parse, which falls back to DefaultLocalFile
 * for an empty value and otherwise checks the URL in stages. The target is assigned only once
 * nothing can fail any more, so after a false return the caller's target is unchanged and error
 * holds the message.
 */
#include "history/HistoryTarget.h"

#include "engine/run/OperatorTexts.h"
#include "settings/CIniFile.h"

#include <QDir>
#include <QRegularExpression>

HistoryTarget HistoryTarget::LocalFile(const QString& path) {
    HistoryTarget target;
    target.m_kind = Kind::SQLite;
    target.m_path = path;
    return target;
}

HistoryTarget HistoryTarget::DefaultLocalFile() {
    return LocalFile(QDir::current().absoluteFilePath(QLatin1String(FILE_NAME)));
}

bool HistoryTarget::Parse(const QString& value, HistoryTarget& target, QString& error) {
    if (value.isEmpty()) {
        target = DefaultLocalFile();
        return true;
    }
    const QString scheme = QStringLiteral("postgresql://");
    if (!value.startsWith(scheme)) {
        error = QStringLiteral("The history database must be written postgresql://USER@HOST/NAME");
        return false;
    }
    const QString rest = value.mid(scheme.size());
    // The last @ separates user from host, so a password that itself contains one is still caught:
    // in me:a@b@host/db the part before the last @ is me:a@b, which has a colon.
    const int at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && rest.left(at).contains(QLatin1Char(':'))) {
        // Config.ini is readable by every operator: a password there would be in the clear.
        error = QStringLiteral("The history database setting holds a password; keep it in "
                               "~/.pgpass or PGPASSWORD, never in Config.ini");
        return false;
    }
    // Plain names only: anything libpq would read as a further option or a socket path stays out.
    static const QRegularExpression form(
        QStringLiteral("^([A-Za-z0-9_][A-Za-z0-9_.-]*)@"                                  // user
                       "([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])" // host
                       "(?::([0-9]{1,5}))?"                                               // port
                       "/([A-Za-z0-9_][A-Za-z0-9_.-]*)$")); // database
    const QRegularExpressionMatch match = form.match(rest);
    if (!match.hasMatch()) {
        // The value is not repeated: a mistyped one may hold a secret.
        error = QStringLiteral("The history database must be written "
                               "postgresql://USER@HOST/NAME (port optional)");
        return false;
    }
    int port = -1;
    if (match.capturedLength(3) > 0) {
        // The form lets through at most five digits, so toInt cannot overflow; 0 and 99999 match
        // it and are stopped by the range check.
        port = match.captured(3).toInt();
        if (port < 1 || port > 65535) {
            error = QStringLiteral("The history database's port %1 is not a port number")
                        .arg(match.captured(3));
            return false;
        }
    }
    // Brackets belong to the URL, not to the address: [::1] is stored as ::1, and Describe puts
    // them back.
    QString host = match.captured(2);
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    // Starting from a fresh target drops whatever path an earlier use left in it.
    target = HistoryTarget();
    target.m_kind = Kind::PostgreSQL;
    target.m_user = match.captured(1);
    target.m_host = host;
    target.m_port = port;
    target.m_name = match.captured(4);
    return true;
}

bool HistoryTarget::FromConfig(HistoryTarget& target, QString& error) {
    CIniFile config;
    // This fails only when there is no usable current directory. A missing Config.ini gets past
    // it, reports no problem and reads as the empty default, which Parse turns into the local
    // file.
    if (!config.SetConfigFile()) {
        target = DefaultLocalFile();
        return true;
    }
    // A [HISTORY] that cannot be read is no empty one: the shop's database may be named there.
    const QString problem = config.Problem();
    if (!problem.isEmpty()) {
        error = QString::fromLocal8Bit(OperatorTexts::CONFIG_NOT_READ) + problem;
        return false;
    }
    return Parse(config.Read("HISTORY", "DATABASE", QString()), target, error);
}

QString HistoryTarget::Describe() const {
    if (m_kind == Kind::SQLite)
        return m_path;
    // Only an IPv6 address holds a colon; without brackets its end could not be told from the
    // port, as in [::1]:5432.
    const QString host =
        m_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + m_host + QLatin1Char(']') : m_host;
    const QString port = m_port > 0 ? QStringLiteral(":%1").arg(m_port) : QString();
    return QStringLiteral("postgresql://%1@%2%3/%4").arg(m_user, host, port, m_name);
}
