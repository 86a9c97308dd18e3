#pragma once

#include "history/RunRecord.h"

#include <QString>
#include <QVariant>

#include <vector>

// One column of the run history's tables: its SQL type, the schema that brought it, how a
// RunRecord's field is stored in it and read back, and its CSV cell. The list (All) is the one
// place a column is named: the tables' creation and upgrade, the insert, the reading by name
// and the CSV all follow it, in SQLite and PostgreSQL alike.
struct RecordColumn {
    // A CSV cell of the program's own text (a time, a number, a verdict) goes as it is; text
    // from a phone, an operator or a file goes through CRunRecordFormat::TextCell.
    enum class Cell { Own, Outside, None };

    const char* name;    // in the tables, and the CSV's header
    const char* sqlType; // as CREATE TABLE and ALTER TABLE ... ADD COLUMN take it
    int since;           // the schema version that brought it
    Cell cell;
    QVariant (*value)(const RunRecord&);       // what is stored
    void (*read)(RunRecord&, const QVariant&); // the field from what was stored
    // The CSV cell where it is not value's text; null: value's text.
    QString (*cellText)(const RunRecord&) = nullptr;
    // The run's identity: unique in each table, so a record added twice is stored once.
    bool key = false;
    // The schema version that brought an index on it, for the reads that choose by it; 0: none.
    int indexedSince = 0;

    // Every column, in the tables' order. A new column is appended with the next schema
    // version as its since: older tables gain it when opened, their rows holding its default.
    static const std::vector<RecordColumn>& All();
    // The key column.
    static const RecordColumn& Key();
};
