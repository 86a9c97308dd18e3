/*
 * Sets up and controls a private PostgreSQL server through its command-line tools. The constructor
 * finds the binaries, writes the password file, runs initdb and then tries pg_ctl on free ports; a
 * step that ends the setup leaves its reason in m_error and m_running false. runTool is the shared
 * path for these tools and picks the account they run under. stop and start keep the data folder
 * and m_port, so a url handed out earlier still fits after a restart. The destructor thaws the
 * server before shutting it down.
 */
#include "tests/support/PostgresServer.h"
#include "tests/support/TimeoutScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QVersionNumber>

#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port the kernel hands out as free on loopback; the server binds it right after.
quint16 FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    // sin_port is still 0 here, which makes bind choose a free port; getsockname then reads back
    // which one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Changes the folder itself first, then its entries, hidden ones included. The first failure ends
// the walk, and what was changed before it stays changed.
bool ChownTree(const QString& path, uid_t uid, gid_t gid) {
    if (::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
        return false;
    const QDir dir(path);
    for (const QString& entry :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (!ChownTree(dir.filePath(entry), uid, gid))
            return false;
    }
    return true;
}

} // namespace

QString PostgresServer::dirTemplate() {
    const QString name = QStringLiteral("/korvane-pg-XXXXXX");
    // Without root the server runs under the test's own account, so the folders above need no
    // check.
    if (::geteuid() != 0)
        return QDir::tempPath() + name;
    // Every folder above the server's must let other accounts pass.
    for (QDir dir(QDir::tempPath()); !dir.isRoot(); dir.cdUp()) {
        // One folder on the way up without the execute bit for others is enough to fall back to
        // /tmp.
        if (!(QFileInfo(dir.path()).permissions() & QFileDevice::ExeOther))
            return QStringLiteral("/tmp") + name;
    }
    return QDir::tempPath() + name;
}

QString PostgresServer::binDir() {
    QVersionNumber best;
    QString found;
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    for (const QString& version : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber number = QVersionNumber::fromString(version);
        // Versions compare as numbers, so 15 beats 9.6, which would sort after it as text. A
        // folder counts only when it holds both tools.
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")) &&
            QFile::exists(bin + QStringLiteral("/initdb")) && (found.isEmpty() || number > best)) {
            best = number;
            found = bin;
        }
    }
    return found;
}

bool PostgresServer::runTool(const QString& tool, const QStringList& args, int timeoutMs) {
    QProcess process;
    // With error output merged in, readAll below puts everything the tool said into m_error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The postgres account may not be able to enter the test's current folder, but it can enter
    // this one.
    process.setWorkingDirectory(m_dir.path());
    const QString program = m_bin + QLatin1Char('/') + tool;
    if (::geteuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--"), program} +
                          args);
    else
        process.start(program, args);
    // As root this only shows that runuser started; a tool missing behind it turns up below as a
    // non-zero exit.
    if (!process.waitForStarted(TimeoutScale::ms(10000))) {
        m_error = QStringLiteral("%1 did not start: %2").arg(tool, process.errorString());
        return false;
    }
    if (!process.waitForFinished(TimeoutScale::ms(timeoutMs))) {
        process.kill();
        process.waitForFinished(TimeoutScale::ms(5000));
        m_error = QStringLiteral("%1 did not finish in time").arg(tool);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error =
            QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

PostgresServer::PostgresServer() {
    m_bin = binDir();
    if (m_bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server below /usr/lib/postgresql: install "
                                 "Debian's postgresql package (scripts/install-deps does)");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    // Base 36 gives only digits and lower-case letters, so the password fits on the single line of
    // pwfile without quoting.
    m_password = QString::number(QRandomGenerator::system()->generate64(), 36);
    const QString data = m_dir.filePath(QStringLiteral("data"));
    const QString socket = m_dir.filePath(QStringLiteral("socket"));
    const QString pwfile = m_dir.filePath(QStringLiteral("pwfile"));
    // The server makes its socket file but not the folder for it, so the folder must exist before
    // the start.
    QDir().mkpath(socket);
    QFile pw(pwfile);
    if (!pw.open(QIODevice::WriteOnly) || pw.write(m_password.toUtf8() + '\n') < 0) {
        m_error = QStringLiteral("cannot write %1").arg(pwfile);
        return;
    }
    // Closing flushes the password to the file before initdb, a separate process, reads it.
    pw.close();
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam("postgres");
        if (!account) {
            m_error = QStringLiteral("no postgres account (Debian's postgresql package makes it)");
            return;
        }
        // This comes after socket and pwfile are made, so both are handed over too. The data
        // folder does not exist yet; initdb makes it as the postgres account.
        if (!ChownTree(m_dir.path(), account->pw_uid, account->pw_gid)) {
            m_error = QStringLiteral("cannot give %1 to the postgres account").arg(m_dir.path());
            return;
        }
    }
    // -N skips waiting for the files to reach the disk, which a cluster that goes away with its
    // folder does not need.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                  QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--auth-local=trust"),
                  QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("-N")},
                 120000))
        return;
    // Another test may take the port between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        // startOnPort reads m_port, so it is set first. After a later success m_error can still
        // hold an earlier try's reason; isRunning tells the outcome.
        m_port = FreeLoopbackPort();
        m_running = startOnPort();
    }
    if (!m_running) {
        // -l sends the server's messages to this file, so the cause of a failed start may stand
        // here and not in pg_ctl's output.
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QStringLiteral("\nserver log:\n") + QString::fromLocal8Bit(log.readAll());
    }
}

