#include "tools/korvane-cli/CTerminalStatus.h"

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Return to the line's start, clear to its end.
const char ERASE[] = "\r\x1b[K";
constexpr int FALLBACK_COLUMNS = 80;

// East Asian wide and fullwidth characters, which a terminal draws in two cells.
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

} // namespace

CTerminalStatus::CTerminalStatus(int fd) : m_fd(fd) {}

bool CTerminalStatus::Wanted(int fd) {
    if (!::isatty(fd))
        return false;
    const char* term = std::getenv("TERM");
    return !(term && std::strcmp(term, "dumb") == 0);
}

int CTerminalStatus::Columns() const {
    winsize size{};
    if (::ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return FALLBACK_COLUMNS;
}

QString CTerminalStatus::Fit(const QString& line, int columns) {
    QString fitted;
    int used = 0;
    for (const uint c : line.toUcs4()) {
        const int width = IsWide(char32_t(c)) ? 2 : 1;
        if (used + width > columns)
            break;
        used += width;
        const char32_t one = char32_t(c);
        fitted += QString::fromUcs4(&one, 1);
    }
    return fitted;
}

void CTerminalStatus::Show(const QString& line) {
    // One column is left free: a line that fills the last one makes some terminals wrap.
    const QByteArray text = Fit(line, Columns() - 1).toLocal8Bit();
    Write(QByteArray(ERASE) + text);
    m_shown = true;
}

void CTerminalStatus::Erase() {
    if (!m_shown)
        return;
    Write(ERASE);
    m_shown = false;
}

void CTerminalStatus::Write(const QByteArray& bytes) const {
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a terminal that takes nothing more gets no status
        data += written;
        left -= std::size_t(written);
    }
}
