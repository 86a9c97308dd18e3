/*
 * Answers questions about processes from a fresh look at /proc on each call. Pids lists the
 * numeric folders, ReadStat and CommandLine read one process each, and the exported functions
 * filter on the results. A process may end between these steps, so a failed read gives false or an
 * empty text and the scan goes on.
 */
#include "tests/support/ProcessProbe.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

struct ProcStat {
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray name;
    char state = '?';
};

// The program name stands in parentheses and may itself hold blanks or ')': split after the last
// one.
bool ReadStat(const QString& pid, ProcStat* out) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = file.readAll();
    const int open = line.indexOf('(');
    const int close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    // "42 (my (x) y) S 7 ..." gives the name "my (x) y", the state S and the parent 7.
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest[0].isEmpty())
        return false;
    // out is filled only after the checks, so a false result leaves it untouched.
    out->pid = pid.toLongLong();
    out->name = line.mid(open + 1, close - open - 1);
    out->state = rest[0].at(0);
    out->parent = rest[1].toLongLong();
    return true;
}

// The command line with blanks for its NULs; empty for a process gone meanwhile.
QByteArray CommandLine(const QString& pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text = file.readAll();
    text.replace('\0', ' ');
    return text;
}

bool Mentions(const QString& pid, const QString& needle) {
    // An empty needle matches without a read. With a needle, a zombie does not match, since its
    // command line is empty.
    return needle.isEmpty() || CommandLine(pid).contains(needle.toLocal8Bit());
}

QStringList Pids() {
    QStringList pids;
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (isPid)
            pids << entry;
    }
    return pids;
}

} // namespace

namespace ProcessProbe {

int OpenDescriptors() {
    // System brings in links to sockets and pipes, which lead to no regular file. The descriptor
    // used to read the folder can be counted too, so compare two calls rather than trust one
    // number.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::Dirs)
                   .size());
}

int Children(qint64 parentPid, const QByteArray& name, bool countZombies,
             const QString& mentioning) {
    int count = 0;
    for (const QString& pid : Pids()) {
        ProcStat stat;
        if (!ReadStat(pid, &stat) || stat.parent != parentPid)
            continue;
        if ((countZombies || stat.state != 'Z') && (name.isEmpty() || stat.name == name) &&
            Mentions(pid, mentioning))
            ++count;
    }
    return count;
}

qint64 LiveChild(qint64 parentPid, const QByteArray& name, const QString& mentioning) {
    for (const QString& pid : Pids()) {
        ProcStat stat;
        // Unlike in Children, name is compared even when empty, so it cannot stand for any
        // program.
        if (ReadStat(pid, &stat) && stat.parent == parentPid && stat.state != 'Z' &&
            stat.name == name && Mentions(pid, mentioning))
            return stat.pid;
    }
    return 0;
}

bool Alive(qint64 pid) {
    ProcStat stat;
    // A zombie keeps its /proc entry until its parent waits for it, so finding the entry is not
    // enough.
    return ReadStat(QString::number(pid), &stat) && stat.state != 'Z';
}

QStringList Mentioning(const QString& needle) {
    QStringList found;
    // Blanks stand for the NULs in the text, so a needle may span two arguments, such as "--port
    // 0".
    const QByteArray wanted = needle.toLocal8Bit();
    for (const QString& pid : Pids()) {
        const QByteArray text = CommandLine(pid);
        if (text.contains(wanted) && !text.startsWith("/proc"))
            found << QString::fromLocal8Bit(text);
    }
    return found;
}

} // namespace ProcessProbe
