/*
 * Joins fixed wording with the caller's bytes, undecoded, into two messages; listed names are
 * separated by spaces.
 */
#include "OperatorTexts.h"

QByteArray OperatorTexts::Ambiguous(const char* partition, const QByteArrayList& names) {
    return QByteArray(partition) + " File name is ambiguous: " + names.join(' ');
}

QByteArray OperatorTexts::CannotStart(const QByteArray& path, const QByteArray& reason) {
    return "Cannot start " + path + ": " + reason;
}
