#include "tests/support/SuperEmptyImage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 GEOMETRY_MAGIC = 0x616c4467;
constexpr quint32 HEADER_MAGIC = 0x414C5030;
constexpr int GEOMETRY_SIZE = 4096;
constexpr quint32 METADATA_MAX_SIZE = 65536;
constexpr quint32 ALIGNMENT = 1 << 20;

void append16(QByteArray& out, quint16 v) {
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void append32(QByteArray& out, quint32 v) {
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

void append64(QByteArray& out, quint64 v) {
    const quint64 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}

// A name field of 36 bytes, padded with zeros.
void appendName(QByteArray& out, const QString& name) {
    out.append(name.toLatin1().left(36).leftJustified(36, '\0'));
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

void appendDescriptor(QByteArray& out, quint32& offset, const QByteArray& table, int entrySize) {
    append32(out, offset);
    append32(out, quint32(table.size() / entrySize));
    append32(out, quint32(entrySize));
    offset += quint32(table.size());
}

} // namespace

namespace SuperEmptyImage {

QByteArray bytes(quint64 superSize, const QStringList& partitions, int metadataSlots) {
    // The geometry: its checksum is taken with the checksum field zero.
    QByteArray geometry;
    append32(geometry, GEOMETRY_MAGIC);
    append32(geometry, 52); // the struct's size
    geometry.append(32, '\0');
    append32(geometry, METADATA_MAX_SIZE);
    append32(geometry, quint32(metadataSlots));
    append32(geometry, 4096); // logical block size
    geometry.replace(8, 32, sha256(geometry));
    geometry = geometry.leftJustified(GEOMETRY_SIZE, '\0');

    // The tables: partitions without extents in the one default group, and super itself.
    QByteArray partitionTable;
    for (const QString& name : partitions) {
        appendName(partitionTable, name);
        append32(partitionTable, 0); // attributes
        append32(partitionTable, 0); // first extent
        append32(partitionTable, 0); // extents
        append32(partitionTable, 0); // group
    }
    const QByteArray extentTable;
    QByteArray groupTable;
    appendName(groupTable, QStringLiteral("default"));
    append32(groupTable, 0); // flags
    append64(groupTable, 0); // no maximum size
    // The first usable sector follows the reserved bytes, both geometries and every metadata
    // copy with its backup, aligned.
    const quint64 used = 4096 + 2ull * GEOMETRY_SIZE + 2ull * METADATA_MAX_SIZE * metadataSlots;
    const quint64 firstSector = (used + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT / 512;
    QByteArray deviceTable;
    append64(deviceTable, firstSector);
    append32(deviceTable, ALIGNMENT);
    append32(deviceTable, 0); // alignment offset
    append64(deviceTable, superSize);
    appendName(deviceTable, QStringLiteral("super"));
    append32(deviceTable, 0); // flags
    const QByteArray tables = partitionTable + extentTable + groupTable + deviceTable;

    QByteArray header;
    append32(header, HEADER_MAGIC);
    append16(header, 10); // major version
    append16(header, 0);  // minor version
    append32(header, 128);
    header.append(32, '\0');
    append32(header, quint32(tables.size()));
    header.append(sha256(tables));
    quint32 offset = 0;
    appendDescriptor(header, offset, partitionTable, 52);
    appendDescriptor(header, offset, extentTable, 24);
    appendDescriptor(header, offset, groupTable, 48);
    appendDescriptor(header, offset, deviceTable, 64);
    header.replace(12, 32, sha256(header));
    return geometry + header + tables;
}

bool write(const QString& path, quint64 superSize, const QStringList& partitions,
           int metadataSlots) {
    const QByteArray data = bytes(superSize, partitions, metadataSlots);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace SuperEmptyImage
