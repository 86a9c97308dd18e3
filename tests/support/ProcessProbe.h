#pragma once

#include <QByteArray>
#include <QStringList>

// Looks at this machine's processes through /proc, so that a test can see that no tool, no
// child and no descriptor is left behind.
namespace ProcessProbe {

// Descriptors this process has open.
int OpenDescriptors();
// Children of parentPid (zombies included when countZombies), optionally only those whose
// program name (as /proc/PID/stat gives it) is name, and whose command line mentions mentioning
// (a write's tool names its image; a listing of the phones that runs beside it does not).
int Children(qint64 parentPid, const QByteArray& name = QByteArray(), bool countZombies = true,
             const QString& mentioning = QString());
// pid of a live (not zombie) child of parentPid running name (whose command line mentions
// mentioning, when given), or 0.
qint64 LiveChild(qint64 parentPid, const QByteArray& name, const QString& mentioning = QString());
// True while pid exists and is not a zombie.
bool Alive(qint64 pid);
// Command lines (NULs as blanks) of the processes whose command line mentions needle, whoever
// their parent: a tool started for a test is really gone only when this is empty.
QStringList Mentioning(const QString& needle);

} // namespace ProcessProbe
