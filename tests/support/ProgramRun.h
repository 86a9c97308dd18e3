#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What one run of a program gave. exitCode is -1 when it did not start, crashed or was ended at
// its limit; error then says which.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString error;

    QStringList outLines() const { return QString::fromLocal8Bit(out).split(QLatin1Char('\n')); }
};

struct ProgramOptions {
    QString workDir; // empty: this process's current directory
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QByteArray input;    // its standard input, closed after these bytes
    int limitMs = 60000; // grows by KORVANE_TIMEOUT_SCALE; a program past it is killed
};

// Runs program to its end, or kills it at the (scaled) limit.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const ProgramOptions& options = ProgramOptions());
