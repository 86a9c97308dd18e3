/*
 * Runs a program on a pseudo-terminal and collects what it writes there. The arguments and the
 * output file are made ready before the fork, so that the child has only to redirect and exec. The
 * parent reads the master side until the terminal closes or time runs out, then reaps the child,
 * and only after that reads the output file back.
 */
#include "tests/support/TerminalRun.h"

#include "tests/support/TimeoutScale.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

TerminalRun runOnTerminal(const QString& program, const QStringList& args, int columns,
                          const QString& outFile) {
    TerminalRun run;
    QList<QByteArray> argv{QFile::encodeName(program)};
    for (const QString& arg : args)
        argv << QFile::encodeName(arg);
    // These point into argv's own bytes, so argv must stay unchanged until the exec; execv finds
    // the end by the closing null.
    std::vector<char*> pointers;
    for (QByteArray& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at the exec, while the copy dup2 puts on standard output
    // does not inherit the flag and stays open.
    const int outFd = outFile.isEmpty() ? -1
                                        : ::open(QFile::encodeName(outFile).constData(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        // Only exec-safe calls here.
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    if (outFd >= 0)
        ::close(outFd);
    // No child was made, so the run goes back with exitCode -1 and no output.
    if (child < 0)
        return run;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Waking every 100 ms lets the limit below be checked even while the program prints
        // nothing.
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break; // EIO: the program and its terminal are gone
            run.terminal.append(buffer, got);
        }
        if (clock.elapsed() > TimeoutScale::ms(30000)) {
            ::kill(child, SIGKILL);
            break;
        }
    }
    ::close(master);
    int status = 0;
    // A program ended by a signal, the kill above included, fails WIFEXITED and keeps exitCode at
    // -1. A failed exec shows as 127.
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (!outFile.isEmpty()) {
        QFile file(outFile);
        if (file.open(QIODevice::ReadOnly))
            run.out = file.readAll();
    }
    // The terminal's line discipline turns each '\n' into "\r\n".
    run.terminal.replace("\r\n", "\n");
    return run;
}
