/*
 * Prints the stored run records to standard output, as CSV or as text, filtered by the serial it
 * was given. A failure to find the target or to list the records puts one line on standard error
 * and returns 1, before anything reaches standard output.
 */
#include "tools/korvane-cli/HistoryCommand.h"

#include "history/CHistoryStore.h"
#include "history/HistoryTarget.h"
#include "history/RunRecordFormat.h"

#include <cstdio>
#include <utility>

HistoryCommand::HistoryCommand(bool csv, QByteArray serial)
    : m_csv(csv), m_serial(std::move(serial)) {}

int HistoryCommand::Run() const {
    HistoryTarget target;
    QString error;
    if (!HistoryTarget::FromConfig(target, error)) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    std::vector<RunRecord> records;
    {
        // The inner scope destroys the store before any output; records and error outlive it.
        CHistoryStore store(target);
        error = store.List(QString::fromLocal8Bit(m_serial), records);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const QByteArray text = m_csv ? RunRecordFormat::Csv(records) : RunRecordFormat::Text(records);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