bool PostgresServer::startOnPort() {
    // pg_ctl hands this to the server as one option string, so the socket path must hold no
    // blanks. fsync=off gives up durability after a crash for speed.
    const QString options =
        QStringLiteral("-c listen_addresses=127.0.0.1 -p %1 -c unix_socket_directories=%2 "
                       "-c fsync=off -c max_connections=40")
            .arg(m_port)
            .arg(m_dir.filePath(QStringLiteral("socket")));
    // -w waits until the server is ready, so true means that clients can connect. -t 30 stays
    // below the 60 s given to runTool, which lets pg_ctl report a slow start itself.
    return runTool(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                    QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")),
                    QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
                    QStringLiteral("-o"), options, QStringLiteral("start")},
                   60000);
}

bool PostgresServer::stop() {
    if (!m_running)
        return true;
    // When pg_ctl fails, m_running stays true, so the destructor still tries an immediate stop.
    m_running = !runTool(QStringLiteral("pg_ctl"),
                         {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")),
                          QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                          QStringLiteral("stop")},
                         30000);
    return !m_running;
}

bool PostgresServer::start() {
    // Makes a single try on the old port and does not draw a new one; on a running server it does
    // nothing.
    if (!m_running)
        m_running = startOnPort();
    return m_running;
}

bool PostgresServer::freeze(bool frozen) {
    QFile pidFile(m_dir.filePath(QStringLiteral("data/postmaster.pid")));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no postmaster.pid");
        return false;
    }
    const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLongLong());
    // A line that does not parse gives 0, and kill with 0 or a negative pid would signal a whole
    // group of processes, so this must end here.
    if (postmaster <= 0) {
        m_error = QStringLiteral("no postmaster pid");
        return false;
    }
    // The server's own processes are the postmaster's children.
    QList<pid_t> pids{postmaster};
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLongLong(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid ...: comm may hold blanks, so read after its closing bracket.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // For "812 (postgres) S 700 ..." fields[0] is S and fields[1] is 700, the parent's pid.
        if (fields.size() > 1 && pid_t(fields[1].toLongLong()) == postmaster)
            pids << pid;
    }
    // The results of kill are not looked at, so true means the signals were sent, not that each
    // process took one.
    for (pid_t pid : pids)
        ::kill(pid, frozen ? SIGSTOP : SIGCONT);
    return true;
}

PostgresServer::~PostgresServer() {
    // Frozen processes cannot act on a shutdown until SIGCONT, and pg_ctl would wait in vain. For
    // a server that is not frozen the signal changes nothing.
    freeze(false);
    // m_dir is removed only after this body, so the server is told to stop while its files are
    // still there.
    if (m_running)
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                 QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                30000);
}

bool PostgresServer::createDatabase(const QString& name) {
    // A folder given to -h selects the unix socket, where no password is asked for.
    return runTool(QStringLiteral("createdb"),
                   {QStringLiteral("-h"), m_dir.filePath(QStringLiteral("socket")),
                    QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"), user(),
                    name},
                   30000);
}

QString PostgresServer::url(const QString& name) const {
    // The password is not part of the url; a client has to get it from password().
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(m_port).arg(name);
}
