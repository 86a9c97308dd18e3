/*
 * Runs the client once and gathers its output in slices until it ends or the scaled limit passes;
 * what was read before a kill is kept.
 */
#include "tests/support/FastbootCall.h"

#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

FastbootCall FastbootCall::run(const QString& serial, const QStringList& arguments, int limitMs) {
    const int timeoutMs = TimeoutScale::ms(limitMs);
    FastbootCall call;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ANDROID_SERIAL"), serial);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child before the client is loaded: the kernel kills the client when the thread
    // that started it ends, so an aborted test leaves none waiting.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(TestPaths::executable(QStringLiteral("cmd/fastboot")), arguments);
    if (!process.waitForStarted(TimeoutScale::ms(10000))) {
        call.output = process.errorString().toLocal8Bit();
        return call;
    }
    call.started = true;
    QElapsedTimer timer;
    timer.start();
    while (process.state() == QProcess::Running && timer.elapsed() < timeoutMs) {
        // At least 1, since a negative time would wait without limit; at most 100 ms, so that
        // state and limit are tested again.
        process.waitForReadyRead(
            int(qMax<qint64>(1, qMin<qint64>(100, timeoutMs - timer.elapsed()))));
        call.output += process.readAll();
    }
    if (process.state() == QProcess::Running) {
        process.kill();
        process.waitForFinished(TimeoutScale::ms(5000));
    } else {
        process.waitForFinished(TimeoutScale::ms(5000));
        call.finished = process.exitStatus() == QProcess::NormalExit;
        call.exitCode = process.exitCode();
    }
    call.output += process.readAll();
    return call;
}
