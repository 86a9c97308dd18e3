/*
 * Runs the program's own executable a second time and follows it through the lines it prints. On
 * the parent's side, waitForLine looks through m_lines first, then has readLine take the next line
 * from the pipe; lines it passes over are dropped, so markers must be asked for in the order the
 * child prints them. waitForEnd fills m_lines, so result still works after the end. The child's
 * side is runsAsChild, say and sayResult.
 */
#include "tests/support/BenchChild.h"

#include <QCoreApplication>

#include <cstdio>

BenchChild::BenchChild(const QString& mode, const QStringList& args, const QString& workDir,
                       const QProcessEnvironment& env) {
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    all.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so env wins over both the inherited variables and the offscreen platform.
    all.insert(env);
    m_process.setProcessEnvironment(all);
    m_process.setWorkingDirectory(workDir);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_clock.start();
    m_process.start(QCoreApplication::applicationFilePath(),
                    QStringList{QStringLiteral("--child"), mode} + args);
}

BenchChild::~BenchChild() {
    // Also false at once for a child that has already ended; the kill then has nothing to act on.
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool BenchChild::readLine(int limitMs, QByteArray* line) {
    QElapsedTimer waited;
    waited.start();
    while (!m_process.canReadLine()) {
        if (m_process.state() == QProcess::NotRunning) {
            // A last line without its line end still counts.
            const QByteArray rest = m_process.readAll();
            if (rest.isEmpty())
                return false;
            *line = rest.trimmed();
            return true;
        }
        // Tested after the buffer, so a limit of 0 still yields a line already buffered.
        if (waited.elapsed() >= limitMs)
            return false;
        m_process.waitForReadyRead(100);
    }
    *line = m_process.readLine().trimmed();
    return true;
}

qint64 BenchChild::waitForLine(const QByteArray& marker, QByteArray* rest, int limitMs) {
    const qint64 until = m_clock.elapsed() + limitMs;
    for (;;) {
        while (!m_lines.isEmpty()) {
            const QByteArray line = m_lines.takeFirst();
            if (line.startsWith(marker)) {
                if (rest)
                    *rest = line.mid(marker.size()).trimmed();
                return m_clock.elapsed();
            }
        }
        QByteArray line;
        if (!readLine(int(qMax<qint64>(0, until - m_clock.elapsed())), &line))
            return -1;
        m_lines.append(line);
    }
}

QList<double> BenchChild::result(int count, int limitMs) {
    QByteArray rest;
    if (waitForLine("RESULT", &rest, limitMs) < 0)
        return {};
    QList<double> figures;
    for (const QByteArray& word : rest.split(' '))
        if (!word.isEmpty())
            figures << word.toDouble();
    // With count 3, "RESULT 1.000 2.500" gives an empty list, not two figures.
    return figures.size() == count ? figures : QList<double>();
}

bool BenchChild::waitForEnd(int limitMs) {
    // What it still prints is kept for the lines asked for afterwards.
    const qint64 until = m_clock.elapsed() + limitMs;
    while (m_process.state() != QProcess::NotRunning && m_clock.elapsed() < until) {
        m_process.waitForFinished(int(qMin<qint64>(100, until - m_clock.elapsed())));
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
    }
    // Takes the lines that came with the end; a last one without its line end stays in m_process
    // for readLine.
    while (m_process.canReadLine())
        m_lines.append(m_process.readLine().trimmed());
    return m_process.state() == QProcess::NotRunning;
}

bool BenchChild::runsAsChild(const QStringList& arguments, QString* mode, QStringList* args) {
    if (arguments.size() < 3 || arguments[1] != QLatin1String("--child"))
        return false;
    *mode = arguments[2];
    *args = arguments.mid(3);
    return true;
}

void BenchChild::say(const char* marker) {
    std::printf("%s\n", marker);
    // Standard output to a pipe is buffered in blocks, so without the flush the parent would see a
    // marker late and time it wrong.
    std::fflush(stdout);
}

void BenchChild::sayResult(std::initializer_list<double> figures) {
    QByteArray line = "RESULT";
    for (double figure : figures)
        line += ' ' + QByteArray::number(figure, 'f', 3);
    say(line.constData());
}
