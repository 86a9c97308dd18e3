#include "history/CRunRecordFormat.h"

#include "history/RecordColumn.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

// The CSV's columns in its order: the first schema's CSV put these first, in this order, and
// its readers rely on it; every later column follows in the tables' order.
std::vector<const RecordColumn*> CsvColumns() {
    static const char* const FIRST[] = {"serial",           "started_utc", "ended_utc", "verdict",
                                        "failed_partition", "total_bytes", "folder",    "host",
                                        "program",          "row_seconds"};
    const std::vector<RecordColumn>& all = RecordColumn::All();
    auto first = [](const RecordColumn& column) {
        return std::any_of(std::begin(FIRST), std::end(FIRST),
                           [&](const char* name) { return std::strcmp(name, column.name) == 0; });
    };
    std::vector<const RecordColumn*> columns;
    for (const char* name : FIRST) {
        for (const RecordColumn& column : all) {
            if (std::strcmp(name, column.name) == 0)
                columns.push_back(&column);
        }
    }
    for (const RecordColumn& column : all) {
        if (column.cell != RecordColumn::Cell::None && !first(column))
            columns.push_back(&column);
    }
    return columns;
}

// Control characters of a serial or folder would break the one-line-per-record layout.
QString OneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace

QString CRunRecordFormat::TextCell(const QString& field) {
    // A spreadsheet runs a cell that begins with one of these as a formula; a serial is the
    // phone's own choice and a reason the phone's own words.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!field.isEmpty() && formulaStarts.contains(field.front()))
        return CsvField(QLatin1Char('\'') + field);
    return CsvField(field);
}

QString CRunRecordFormat::CsvField(const QString& field) {
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\r')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray CRunRecordFormat::Csv(const std::vector<RunRecord>& records) {
    static const std::vector<const RecordColumn*> columns = CsvColumns();
    QStringList header;
    for (const RecordColumn* column : columns)
        header << QLatin1String(column->name);
    // Not a column: whether the record still waits on the bench for the shop's database.
    header << QStringLiteral("forwarding");
    QString out = header.join(QLatin1Char(',')) + QLatin1String("\r\n");
    for (const RunRecord& record : records) {
        QStringList quoted;
        for (const RecordColumn* column : columns) {
            const QString text =
                column->cellText ? column->cellText(record) : column->value(record).toString();
            quoted << (column->cell == RecordColumn::Cell::Outside ? TextCell(text)
                                                                   : CsvField(text));
        }
        quoted << CsvField(record.waiting ? QStringLiteral("pending") : QString());
        out += quoted.join(QLatin1Char(',')) + QLatin1String("\r\n");
    }
    return out.toUtf8();
}

QByteArray CRunRecordFormat::Text(const std::vector<RunRecord>& records) {
    QString out;
    for (const RunRecord& record : records) {
        double seconds = 0;
        for (double row : record.rowSeconds)
            seconds += row;
        QString verdict = RunRecord::VerdictText(record.verdict);
        if (!record.failedPartition.isEmpty())
            verdict += QLatin1Char(' ') + OneLine(record.failedPartition);
        // The ticket beside the phone it was given for: the two name the repair together.
        QString phone = OneLine(record.serial);
        if (!record.ticket.isEmpty())
            phone += QStringLiteral("  ticket ") + OneLine(record.ticket);
        out += QStringLiteral("%1  %2  %3  %4 bytes  %5 s  %6  (%7, %8)%9\n")
                   .arg(RunRecord::TimeText(record.started), phone, verdict)
                   .arg(record.totalBytes)
                   .arg(seconds, 0, 'f', 1)
                   .arg(OneLine(record.folder), OneLine(record.host), OneLine(record.ProgramText()),
                        record.waiting ? QStringLiteral("  not yet forwarded") : QString());
    }
    return out.toUtf8();
}
