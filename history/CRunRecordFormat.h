#pragma once

#include "history/RunRecord.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The run history as text for people and for spreadsheets.
class CRunRecordFormat {
  public:
    // RFC 4180 CSV (CRLF line ends, fields quoted where they must be) with a header row: the
    // record's columns (RecordColumn) by their names, the first schema's ten first, in the order
    // its readers know (serial,started_utc,ended_utc,verdict,failed_partition,total_bytes,
    // folder,host,program,row_seconds), then forwarding, "pending" for a record that waits on
    // the bench for the shop's database. program is the program's name and version. Text from
    // outside goes through TextCell.
    static QByteArray Csv(const std::vector<RunRecord>& records);
    // One line per record: start, serial (and ticket), verdict (and failed partition), bytes,
    // seconds, folder, and "not yet forwarded" for a record that waits for the shop's database.
    static QByteArray Text(const std::vector<RunRecord>& records);
    // A text cell: one that a spreadsheet would run as a formula (it begins with =, +, -, @, a
    // tab or CR) gets a leading ', then it is quoted as CsvField does.
    static QString TextCell(const QString& field);
    // One CSV field, quoted when it holds a comma, a quote, CR or LF.
    static QString CsvField(const QString& field);
};
