/*
 * Tallies run records one at a time and keeps for each phone only its earliest PASS or FAIL run,
 * so the yields can be read between any two Add calls without holding the records.
 */
#include "history/CRunCounts.h"

void CRunCounts::Add(const RunRecord& record) {
    ++m_runs;
    switch (record.verdict) {
    case RunRecord::Verdict::Pass:
        ++m_passed;
        break;
    case RunRecord::Verdict::Fail:
        ++m_failed;
        break;
    // Refused and stopped runs return before the phone lookup, so they neither create a phone nor
    // displace its first write.
    case RunRecord::Verdict::Refused:
        ++m_refused;
        return;
    case RunRecord::Verdict::Stopped:
        ++m_stopped;
        return;
    }
    const bool passed = record.verdict == RunRecord::Verdict::Pass;
    const QString phone = PhoneOf(record);
    auto found = m_firstWrites.find(phone);
    if (found == m_firstWrites.end())
        m_firstWrites.insert(phone, FirstWrite{record.started, passed});
    else if (record.started < found->started)
        *found = FirstWrite{record.started, passed};
}

int CRunCounts::FirstPassPhones() const {
    int count = 0;
    for (const FirstWrite& first : m_firstWrites)
        count += first.passed ? 1 : 0;
    return count;
}

bool CRunCounts::FirstPassPercent(double& percent) const {
    if (m_firstWrites.isEmpty())
        return false;
    percent = 100.0 * FirstPassPhones() / Phones();
    return true;
}

bool CRunCounts::PassPercent(double& percent) const {
    // Refused and stopped runs stay out of the divisor: 3 passed, 1 failed and 2 refused give 75%.
    if (m_passed + m_failed == 0)
        return false;
    percent = 100.0 * m_passed / (m_passed + m_failed);
    return true;
}

QString CRunCounts::PhoneOf(const RunRecord& record) {
    return record.ticket.isEmpty() ? record.serial : record.ticket;
}
