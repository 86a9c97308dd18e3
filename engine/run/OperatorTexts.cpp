#include "engine/run/OperatorTexts.h"

#include "engine/run/ImageEntry.h"

QByteArray OperatorTexts::Ambiguous(const char* partition, const QByteArrayList& names) {
    return QByteArray(partition) + " File name is ambiguous: " + names.join(' ');
}

QByteArray OperatorTexts::CannotStart(const QByteArray& path, const QByteArray& reason) {
    return "Cannot start " + path + ": " + reason;
}

QByteArray OperatorTexts::Writing(int row) {
    if (row < 0 || row >= IMAGE_COUNT)
        return QByteArray();
    return "Writing " + QByteArray(g_imageTable[row].pszPartition) + ' ' +
           QByteArray::number(row + 1) + '/' + QByteArray::number(IMAGE_COUNT);
}
