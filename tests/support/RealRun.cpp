/*
 * Supplies both ends of a flashing test: the runner and the plan it starts from, and the partition
 * lists to compare afterwards. Flashed takes names out of a journal and PartitionsBefore takes
 * them out of the image table, both as plain lists in order, so the two can be compared directly.
 */
#include "tests/support/RealRun.h"

#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TestPaths.h"

#include <QFile>

CFastbootRunner RealRunner(std::shared_ptr<const StopSignal> stop, const QByteArray& serial) {
    return CFastbootRunner(TestPaths::binDir() + QStringLiteral("/cmd"), std::move(stop), serial);
}

RunStartResult PlanFor(const QString& folder) {
    const RunStartResult plan = CRunStart().Check(QFile::encodeName(folder));
    if (!plan.IsReady())
        qFatal("the image set in %s is not ready: %s", qPrintable(folder),
               plan.Message().constData());
    return plan;
}

RunStartResult UncheckedPlanFor(const QByteArray& folder) {
    RunStartResult plan;
    plan.kind = RunStartResult::Kind::Ready;
    plan.folder = folder;
    // The plan's files and the image table share their row numbers.
    for (int row = 0; row < IMAGE_COUNT; ++row)
        plan.files[row] = g_imageTable[row].pszFile;
    return plan;
}

QStringList Flashed(const QStringList& journal) {
    QStringList partitions;
    // The space in the prefix keeps out words such as "flashing"; of "flash boot more", section 1
    // is "boot".
    for (const QString& line : journal)
        if (line.startsWith(QStringLiteral("flash ")))
            partitions << line.section(QLatin1Char(' '), 1, 1);
    return partitions;
}

QStringList Flashed(const PhoneSim& sim) {
    return Flashed(sim.journal());
}

// The row itself is left out: 0 gives an empty list, 2 gives the partitions of rows 0 and 1.
QStringList PartitionsBefore(int row) {
    QStringList partitions;
    for (int i = 0; i < row; ++i)
        partitions << QLatin1String(g_imageTable[i].pszPartition);
    return partitions;
}
