#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// super_empty.img as a build of a phone with dynamic partitions ships it: the layout of super
// (its size, the logical partitions it holds, all empty) in the logical partition metadata
// format, version 10.0, which the client reads for `wipe-super` and turns into an image of
// super's whole size.
namespace SuperEmptyImage {
// The file's bytes: super of superSize bytes (a multiple of 4096) holding the named partitions
// (such as system_a, system_b), with metadataSlots copies of the metadata (2 on an A/B phone).
QByteArray bytes(quint64 superSize, const QStringList& partitions, int metadataSlots = 2);
// Writes bytes(...) to path; true on success.
bool write(const QString& path, quint64 superSize, const QStringList& partitions,
           int metadataSlots = 2);
} // namespace SuperEmptyImage
