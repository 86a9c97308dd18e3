#include "engine/tool/CToolChild.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

void CToolChild::TieToStarter(QProcess& process) {
#ifdef Q_OS_LINUX
    // Only async-signal-safe calls in the modifier: the child has just forked.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // An ignored SIGPIPE would be inherited through exec.
        struct sigaction pipeDefault {};
        pipeDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &pipeDefault, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The starter may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    (void)process;
#endif
}
