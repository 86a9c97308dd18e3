#include "history/CRunHistory.h"

#include "history/CHistoryStore.h"

#include <QSet>

#include <algorithm>
#include <utility>

CRunHistory::CRunHistory(HistoryTarget target, HistoryTarget local, QString configError)
    : m_target(std::move(target)), m_local(std::move(local)), m_configError(std::move(configError)),
      m_told(std::make_shared<std::atomic<bool>>(false)) {}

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
QString AddAll(CHistoryStore& store, const std::vector<RunRecord>& records, std::size_t& written,
               CHistoryStore::Table table = CHistoryStore::Table::Runs) {
    for (; written < records.size(); ++written) {
        const QString error = store.Add(records[written], table);
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString WhatText(std::size_t count) {
    return count == 1 ? QStringLiteral("the run record was")
                      : QStringLiteral("the run records were");
}

// "record not kept: File too large (PATH)": the reason first, as the operator reads it.
QString NotKept(const QString& reason, const HistoryTarget& where) {
    return QStringLiteral("record not kept: %1 (%2)").arg(reason, where.Describe());
}

} // namespace

CRunHistory::Outcome CRunHistory::Record(const std::vector<RunRecord>& records) {
    Outcome outcome;
    if (records.empty()) {
        outcome.kept = true;
        return outcome;
    }
    if (!Forwards()) {
        std::size_t written = 0;
        QString reason;
        {
            CHistoryStore store(m_target);
            if (AddAll(store, records, written).isEmpty())
                outcome.kept = true;
            else
                reason = store.LastReason();
        }
        if (!outcome.kept) {
            outcome.notice = NotKept(reason, m_target);
            return Told(outcome);
        }
        outcome.keptIn = m_target.Describe();
        if (!m_configError.isEmpty())
            outcome.notice = QStringLiteral("%1; %2 kept in %3")
                                 .arg(m_configError, WhatText(records.size()), outcome.keptIn);
        return Told(outcome);
    }

    // Every record bound for the shop carries a run id, so that a retry is never a second row.
    std::vector<RunRecord> bound = records;
    for (RunRecord& record : bound)
        if (record.runId.isEmpty())
            record.runId = RunRecord::NewRunId();
    std::size_t written = 0;
    QString localReason;
    {
        CHistoryStore local(m_local);
        if (!AddAll(local, bound, written, CHistoryStore::Table::Outbox).isEmpty())
            localReason = local.LastReason();
    }
    outcome.waiting = written > 0;
    if (written == bound.size()) {
        outcome.kept = true;
        outcome.keptIn = m_local.Describe();
        return outcome;
    }
    // The bench's file cannot take it: the shop's database gets it at once.
    QString shopError;
    {
        CHistoryStore shop(m_target);
        shopError = AddAll(shop, bound, written);
    }
    if (shopError.isEmpty()) {
        outcome.kept = true;
        outcome.keptIn = m_target.Describe();
        outcome.notice =
            QStringLiteral("Cannot write the run record to %1: %2; %3 kept in %4")
                .arg(m_local.Describe(), localReason, WhatText(records.size()), outcome.keptIn);
        return Told(outcome);
    }
    outcome.notice = NotKept(localReason, m_local) + QStringLiteral("; ") + shopError;
    return Told(outcome);
}

CRunHistory::Outcome CRunHistory::Forward() {
    Outcome outcome;
    outcome.kept = true;
    if (!Forwards())
        return outcome;
    CHistoryStore local(m_local);
    std::vector<CHistoryStore::Waiting> waiting;
    QString error = local.ListWaiting(waiting);
    if (!error.isEmpty()) {
        // Nothing can wait in a file that cannot be read; the records themselves say that the
        // file is broken when they go straight to the shop instead.
        outcome.kept = false;
        return outcome;
    }
    if (waiting.empty())
        return outcome;
    CHistoryStore shop(m_target);
    std::size_t sent = 0;
    for (; sent < waiting.size() && error.isEmpty(); ++sent) {
        error = shop.Add(waiting[sent].record);
        // Only once the shop has it; an end in between sends it again, stored once by its id.
        if (error.isEmpty())
            error = local.RemoveWaiting(waiting[sent].row);
    }
    if (error.isEmpty()) {
        outcome.keptIn = m_target.Describe();
        return outcome;
    }
    const std::size_t left = waiting.size() - sent + 1;
    outcome.kept = false;
    outcome.waiting = true;
    outcome.keptIn = m_local.Describe();
    outcome.notice = QStringLiteral("%1; %2 kept in %3 until the shop's database takes %4")
                         .arg(error, WhatText(left), outcome.keptIn,
                              left == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    return Told(outcome);
}

QString CRunHistory::List(const QString& serial, std::vector<RunRecord>& records) const {
    records.clear();
    std::vector<RunRecord> waiting;
    QString waitingError;
    {
        CHistoryStore local(m_local);
        waitingError = local.List(serial, waiting, CHistoryStore::Table::Outbox);
    }
    std::vector<RunRecord> own;
    QString error;
    {
        CHistoryStore store(m_target);
        error = store.List(serial, own);
    }
    if (!error.isEmpty()) {
        records = std::move(waiting);
        return error;
    }
    // A record the shop took whose local copy an end kept back is listed once, as the shop's.
    QSet<QString> ids;
    for (const RunRecord& record : own)
        if (!record.runId.isEmpty())
            ids.insert(record.runId);
    records = std::move(own);
    for (RunRecord& record : waiting)
        if (record.runId.isEmpty() || !ids.contains(record.runId))
            records.push_back(std::move(record));
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.started > b.started; });
    return waitingError;
}

QString CRunHistory::ListPeriod(const QDateTime& from, const QDateTime& until,
                                std::vector<RunRecord>& records) const {
    records.clear();
    QString error;
    // The waiting ones first: a record forwarded meanwhile is then found in the shop's, where
    // reading the shop first would miss one forwarded between the two reads.
    std::vector<CHistoryStore::Waiting> waiting;
    if (Forwards()) {
        CHistoryStore local(m_local);
        error = local.ListWaiting(waiting);
    }
    if (!error.isEmpty())
        return error;
    {
        CHistoryStore store(m_target);
        error = store.ListPeriod(from, until, records);
    }
    if (!error.isEmpty()) {
        records.clear();
        return error;
    }
    QSet<QString> ids;
    for (const RunRecord& record : records)
        if (!record.runId.isEmpty())
            ids.insert(record.runId);
    for (const CHistoryStore::Waiting& entry : waiting) {
        const RunRecord& record = entry.record;
        if ((from.isValid() && record.started < from) ||
            (until.isValid() && record.started >= until) ||
            (!record.runId.isEmpty() && ids.contains(record.runId)))
            continue;
        records.push_back(record);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.started < b.started; });
    return QString();
}
