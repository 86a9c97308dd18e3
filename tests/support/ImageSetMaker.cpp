/*
 * Generates repeatable files for the rows of g_imageTable and the checksum list that goes with
 * them. A word follows from row and position alone, so writeImage can build a file piece by piece
 * and still match what content returns in one buffer. write walks the table and hands each row to
 * writeImage, while sumsOf hashes the files as they are on disk.
 */
#include "tests/support/ImageSetMaker.h"

#include "engine/run/ImageEntry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstring>

namespace {

// splitmix64: every 8-byte word depends only on the row and its position, so content can be
// made in pieces and any piece can be checked alone.
quint64 word(int row, quint64 index) {
    // With row + 1, row 0 at index 0 does not start from z = 0, which the mixing below would leave
    // at 0.
    quint64 z = (quint64(row + 1) << 48) + index + 0x9E3779B97F4A7C15ull * quint64(row + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Fills out with the bytes [offset, offset + out.size()) of row's content; offset % 8 == 0.
void fill(int row, qint64 offset, QByteArray& out) {
    char* p = out.data();
    const qint64 n = out.size();
    quint64 index = quint64(offset) / 8;
    qint64 i = 0;
    for (; i + 8 <= n; i += 8, ++index) {
        const quint64 w = word(row, index);
        std::memcpy(p + i, &w, 8);
    }
    // A tail shorter than 8 bytes takes the first bytes of the next word: 20 bytes are two whole
    // words and 4 bytes of a third.
    if (i < n) {
        const quint64 w = word(row, index);
        std::memcpy(p + i, &w, size_t(n - i));
    }
}

} // namespace

namespace ImageSetMaker {

QByteArray content(int row, qint64 size) {
    QByteArray out(size > 0 ? size : 0, Qt::Uninitialized);
    fill(row, 0, out);
    return out;
}

qint64 defaultSize(int row) {
    // Rows 0 to 3 give 4096, 8192, 12288 and 16384 bytes; row 4 is back at 4096.
    return 4096 * (1 + row % 4);
}

bool writeImage(const QString& path, int row, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // 4 MiB is a multiple of 8, as fill needs of the offsets it gets.
    constexpr qint64 piece = 4 << 20;
    QByteArray buffer;
    for (qint64 offset = 0; offset < size; offset += piece) {
        buffer.resize(qMin(piece, size - offset));
        fill(row, offset, buffer);
        if (file.write(buffer) != buffer.size())
            return false;
    }
    return file.flush();
}

bool write(const QString& dir, const QVector<qint64>& sizes) {
    if (!sizes.isEmpty() && sizes.size() != IMAGE_COUNT)
        return false;
    if (!QDir().mkpath(dir))
        return false;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const qint64 size = sizes.isEmpty() ? defaultSize(row) : sizes[row];
        const QString path = QDir(dir).filePath(QString::fromLatin1(g_imageTable[row].pszFile));
        // Removing also clears a file that an earlier write left in the same folder.
        if (size < 0) {
            QFile::remove(path);
            continue;
        }
        if (!writeImage(path, row, size))
            return false;
    }
    return true;
}

QByteArray sumsOf(const QString& dir) {
    QByteArray text;
    for (const ImageEntry& row : g_imageTable) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(row.pszFile)));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // A file that cannot be opened still gets its line, with the hash of no bytes.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
        text += hash.result().toHex() + "  " + row.pszFile + '\n';
    }
    return text;
}

} // namespace ImageSetMaker
