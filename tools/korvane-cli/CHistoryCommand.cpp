#include "tools/korvane-cli/CHistoryCommand.h"

#include "history/CHistoryStore.h"
#include "history/CRunRecordFormat.h"
#include "history/HistoryTarget.h"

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
    {
        CHistoryStore store(target);
        error = store.List(QString::fromLocal8Bit(m_serial), records);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const QByteArray text =
        m_csv ? CRunRecordFormat::Csv(records) : CRunRecordFormat::Text(records);
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
