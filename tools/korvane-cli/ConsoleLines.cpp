/*
 * Writes and flushes each block under the mutex that Stop() also takes, so a stop never cuts a
 * block.
 */
#include "ConsoleLines.h"

bool ConsoleLines::Write(const QByteArray& block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    std::fwrite(block.constData(), 1, static_cast<std::size_t>(block.size()), m_out);
    std::fflush(m_out);
    return true;
}

void ConsoleLines::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
}
