#pragma once

#include <QByteArray>

#include <cstdio>
#include <mutex>

// Standard output shared by the runs of several phones: each block of lines is written whole,
// so lines of different phones never mix within a line. After Stop() nothing more is written.
class ConsoleLines {
  public:
    explicit ConsoleLines(std::FILE* out = stdout) : m_out(out) {}

    // Writes block (whole lines, each ending in '\n') at once; false once stopped.
    bool Write(const QByteArray& block);
    // Waits for a block being written, then silences every later one.
    void Stop();

  private:
    std::FILE* m_out;
    std::mutex m_mutex;
    bool m_stopped = false;
};
