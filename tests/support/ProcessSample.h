#pragma once

#include <QtGlobal>

// What a process holds, read from /proc: what must stay the same from run to run, and its
// memory. For the soak test and the benchmarks alike.
struct ProcessSample {
    long rssKiB = 0;
    long peakRssKiB = 0; // the high-water mark of rssKiB over the process's life
    int descriptors = 0;
    int threads = 0;
    int children = 0; // zombies included: a child never waited for counts
    int pooled = 0;   // threads of Qt's global pool (each holds an event descriptor)

    // Same holdings; memory may differ.
    bool operator==(const ProcessSample& o) const {
        return descriptors == o.descriptors && threads == o.threads && children == o.children &&
               pooled == o.pooled;
    }
    bool operator!=(const ProcessSample& o) const { return !(*this == o); }

    // Process pid, or this one (0). All zero for a process that is gone.
    static ProcessSample Take(qint64 pid = 0);
    // This process at rest: samples while running its events until two in a row hold the same
    // and no pool thread is left, or limitMs (scaled for sanitizer builds) has passed.
    static ProcessSample Quiet(int limitMs = 3000);
};
