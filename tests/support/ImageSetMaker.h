#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Image sets for tests: the thirteen files of the image table with deterministic content that
// differs from row to row, so that a partition written from the wrong file shows.
namespace ImageSetMaker {
// Deterministic content for row `row` of the image table, `size` bytes.
QByteArray content(int row, qint64 size);

// Default size of row `row`: a few KiB, a multiple of 4096, differing between neighbours.
qint64 defaultSize(int row);

// Writes `size` bytes of content(row, size) to path, in pieces, so that large images need
// little memory. True on success.
bool writeImage(const QString& path, int row, qint64 size);

// Writes all thirteen images of the table (engine/ImageEntry.h) into dir; sizes[row] bytes
// each (default: defaultSize(row)). A negative size leaves that file out, to make an
// incomplete set. sizes must be empty or hold IMAGE_COUNT entries. True on success.
bool write(const QString& dir, const QVector<qint64>& sizes = {});

// SHA256SUMS as sha256sum writes it ("HEX  NAME" lines) for the thirteen images in dir, under
// the table's names.
QByteArray sumsOf(const QString& dir);
} // namespace ImageSetMaker
