#pragma once

class QProcess;

// How every run of the flashing tool is tied to this program, whoever starts it (the runner,
// the phone poller): the tool dies with the thread that started it, so an orphaned client can
// never wait for the next phone connected and write a stale image into it; it gets the
// default SIGPIPE and SIGXFSZ back even where this program ignores them, and a process group of
// its own, so that a terminal's Ctrl-C or hang-up reaches only this program.
class CToolChild {
  public:
    // Sets process's child modifier; call before start(). Does nothing off Linux. inherited (a
    // descriptor of this process, or -1) is the one descriptor the tool inherits beyond its
    // standard streams, by the same number: it stays close-on-exec here, so no other tool
    // started meanwhile gets it too.
    static void TieToStarter(QProcess& process, int inherited = -1);
};
