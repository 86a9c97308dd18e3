/*
 * Runs a program with QProcess, blocking the caller, and gathers its output and its ending in one
 * ProgramRun. Each ending sets either error or exitCode, so a caller can tell a program's own
 * failure code from a run that never got that far.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/TimeoutScale.h"

#include <QProcess>

ProgramRun runProgram(const QString& program, const QStringList& args,
                      const ProgramOptions& options) {
    QProcess process;
    process.setProcessEnvironment(options.env);
    if (!options.workDir.isEmpty())
        process.setWorkingDirectory(options.workDir);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForStarted(TimeoutScale::ms(10000))) {
        run.error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return run;
    }
    // This only queues the bytes: they go out during the waits, and the channel closes after the
    // last of them.
    process.write(options.input);
    process.closeWriteChannel();
    const int limit = TimeoutScale::ms(options.limitMs);
    if (!process.waitForFinished(limit)) {
        process.kill();
        // Waits for the killed program to be gone, so that the reads below still give what it
        // printed before the limit.
        process.waitForFinished();
        run.error = QStringLiteral("%1 was still running after %2 ms").arg(program).arg(limit);
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.error = QStringLiteral("%1 crashed").arg(program);
    } else {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
