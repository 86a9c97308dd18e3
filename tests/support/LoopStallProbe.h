#pragma once

#include <QElapsedTimer>
#include <QTimer>

// Measures how long the calling thread's event loop goes without a turn: a 1 ms timer notes
// the longest gap between two of its firings. Starts when made; lives on that thread.
class LoopStallProbe {
  public:
    LoopStallProbe();
    void Stop() { m_tick.stop(); }
    // The longest gap so far, in milliseconds.
    double WorstMs() const { return m_worst / 1e6; }

  private:
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    QTimer m_tick;
};
