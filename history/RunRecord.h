#pragma once

#include "engine/run/ImageEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>

// What one pinned run did to one phone, as the run history keeps it.
struct RunRecord {
    enum class Verdict { Pass, Fail, Stopped };

    QString serial;    // the serial, or the usb: path the phone was pinned by
    QDateTime started; // UTC
    QDateTime ended;   // UTC
    QString folder;    // the image folder as text; bytes that are not UTF-8 read as U+FFFD
    qint64 totalBytes = 0;
    Verdict verdict = Verdict::Stopped;
    QString failedPartition;                      // empty unless the verdict is FAIL
    std::array<double, IMAGE_COUNT> rowSeconds{}; // per table row; 0 for a row never reached
    QString host;
    QString program;
    QString version;

    // "PASS", "FAIL" or "STOPPED".
    static QString VerdictText(Verdict verdict);
    // False for any other text.
    static bool VerdictFromText(const QString& text, Verdict& verdict);
    // The folder's bytes as text: valid UTF-8 unchanged, every invalid sequence as U+FFFD.
    static QString FolderText(const QByteArray& folder);
    // Thirteen numbers (seconds, up to millisecond precision) joined by blanks.
    QString RowSecondsText() const;
    // Reads RowSecondsText's form back; false unless it holds exactly thirteen numbers.
    bool SetRowSecondsFromText(const QString& text);
    // ISO 8601 in UTC with milliseconds, e.g. 2026-12-18T13:57:00.123Z.
    static QString TimeText(const QDateTime& time);
    // This computer's host name.
    static QString ThisHost();
    // The version of this build of Korvane.
    static QString ThisVersion();
};
