/*
 * Reads a process's memory, thread, descriptor and child counts out of /proc, and waits for the
 * current process to settle. Take makes one pass and fills a fresh sample. Quiet calls Take
 * repeatedly with the event loop running in between, and compares neighbouring samples with an
 * operator== that leaves memory out. No state is kept between calls.
 */
#include "tests/support/ProcessSample.h"

#include "tests/support/ProcessProbe.h"
#include "tests/support/TimeoutScale.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

namespace {

// For " 1234 kB" the trim drops the padding and the first piece is 1234; text that is not a number
// gives 0.
long KiB(const QByteArray& rest) {
    return rest.trimmed().split(' ').first().toLong();
}

} // namespace

ProcessSample ProcessSample::Take(qint64 pid) {
    const bool self = pid == 0;
    const QString proc = self ? QStringLiteral("/proc/self") : QStringLiteral("/proc/%1").arg(pid);
    ProcessSample s;
    QFile status(proc + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            s.rssKiB = KiB(line.mid(6));
        else if (line.startsWith("VmHWM:"))
            s.peakRssKiB = KiB(line.mid(6));
        else if (line.startsWith("Threads:"))
            s.threads = line.mid(8).trimmed().toInt();
    }
    const QDir tasks(proc + QStringLiteral("/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The kernel keeps 15 characters of a thread's name, just the length of "Thread (pooled)";
        // startsWith passes over the newline after it. A thread that ended since the listing fails
        // to open and is not counted.
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)"))
            ++s.pooled;
    }
    // QDir::System is needed because the links of sockets and pipes lead to no real path, and QDir
    // leaves such links out without it.
    s.descriptors = self
                        ? ProcessProbe::OpenDescriptors()
                        : int(QDir(proc + QStringLiteral("/fd"))
                                  .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                  .size());
    s.children = ProcessProbe::Children(self ? getpid() : pid);
    return s;
}

ProcessSample ProcessSample::Quiet(int limitMs) {
    ProcessSample last = Take();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < TimeoutScale::ms(limitMs)) {
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 50) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // What deleteLater left, as QTest::qWait does: an ended thread's objects go.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const ProcessSample now = Take();
        // Idle pool threads linger until they expire, so two equal samples alone could still
        // include them.
        if (now.pooled == 0 && now == last)
            return now;
        last = now;
    }
    return last;
}
