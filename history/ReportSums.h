#pragma once

#include <QDate>
#include <QString>

#include <map>
#include <utility>

// A group's runs by verdict, as the report counts them. A verdict that is none of the four (a
// run still going, whose record has none yet) is a run of its own kind: counted among the runs,
// never as a pass or a failure.
struct VerdictCounts {
    qint64 runs = 0;
    qint64 passed = 0;
    qint64 failed = 0;
    qint64 refused = 0;
    qint64 stopped = 0;
    qint64 running = 0;

    // count runs of verdict, the verdict's text as the records keep it.
    void Add(const QString& verdict, qint64 count);
    void Add(const VerdictCounts& other);
    // passed of passed and failed; false with neither.
    bool PassPercent(double& percent) const;
};

// Everything the report's page shows, summed up where the records are (CReportQueries).
struct ReportSums {
    struct Day {
        VerdictCounts counts;
        // The phones whose first PASS or FAIL run of the period started that day, and of those
        // the ones it passed.
        qint64 phones = 0;
        qint64 firstPass = 0;
    };
    struct Group {
        VerdictCounts counts;
        QString firstStart; // the earliest start, as the records keep it (text order is time's)
    };

    VerdictCounts all;
    // The phones flashed (a phone: its ticket, else its serial; flashed: a PASS or FAIL run),
    // and those whose first such run passed; CRunCounts holds the same rule over records.
    qint64 phones = 0;
    qint64 firstPass = 0;
    bool hasMedian = false;
    double medianMinutes = 0;             // of the PASS runs
    std::map<QDate, Day> days;            // local calendar days; an invalid one for starts not told
    std::map<QString, qint64> partitions; // FAIL runs by failed partition
    std::map<QString, std::pair<qint64, qint64>> reasons; // failed, refused
    std::map<QString, Group> slots;
    std::map<QString, Group> hosts;
    std::map<QString, Group> sets;
    std::map<QString, Group> products;

    // Adds other's sums to these (the parts of one period summed apart).
    void Add(const ReportSums& other);

    // part of whole as a percentage; false (percent untouched) when whole is none.
    static bool Percent(qint64 part, qint64 whole, double& percent);
};
