/*
 * Carries a run's log lines, verdicts and bootloader prompt to a C stream, and takes the prompt's
 * answer from a file descriptor. Output goes out under one mutex, after a check of both the host's
 * own flag and the shared stop signal, and is flushed line by line. The prompt's wait runs outside
 * that mutex, so Stop() can get in while it lasts.
 */
#include "ConsoleHost.h"

#include "OperatorTexts.h"

#include <cerrno>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <poll.h>
#include <unistd.h>
#endif

// A null stop is replaced by a signal of the host's own, so m_stop can be used without a check.
ConsoleHost::ConsoleHost(bool assumeYes, std::shared_ptr<StopSignal> stop, std::FILE* out,
                         int inputFd)
    : m_assumeYes(assumeYes), m_stop(stop ? std::move(stop) : std::make_shared<StopSignal>()),
      m_out(out), m_inputFd(inputFd) {}

bool ConsoleHost::Silenced() const {
    // The stop may be raised from a signal handler before Stop() is called.
    return m_stopped || m_stop->IsRequested();
}

bool ConsoleHost::WriteLine(const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Silenced())
        return false;
    std::fputs(text, m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    return true;
}

bool ConsoleHost::AppendLog(const char* text) {
    if (!text)
        return false;
    return WriteLine(text);
}

void ConsoleHost::ShowPass() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Silenced())
        return;
    std::fputs(OperatorTexts::PASS, m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    // Reached only past the Silenced() check: a verdict dropped by a stop leaves VerdictShown()
    // false.
    m_verdictShown = true;
}

void ConsoleHost::ShowFail() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Silenced())
        return;
    std::fputs(OperatorTexts::FAIL, m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_verdictShown = true;
}

void ConsoleHost::PromptBootloader() {
    // A stopped host gets false here and so does not wait for an answer to a prompt nobody saw.
    if (!WriteLine(OperatorTexts::PROMPT) || m_assumeYes)
        return;
    WaitForAnswer();
}

void ConsoleHost::WaitForAnswer() {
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
        // One byte at a time, so nothing beyond the line end is consumed: of "y\nn\n" the "n\n"
        // stays unread.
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

void ConsoleHost::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_stop->Request();
}

bool ConsoleHost::VerdictShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_verdictShown;
}
