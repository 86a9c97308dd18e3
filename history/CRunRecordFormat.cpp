#include "history/CRunRecordFormat.h"

#include <QStringList>

namespace {

QString ProgramText(const RunRecord& record) {
    return record.version.isEmpty() ? record.program
                                    : record.program + QLatin1Char(' ') + record.version;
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
    QString out = QStringLiteral("serial,started_utc,ended_utc,verdict,failed_partition,"
                                 "total_bytes,folder,host,program,row_seconds,product,reason,"
                                 "set_identity,run_id,slot,ticket,forwarding\r\n");
    for (const RunRecord& record : records) {
        const QStringList quoted = {
            TextCell(record.serial),
            CsvField(RunRecord::TimeText(record.started)),
            CsvField(RunRecord::TimeText(record.ended)),
            CsvField(RunRecord::VerdictText(record.verdict)),
            TextCell(record.failedPartition),
            CsvField(QString::number(record.totalBytes)),
            TextCell(record.folder),
            TextCell(record.host),
            TextCell(ProgramText(record)),
            CsvField(record.RowSecondsText()),
            TextCell(record.product),
            TextCell(record.reason),
            TextCell(record.setIdentity),
            TextCell(record.runId),
            TextCell(record.slot),
            TextCell(record.ticket),
            CsvField(record.waiting ? QStringLiteral("pending") : QString())};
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
                   .arg(OneLine(record.folder), OneLine(record.host), OneLine(ProgramText(record)),
                        record.waiting ? QStringLiteral("  not yet forwarded") : QString());
    }
    return out.toUtf8();
}
