/*
 * Tracks the worst gap between timer ticks, counting the one from the start to the first tick.
 */
#include "tests/support/LoopStallProbe.h"

#include <algorithm>

LoopStallProbe::LoopStallProbe() {
    m_tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tick, &QTimer::timeout, [this] {
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_last = now;
    });
    m_clock.start();
    m_tick.start(1);
}
