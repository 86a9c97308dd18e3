#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A PostgreSQL server of the test's own: initdb into a temporary folder, then pg_ctl on a free
// loopback port, with its unix socket inside that folder. The server refuses to run as root, so
// as root (CI) every server command runs as the package's `postgres` account through runuser,
// with the folder given to that account. TCP logins need the password; the socket trusts.
class PostgresServer {
  public:
    // Starts the server (up to about 30 s). isRunning() tells whether that worked; errorString()
    // says why not (for instance that Debian's postgresql package is missing).
    PostgresServer();
    ~PostgresServer(); // pg_ctl stop, immediate mode
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }
    QString user() const { return QStringLiteral("bench"); }
    QString password() const { return m_password; }
    // Stops the server (fast mode) and starts it again on the same port; false (errorString
    // set) when pg_ctl fails.
    bool stop();
    bool start();
    // Freezes the server and every process of it with SIGSTOP (a server that answers nothing:
    // connections are taken by the kernel and never served), or lets it go on with SIGCONT.
    bool freeze(bool frozen);
    // Makes database name; false (errorString set) when createdb fails.
    bool createDatabase(const QString& name);
    // postgresql://bench@127.0.0.1:PORT/name
    QString url(const QString& name) const;
    // The server's binaries: the newest /usr/lib/postgresql/N/bin, or empty.
    static QString binDir();

  private:
    // Runs a server binary (as the postgres account when this process is root); false with
    // m_error set on a failed start or a non-zero exit.
    bool runTool(const QString& tool, const QStringList& args, int timeoutMs);

    bool startOnPort();
    // The folder's template: below the temporary folder, or below /tmp as root when the
    // postgres account could not reach into the temporary folder.
    static QString dirTemplate();

    QTemporaryDir m_dir{dirTemplate()};
    QString m_bin;
    QString m_password;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};
