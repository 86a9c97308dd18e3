#pragma once

#include "engine/run/ImageEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

// What one run did to one phone, as the run history keeps it.
struct RunRecord {
    // Refused: the image set was refused before the first write; the phone was not touched.
    enum class Verdict { Pass, Fail, Stopped, Refused };

    QString serial;    // the serial, or the usb: path the phone was pinned by
    QDateTime started; // UTC
    QDateTime ended;   // UTC
    QString folder;    // the image folder as text; bytes that are not UTF-8 read as U+FFFD
    qint64 totalBytes = 0;
    Verdict verdict = Verdict::Stopped;
    QString failedPartition; // empty unless the verdict is FAIL
    // Per row of the image table, in its order; 0 for a row never reached. A record read back
    // keeps the count it was written with, also that of a program whose table had other rows.
    std::vector<double> rowSeconds = std::vector<double>(IMAGE_COUNT);
    QString host;
    QString program;
    QString version;
    // Since schema 2; empty where the run did not know them (records of older programs too).
    QString product;     // the phone's own answer to getvar product, never a guess
    QString reason;      // why a FAIL or REFUSED run ended, one line (see ReasonText)
    QString setIdentity; // the SHA-256 of the image set's SHA256SUMS where it has one
    QString runId;       // unique per run, so a record forwarded twice is stored once
    QString slot;        // the station's slot label
    QString ticket;      // the repair ticket or IMEI the operator gave the run
    // Since schema 3: the key ID (as minisign shows it) whose signature of SHA256SUMS the run
    // verified; empty for a set that is not signed.
    QString signerKey;
    // Not a column: the record waits in the bench's local file for the shop's database.
    bool waiting = false;

    // "PASS", "FAIL", "STOPPED" or "REFUSED".
    static QString VerdictText(Verdict verdict);
    // False for any other text.
    static bool VerdictFromText(const QString& text, Verdict& verdict);
    // The program's name, and its version after a blank where the record has one.
    QString ProgramText() const;
    // The folder's bytes as text: valid UTF-8 unchanged, every invalid sequence as U+FFFD.
    static QString FolderText(const QByteArray& folder);
    // The row times (seconds, up to millisecond precision) joined by blanks.
    QString RowSecondsText() const;
    // Reads RowSecondsText's form back, as many numbers as it holds (none for an empty text);
    // false, and the row times unchanged, when a word is not a number.
    bool SetRowSecondsFromText(const QString& text);
    // ISO 8601 in UTC with milliseconds, e.g. 2026-12-18T13:57:00.123Z.
    static QString TimeText(const QDateTime& time);
    // A reason as the record keeps it: one line, control characters as U+FFFD, at most
    // REASON_LIMIT characters.
    static QString ReasonText(const QString& text);
    static constexpr int REASON_LIMIT = 500;
    // A new run id (a random UUID without braces).
    static QString NewRunId();
    // This computer's host name.
    static QString ThisHost();
    // The version of this build of Korvane.
    static QString ThisVersion();
};
