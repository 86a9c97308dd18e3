#pragma once

#include "history/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The run history as text for people and for spreadsheets.
class RunRecordFormat {
  public:
    // RFC 4180 CSV (CRLF line ends, fields quoted where they must be) with the header row
    // serial,started_utc,ended_utc,verdict,failed_partition,total_bytes,folder,host,program,
    // row_seconds; program is the program's name and version; row_seconds thirteen numbers.
    static QByteArray Csv(const std::vector<RunRecord>& records);
    // One line per record: start, serial, verdict (and failed partition), bytes, seconds, folder.
    static QByteArray Text(const std::vector<RunRecord>& records);
    // One CSV field, quoted when it holds a comma, a quote, CR or LF.
    static QString CsvField(const QString& field);
};
