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
    return ReportSums::Percent(passed, passed + failed, percent);
}

bool ReportSums::Percent(qint64 part, qint64 whole, double& percent) {
    if (whole <= 0)
        return false;
    percent = 100.0 * double(part) / double(whole);
    return true;
}
