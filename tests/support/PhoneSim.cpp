/*
 * Runs phonesim as a child process and reads back what it stored. The constructor starts it, waits
 * for the PORT line on its standard output and sets m_port only once that line has parsed, so a
 * zero port marks a failed start, with the reason in m_error. The journal and image readers work
 * on files in m_store and do not talk to the process. The destructor tries stop first and falls
 * back to a kill.
 */
#include "tests/support/PhoneSim.h"

#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

PhoneSim::PhoneSim(const QStringList& extraArgs) {
    if (!m_store.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_store.errorString();
        return;
    }
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--store"),
                     m_store.path()};
    args += extraArgs;
    // Its messages go to the test's own error stream, where CTest shows them on a failure.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A crashed test must not leave a simulator listening behind it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(TestPaths::executable(QStringLiteral("phonesim")), args);
    if (!m_process.waitForStarted(TimeoutScale::ms(10000))) {
        m_error = QStringLiteral("phonesim did not start: ") + m_process.errorString();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray line;
    // Output can arrive without a full line, so each turn waits for what is left of the deadline
    // rather than a fresh 10 s. On a timeout or an early exit, one last read without waiting
    // collects what is already there.
    while (!m_process.canReadLine()) {
        const qint64 left = TimeoutScale::ms(10000) - timer.elapsed();
        if (left <= 0 || m_process.state() != QProcess::Running) {
            m_process.waitForReadyRead(0);
            break;
        }
        m_process.waitForReadyRead(int(left));
    }
    // Without a full line, line stays empty and the PORT check below reports the failure.
    if (m_process.canReadLine())
        line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error =
            QStringLiteral("phonesim gave no PORT line, got: ") + QString::fromLocal8Bit(line);
        return;
    }
    bool ok = false;
    // mid(5) skips the word and its blank: "PORT 40123" gives 40123.
    const uint port = line.mid(5).toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        m_error = QStringLiteral("phonesim gave a bad PORT line: ") + QString::fromLocal8Bit(line);
        return;
    }
    m_port = quint16(port);
}

PhoneSim::~PhoneSim() {
    if (m_process.state() != QProcess::NotRunning && !stop()) {
        m_process.kill();
        m_process.waitForFinished(TimeoutScale::ms(5000));
    }
}

bool PhoneSim::isRunning() const {
    // Both are needed: a process that runs but gave no usable port does not count as running.
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QString PhoneSim::errorString() const {
    return m_error;
}

quint16 PhoneSim::port() const {
    return m_port;
}

QString PhoneSim::absentSerial() {
    // The kernel picks a free port for a bound socket; closing it leaves that port unserved.
    quint16 port = 9; // discard: nothing serves it on these machines
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0, which makes bind choose a free port; getsockname then reads back which
    // one. If a step fails, port 9 stays.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return QStringLiteral("tcp:127.0.0.1:%1").arg(port);
}

QString PhoneSim::serial() const {
    return QStringLiteral("tcp:127.0.0.1:%1").arg(m_port);
}

void PhoneSim::exportSerial() const {
    qputenv("ANDROID_SERIAL", serial().toLocal8Bit());
}

QString PhoneSim::storeDir() const {
    return m_store.path();
}

QStringList PhoneSim::fullJournal() const {
    QFile file(m_store.filePath(QStringLiteral("journal.txt")));
    QStringList lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray& l : raw) {
        // split leaves an empty entry after the final newline, which is dropped here along with
        // the notes.
        if (!l.isEmpty() && !l.startsWith('#'))
            lines << QString::fromLocal8Bit(l);
    }
    return lines;
}

QStringList PhoneSim::journal() const {
    QStringList lines;
    for (const QString& line : fullJournal()) {
        // The blank at the end of each prefix makes the whole command word match, not just its
        // beginning.
        if (!line.startsWith(QLatin1String("getvar ")) &&
            !line.startsWith(QLatin1String("download ")))
            lines << line;
    }
    return lines;
}

QByteArray PhoneSim::stored(const QString& partition) const {
    QFile file(m_store.filePath(partition + QStringLiteral(".img")));
    // An empty result can mean an empty image or none at all; hasStored tells whether the file
    // exists.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool PhoneSim::hasStored(const QString& partition) const {
    return QFile::exists(m_store.filePath(partition + QStringLiteral(".img")));
}

qint64 PhoneSim::processId() const {
    return m_process.processId();
}

bool PhoneSim::stop() {
    // A process that has already ended is judged by its recorded exit, so a repeated stop gives
    // the same answer.
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    m_process.terminate();
    if (!m_process.waitForFinished(TimeoutScale::ms(5000)))
        return false;
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}
