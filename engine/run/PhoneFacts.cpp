/*
 * Turns the client's `getvar` text into values that can be looked up. Parse gathers a full listing
 * into variables; Value searches that list from the front, and PartitionSize goes through Value
 * with a composed name and reads the result as hexadecimal. ParseAnswer stands apart: it reads the
 * reply to a single query and touches no PhoneFacts object.
 */
#include "engine/run/PhoneFacts.h"

#include <cctype>

namespace {

// Variables whose name carries a partition after a colon: the name runs to the second colon.
bool TakesPartition(const QByteArray& head) {
    return head == "partition-size" || head == "partition-type" || head == "has-slot" ||
           head == "is-logical";
}

} // namespace

PhoneFacts PhoneFacts::Parse(const QByteArray& text) {
    static const QByteArray MARK = "(bootloader) ";
    PhoneFacts facts;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.startsWith(MARK))
            continue;
        const QByteArray body = line.mid(MARK.size());
        qsizetype colon = body.indexOf(':');
        // Covers both a line with no colon (-1) and one with an empty name (0).
        if (colon <= 0)
            continue;
        if (TakesPartition(body.left(colon))) {
            const qsizetype second = body.indexOf(':', colon + 1);
            if (second < 0)
                continue;
            // In "partition-size:boot: 0x4000000" the colon moves from 14 to 19, so the name
            // becomes "partition-size:boot" and the value "0x4000000".
            colon = second;
        }
        QByteArray value = body.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        facts.variables.append({body.left(colon).trimmed(), value.trimmed()});
        facts.answered = true;
    }
    return facts;
}

QByteArray PhoneFacts::Value(const QByteArray& name, bool* has) const {
    for (const auto& variable : variables) {
        if (variable.first == name) {
            if (has)
                *has = true;
            return variable.second;
        }
    }
    if (has)
        *has = false;
    return QByteArray();
}

qint64 PhoneFacts::PartitionSize(const QByteArray& partition) const {
    bool has = false;
    // The joined name must match the form Parse stores, partition included.
    const QByteArray text = Value("partition-size:" + partition, &has);
    if (!has || text.isEmpty())
        return -1;
    // Hexadecimal whether or not "0x" is written, as the client reads it (older bootloaders
    // leave it out), and nothing else: "1000000" is 16 MiB.
    QByteArray digits = text.trimmed();
    if (digits.startsWith("0x") || digits.startsWith("0X"))
        digits.remove(0, 2);
    if (digits.isEmpty())
        return -1;
    // toLongLong alone would take a sign or a second "0x"; this check turns "-10" away first.
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return -1;
    bool ok = false;
    const qint64 size = digits.toLongLong(&ok, 16);
    // A number beyond 63 bits clears ok, so it also ends as -1.
    return ok && size >= 0 ? size : -1;
}

bool PhoneFacts::ParseAnswer(const QByteArray& text, const QByteArray& name, QByteArray* value,
                             QByteArray* reason) {
    // With the colon in the prefix, a query for "slot" cannot match a "slot-count:" line.
    const QByteArray prefix = name + ':';
    QByteArray last;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith(prefix)) {
            if (value)
                *value = line.mid(prefix.size()).trimmed();
            // The first line that decides ends the search, whether value or failure; later lines
            // are not read.
            return true;
        }
        // "getvar:NAME   FAILED (remote: 'TEXT')": the phone's own words.
        static const QByteArray REMOTE = "FAILED (remote: '";
        const qsizetype failed = line.indexOf(REMOTE);
        if (failed >= 0) {
            QByteArray words = line.mid(failed + REMOTE.size());
            if (words.endsWith("')"))
                words.chop(2);
            // A phone that refuses without a word still refused: its line says so.
            if (reason)
                *reason = words.trimmed().isEmpty() ? line.trimmed() : words.trimmed();
            return false;
        }
        // Kept as the fallback reason, should no line decide.
        if (!line.trimmed().isEmpty())
            last = line.trimmed();
    }
    if (reason)
        *reason = last.isEmpty() ? QByteArray("no answer") : last;
    return false;
}
