#pragma once

#include "engine/run/RunStartResult.h"
#include "engine/run/StopSignal.h"
#include "engine/tool/CFastbootRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class PhoneSim;

// A worker's run through the real fastboot client into phonesim, and what reached the phone as
// its journal tells it.

// The real client (bin/cmd/fastboot), ended by stop when it is raised, pinned to serial when one
// is given.
CFastbootRunner RealRunner(std::shared_ptr<const StopSignal> stop = nullptr,
                           const QByteArray& serial = QByteArray());
// The run start's answer for a folder holding a set; the suite ends, naming the folder, when it
// is not ready, since every case after would fail for the same reason.
RunStartResult PlanFor(const QString& folder);
// What the run start answers for a folder holding the set under the table's own names, without
// looking at it: for a scripted runner, whose folder need not exist (or even fit a path).
RunStartResult UncheckedPlanFor(const QByteArray& folder);

// The partitions a journal (PhoneSim::journal) shows written, in the order of their writes.
QStringList Flashed(const QStringList& journal);
QStringList Flashed(const PhoneSim& sim);
// The image table's partitions before row, in flash order: what a run that ended at row wrote.
QStringList PartitionsBefore(int row);
