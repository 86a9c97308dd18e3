#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

// What a phone told of itself in one `getvar all`: every NAME:VALUE line it listed, in its
// order. A value type, copied freely between threads.
struct PhoneFacts {
    bool answered = false; // the phone listed its variables (it did not refuse `all`)
    QList<std::pair<QByteArray, QByteArray>> variables;

    // Reads the client's text of `getvar all`: each "(bootloader) NAME:VALUE" line, also in the
    // form with a blank after the colon ("NAME: VALUE"). A name that takes a partition
    // ("partition-size:boot") keeps it. answered is set when at least one line was read.
    static PhoneFacts Parse(const QByteArray& text);

    // Reads the client's text of `getvar NAME`: true with value set for its "NAME: VALUE" line;
    // false with reason set to the phone's own words of a FAIL (or the text's last line).
    static bool ParseAnswer(const QByteArray& text, const QByteArray& name, QByteArray* value,
                            QByteArray* reason);

    // The first value listed for name; has is false when none was.
    QByteArray Value(const QByteArray& name, bool* has = nullptr) const;
    // The size the phone lists for partition (`partition-size:PARTITION`, hexadecimal with or
    // without 0x), -1 when it lists none that reads as a number.
    qint64 PartitionSize(const QByteArray& partition) const;
};
