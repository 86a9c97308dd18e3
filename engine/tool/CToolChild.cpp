#include "engine/tool/CToolChild.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

void CToolChild::TieToStarter(QProcess& process, int inherited) {
#ifdef Q_OS_LINUX
    // Only async-signal-safe calls in the modifier: the child has just forked.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent, inherited] {
        // The child's own copy of the descriptor table: the flag is cleared for this tool
        // alone. A descriptor that is not there ends the child before the tool could read
        // another file by that number.
        if (inherited >= 0) {
            const int flags = ::fcntl(inherited, F_GETFD);
            if (flags < 0 || ::fcntl(inherited, F_SETFD, flags & ~FD_CLOEXEC) < 0)
                ::_exit(127);
        }
        // An ignored SIGPIPE or SIGXFSZ would be inherited through exec.
        struct sigaction pipeDefault {};
        pipeDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &pipeDefault, nullptr);
        ::sigaction(SIGXFSZ, &pipeDefault, nullptr);
        // A process group of its own: the terminal's Ctrl-C or hang-up reaches this program
        // alone, which ends the tool once its runs know they are stopping. Ended by the
        // terminal first, the tool would look like a failed write and bring a rescue reboot.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The starter may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    (void)process;
    (void)inherited;
#endif
}
