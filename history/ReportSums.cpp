/*
 * Tallies runs by verdict and merges sums that were made separately into one set. ReportSums::Add
 * carries the merge through totals, days and groups, using VerdictCounts::Add for the counts, and
 * a key found only in the other set is created with zeros first. Percentages are worked out from
 * the merged counts, never merged themselves.
 */
#include "history/ReportSums.h"

void VerdictCounts::Add(const QString& verdict, qint64 count) {
    runs += count;
    if (verdict == QLatin1String("PASS"))
        passed += count;
    else if (verdict == QLatin1String("FAIL"))
        failed += count;
    else if (verdict == QLatin1String("REFUSED"))
        refused += count;
    else if (verdict == QLatin1String("STOPPED"))
        stopped += count;
    else
        running += count;
}

void VerdictCounts::Add(const VerdictCounts& other) {
    runs += other.runs;
    passed += other.passed;
    failed += other.failed;
    refused += other.refused;
    stopped += other.stopped;
    running += other.running;
}

bool VerdictCounts::PassPercent(double& percent) const {
    // Refused, stopped and running runs do not weigh in: 8 passed, 2 failed and 5 stopped give 80.
    return ReportSums::Percent(passed, passed + failed, percent);
}

void ReportSums::Add(const ReportSums& other) {
    all.Add(other.all);
    phones += other.phones;
    firstPass += other.firstPass;
    // Two medians cannot be combined into one, so other's replaces the present value; without one
    // in other, the present value stays.
    if (other.hasMedian) {
        hasMedian = true;
        medianMinutes = other.medianMinutes;
    }
    for (const auto& [day, sums] : other.days) {
        Day& mine = days[day];
        mine.counts.Add(sums.counts);
        mine.phones += sums.phones;
        mine.firstPass += sums.firstPass;
    }
    for (const auto& [partition, count] : other.partitions)
        partitions[partition] += count;
    for (const auto& [reason, counts] : other.reasons) {
        reasons[reason].first += counts.first;
        reasons[reason].second += counts.second;
    }
    for (auto [mine, theirs] :
         {std::pair{&slots, &other.slots}, std::pair{&hosts, &other.hosts},
          std::pair{&sets, &other.sets}, std::pair{&products, &other.products}}) {
        for (const auto& [key, group] : *theirs) {
            Group& sum = (*mine)[key];
            sum.counts.Add(group.counts);
            // An empty text sorts before any time, so a group just created here must take the
            // first start without comparing.
            if (sum.firstStart.isEmpty() || group.firstStart < sum.firstStart)
                sum.firstStart = group.firstStart;
        }
    }
}

bool ReportSums::Percent(qint64 part, qint64 whole, double& percent) {
    if (whole <= 0)
        return false;
    percent = 100.0 * double(part) / double(whole);
    return true;
}
