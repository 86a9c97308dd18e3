/*
 * Prints one run's log lines and verdict to a FILE, can keep a status line on a terminal, and
 * waits for the operator's answer to the prompt. m_mutex guards the progress, the drawing and the
 * stopped state. A log line goes out by erasing the status, writing and flushing the text, then
 * drawing the status again; progress calls update m_progress first and then redraw, some at a
 * limited pace. ShowStatus() has to come before the rows it should show, since progress is dropped
 * while m_status is empty.
 */
#include "tools/korvane-cli/CConsoleHost.h"

#include "engine/run/OperatorTexts.h"

#include <QByteArray>

#include <cerrno>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <unistd.h>
#endif

// A null stop is replaced by a signal of the host's own, so m_stop is dereferenced elsewhere
// without a check.
CConsoleHost::CConsoleHost(bool assumeYes, std::shared_ptr<StopSignal> stop, std::FILE* out,
                           int inputFd)
    : m_assumeYes(assumeYes), m_stop(stop ? std::move(stop) : std::make_shared<StopSignal>()),
      m_out(out), m_inputFd(inputFd) {}

CConsoleHost::~CConsoleHost() {
    HandOver();
}

bool CConsoleHost::Silenced() const {
    // The stop may be raised from a signal handler before Stop() is called.
    return m_stopped || m_stop->IsRequested();
}

namespace {
// A tool that prints without pause redraws the line at most this often; the times tick slower.
constexpr std::chrono::milliseconds TEXT_REDRAW{100};
constexpr std::chrono::milliseconds TIME_REDRAW{250};
} // namespace

bool CConsoleHost::WriteLine(const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Silenced())
        return false;
    if (m_status)
        m_status->Erase();
    std::fputs(text, m_out);
    std::fputc('\n', m_out);
    // The status bypasses stdio and is written straight to its descriptor, so an unflushed line
    // could appear after the status drawn below.
    std::fflush(m_out);
    DrawStatus();
    return true;
}

void CConsoleHost::WriteVerdict(const char* verdict, bool passed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Silenced())
        return;
    if (m_status) {
        m_progress.Finish(passed);
        m_status->Erase(); // and none after the verdict
    }
    std::fputs(verdict, m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    // Stays false when a stop came first, so the caller can tell that no verdict was printed.
    m_verdictShown = true;
}

void CConsoleHost::DrawStatus() {
    if (!m_status || m_progress.GetState() == CRunProgress::State::Passed ||
        m_progress.GetState() == CRunProgress::State::Failed || m_progress.StatusLine().isEmpty())
        return;
    m_status->Show(m_progress.StatusLine());
    // Every draw restarts the pace, whatever caused it: after a row change at 0 ms, a tool text at
    // 60 ms is only stored in m_progress, and one at 100 ms is drawn.
    m_lastDrawn = std::chrono::steady_clock::now();
}

void CConsoleHost::ShowStatus(CRunProgress progress, std::unique_ptr<CTerminalStatus> status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = std::move(progress);
    m_status = std::move(status);
}

void CConsoleHost::RowStarted(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || Silenced())
        return;
    m_progress.RowStarted(index);
    DrawStatus();
}

void CConsoleHost::RowConfirmed(int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || Silenced())
        return;
    m_progress.RowConfirmed(index);
    DrawStatus();
}

void CConsoleHost::ToolText(const char* line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || Silenced() || !line)
        return;
    m_progress.ToolText(QByteArray(line));
    if (std::chrono::steady_clock::now() - m_lastDrawn >= TEXT_REDRAW)
        DrawStatus();
}

void CConsoleHost::CheckProgress(qint64 done, qint64 total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || Silenced())
        return;
    m_progress.Checking(done, total);
    // The last step is drawn whatever the pace, or the line could stay short of the end.
    if (std::chrono::steady_clock::now() - m_lastDrawn >= TEXT_REDRAW || done >= total)
        DrawStatus();
}

void CConsoleHost::Tick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || Silenced())
        return;
    if (std::chrono::steady_clock::now() - m_lastDrawn >= TIME_REDRAW)
        DrawStatus();
}

bool CConsoleHost::AppendLog(const char* text) {
    // Comes before the null check, so that the lock is taken even when there is nothing to write.
    HandOver();
    if (!text)
        return false;
    return WriteLine(text);
}

void CConsoleHost::ShowPass() {
    WriteVerdict(OperatorTexts::PASS, true);
}

void CConsoleHost::ShowFail() {
    WriteVerdict(OperatorTexts::FAIL, false);
}

void CConsoleHost::PromptBootloader() {
    // The prompt is printed even when yes is assumed. WriteLine() has released m_mutex by the time
    // the wait begins, so Tick() and Stop() can still run during it.
    if (!WriteLine(OperatorTexts::PROMPT) || m_assumeYes)
        return;
    WaitForAnswer();
}

void CConsoleHost::WaitForAnswer() {
    // Reads up to a line end; the end of input, or an input that fails, dismisses the prompt
    // just the same. Short waits keep an interrupted program from hanging on the terminal.
#if defined(__unix__) || defined(__APPLE__)
    for (;;) {
        if (m_stop->IsRequested())
            return;
        pollfd input{m_inputFd, POLLIN, 0};
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        char c = 0;
        // One byte at a time, so that whatever follows the line end stays unread on the
        // descriptor.
        const ssize_t got = ::read(m_inputFd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0 || c == '\n')
            return;
    }
#else
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    }
#endif
}

void CConsoleHost::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Not guarded by Silenced(): a signal handler may have raised the stop while the status was
    // still on the terminal.
    if (m_status)
        m_status->Erase();
    m_stopped = true;
    m_stop->Request();
}

bool CConsoleHost::VerdictShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verdictShown;
}
