#include "history/RecordColumn.h"

#include <QDateTime>

#include <algorithm>

namespace {

using Cell = RecordColumn::Cell;

// The first schema's columns hold no default; a column added to a table that has rows needs
// one, and the older rows read as empty there.
const char* const TEXT = "TEXT NOT NULL";
const char* const LATER_TEXT = "TEXT NOT NULL DEFAULT ''";

// A null QString binds as SQL NULL; an empty field is text all the same.
QVariant NotNull(const QString& text) {
    return QVariant(text.isNull() ? QStringLiteral("") : text);
}

template <QString RunRecord::*FIELD>
RecordColumn Text(const char* name, const char* sqlType, int since, Cell cell = Cell::Outside,
                  QString (*cellText)(const RunRecord&) = nullptr) {
    return {name,
            sqlType,
            since,
            cell,
            [](const RunRecord& record) { return NotNull(record.*FIELD); },
            [](RunRecord& record, const QVariant& value) { record.*FIELD = value.toString(); },
            cellText};
}

template <QDateTime RunRecord::*FIELD> RecordColumn Time(const char* name, int indexedSince = 0) {
    return {name,
            TEXT,
            1,
            Cell::Own,
            [](const RunRecord& record) { return QVariant(RunRecord::TimeText(record.*FIELD)); },
            [](RunRecord& record, const QVariant& value) {
                record.*FIELD = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
            },
            nullptr,
            false,
            indexedSince};
}

} // namespace

const std::vector<RecordColumn>& RecordColumn::All() {
    static const std::vector<RecordColumn> columns = {
        Text<&RunRecord::serial>("serial", TEXT, 1),
        // A period's records are chosen by their start: the report, the day's counts.
        Time<&RunRecord::started>("started_utc", 4),
        Time<&RunRecord::ended>("ended_utc"),
        Text<&RunRecord::folder>("folder", TEXT, 1),
        {"total_bytes", "BIGINT NOT NULL", 1, Cell::Own,
         [](const RunRecord& record) { return QVariant(record.totalBytes); },
         [](RunRecord& record, const QVariant& value) { record.totalBytes = value.toLongLong(); }},
        {"verdict", TEXT, 1, Cell::Own,
         [](const RunRecord& record) { return QVariant(RunRecord::VerdictText(record.verdict)); },
         [](RunRecord& record, const QVariant& value) {
             // A verdict this program did not write reads as STOPPED, not as a failure.
             record.verdict = RunRecord::Verdict::Stopped;
             RunRecord::VerdictFromText(value.toString(), record.verdict);
         }},
        Text<&RunRecord::failedPartition>("failed_partition", TEXT, 1),
        {"row_seconds", TEXT, 1, Cell::Own,
         [](const RunRecord& record) { return NotNull(record.RowSecondsText()); },
         [](RunRecord& record, const QVariant& value) {
             // Row times that are not numbers read as none, never as rows that took no time.
             if (!record.SetRowSecondsFromText(value.toString()))
                 record.rowSeconds.clear();
         }},
        Text<&RunRecord::host>("host", TEXT, 1),
        // The CSV's program cell holds the version beside the name.
        Text<&RunRecord::program>("program", TEXT, 1, Cell::Outside,
                                  [](const RunRecord& record) { return record.ProgramText(); }),
        Text<&RunRecord::version>("program_version", TEXT, 1, Cell::None),
        Text<&RunRecord::product>("product", LATER_TEXT, 2),
        Text<&RunRecord::reason>("reason", LATER_TEXT, 2),
        Text<&RunRecord::setIdentity>("set_identity", LATER_TEXT, 2),
        {"run_id", "TEXT", 2, Cell::Outside,
         // No id stores NULL, which the unique index allows many times: records made without
         // one (older rows too) never collide.
         [](const RunRecord& record) {
             return record.runId.isEmpty() ? QVariant() : QVariant(record.runId);
         },
         [](RunRecord& record, const QVariant& value) { record.runId = value.toString(); }, nullptr,
         true},
        Text<&RunRecord::slot>("slot", LATER_TEXT, 2),
        Text<&RunRecord::ticket>("ticket", LATER_TEXT, 2),
        Text<&RunRecord::signerKey>("signer_key", LATER_TEXT, 3),
    };
    return columns;
}

const RecordColumn& RecordColumn::Key() {
    const std::vector<RecordColumn>& columns = All();
    return *std::find_if(columns.begin(), columns.end(),
                         [](const RecordColumn& column) { return column.key; });
}
