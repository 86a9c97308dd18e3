#include "history/CRunHistory.h"

#include "history/CHistoryStore.h"

#include <utility>

CRunHistory::CRunHistory(HistoryTarget target, HistoryTarget fallback, QString configError)
    : m_target(std::move(target)), m_fallback(std::move(fallback)),
      m_configError(std::move(configError)), m_told(std::make_shared<std::atomic<bool>>(false)) {}

CRunHistory CRunHistory::FromConfig() {
    HistoryTarget target;
    QString error;
    const HistoryTarget local = HistoryTarget::DefaultLocalFile();
    if (!HistoryTarget::FromConfig(target, error))
        return CRunHistory(local, local, error);
    return CRunHistory(target, local);
}

CRunHistory::Outcome CRunHistory::Told(Outcome outcome) {
    if (!outcome.notice.isEmpty())
        outcome.firstNotice = !m_told->exchange(true);
    return outcome;
}

CRunHistory::Outcome CRunHistory::Record(const RunRecord& record) {
    return Record(std::vector<RunRecord>{record});
}

namespace {

// Adds records from the first one not yet written; answers the first error, with written
// telling how many got in.
QString AddAll(CHistoryStore& store, const std::vector<RunRecord>& records, std::size_t& written) {
    for (; written < records.size(); ++written) {
        const QString error = store.Add(records[written]);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

} // namespace

CRunHistory::Outcome CRunHistory::Record(const std::vector<RunRecord>& records) {
    const QString what = records.size() == 1 ? QStringLiteral("the run record was")
                                             : QStringLiteral("the run records were");
    Outcome outcome;
    std::size_t written = 0;
    QString error;
    {
        CHistoryStore store(m_target);
        error = AddAll(store, records, written);
    }
    if (error.isEmpty()) {
        outcome.kept = true;
        outcome.keptIn = m_target.Describe();
        if (!m_configError.isEmpty())
            outcome.notice =
                QStringLiteral("%1; %2 kept in %3").arg(m_configError, what, outcome.keptIn);
        return Told(outcome);
    }
    if (m_target.StoreKind() == HistoryTarget::Kind::PostgreSQL) {
        // The shop's database is away: the bench keeps the records locally rather than lose them.
        std::size_t local = written;
        QString localError;
        {
            CHistoryStore store(m_fallback);
            localError = AddAll(store, records, local);
        }
        if (localError.isEmpty()) {
            outcome.kept = true;
            outcome.keptIn = m_fallback.Describe();
            outcome.notice = QStringLiteral("%1; %2 kept in %3").arg(error, what, outcome.keptIn);
            return Told(outcome);
        }
        outcome.notice = QStringLiteral("%1; %2; %3 not kept").arg(error, localError, what);
        return Told(outcome);
    }
    outcome.notice = QStringLiteral("%1; %2 not kept").arg(error, what);
    return Told(outcome);
}
