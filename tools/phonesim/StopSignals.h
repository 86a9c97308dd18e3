#pragma once

// SIGTERM and SIGINT ask phonesim to end: the handler sets a flag and wakes a pipe, so that a
// wait in poll() ends at once and a busy transfer sees the flag between reads.
class StopSignals {
  public:
    // Installs the handlers (and ignores SIGPIPE); false when the pipe cannot be made.
    static bool install();
    static bool raised();
    static int fd(); // readable once a stop signal has come
};
