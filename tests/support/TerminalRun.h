#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct TerminalRun {
    int exitCode = -1;
    QByteArray out;      // standard output, when it went to a file
    QByteArray terminal; // what the terminal received, line ends as the program wrote them
};

// Runs program with standard error (and standard output too, unless outFile is given) on a
// pseudo-terminal COLUMNS wide; a program still running after 30 s (scaled) is killed.
TerminalRun runOnTerminal(const QString& program, const QStringList& args, int columns,
                          const QString& outFile = QString());
