#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One run of the real fastboot client (bin/cmd/fastboot) with ANDROID_SERIAL set to a serial,
// bounded by a time-out (scaled by KORVANE_TIMEOUT_SCALE), since the client waits forever for a
// phone it cannot reach.
struct FastbootCall {
    bool started = false;
    bool finished = false; // ended on its own before the time-out (else it was killed)
    int exitCode = -1;     // valid when finished and not crashed
    QByteArray output;     // standard output and error, merged

    bool succeeded() const { return finished && exitCode == 0; }

    static FastbootCall run(const QString& serial, const QStringList& arguments,
                            int limitMs = 30000);
};
