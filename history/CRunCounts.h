#pragma once

#include "history/RunRecord.h"

#include <QDateTime>
#include <QHash>
#include <QString>

// The counts of a set of run records, by the one rule for "a phone" that the station's day
// figures and the report share: the record's ticket where it has one, else its serial. A phone's
// first pass is judged by its first run that wrote anything (PASS or FAIL): REFUSED and STOPPED
// runs are skipped, and a phone with only those is not counted, as it was not flashed. Records
// may be added in any order; the earliest start decides, the earlier added on a tie.
class CRunCounts {
  public:
    void Add(const RunRecord& record);

    int Runs() const { return m_runs; }
    int Passed() const { return m_passed; }
    int Failed() const { return m_failed; }
    int Refused() const { return m_refused; }
    int Stopped() const { return m_stopped; }
    // The phones flashed: those with at least one PASS or FAIL run.
    int Phones() const { return int(m_firstWrites.size()); }
    // Of those, the phones whose first such run passed.
    int FirstPassPhones() const;
    // FirstPassPhones() as a percentage of Phones(); false (percent untouched) with no phone.
    bool FirstPassPercent(double& percent) const;
    // Passed() as a percentage of Passed() + Failed(); false with neither.
    bool PassPercent(double& percent) const;

    static QString PhoneOf(const RunRecord& record);

  private:
    struct FirstWrite {
        QDateTime started;
        bool passed = false;
    };

    int m_runs = 0;
    int m_passed = 0;
    int m_failed = 0;
    int m_refused = 0;
    int m_stopped = 0;
    QHash<QString, FirstWrite> m_firstWrites;
};
