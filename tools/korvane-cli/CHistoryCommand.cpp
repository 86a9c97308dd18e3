/*
 * Prints the stored run records to standard output as CSV or text, and reports a failure on
 * standard error with exit code 1. List() can return an error together with records, so the
 * outcome is decided from both.
 */
#include "tools/korvane-cli/CHistoryCommand.h"

#include "history/CRunHistory.h"
#include "history/CRunRecordFormat.h"

#include <cstdio>
#include <utility>

CHistoryCommand::CHistoryCommand(bool csv, QByteArray serial)
    : m_csv(csv), m_serial(std::move(serial)) {}

int CHistoryCommand::Run() const {
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::FromConfig(target, error)) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::vector<RunRecord> records;
    error = CRunHistory(target, HistoryTarget::DefaultLocalFile())
                .List(QString::fromLocal8Bit(m_serial), records);
    // What the bench itself holds is printed even when the shop's database cannot be read.
    const QByteArray text =
        m_csv ? CRunRecordFormat::Csv(records) : CRunRecordFormat::Text(records);
    // With nothing to show, standard output stays empty.
    if (!error.isEmpty() && records.empty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
    // The records are already out, but the code is still 1, so that a script does not take a
    // partial list for the whole history.
    if (!error.isEmpty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
