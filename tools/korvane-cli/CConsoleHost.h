#pragma once

#include "engine/run/CRunProgress.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"
#include "tools/korvane-cli/CTerminalStatus.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

// The window's operations on a console: the log and the verdict go to standard output as
// lines, the bootloader prompt waits for a line on standard input unless told to assume yes.
// Once Stop() has been called, or the stop signal raised, every operation does nothing.
// Given a terminal (ShowStatus), it also keeps one status line of the run's progress there,
// erased before every line of out and at the end, so that out holds exactly the same lines.
class CConsoleHost : public UpgradeHost {
  public:
    // out receives the lines; inputFd is read for the prompt's answer. stop is raised by Stop()
    // for the runner and worker to see.
    CConsoleHost(bool assumeYes, std::shared_ptr<StopSignal> stop, std::FILE* out = stdout,
                 int inputFd = 0);

    // Every operation of the run's thread, and the destructor, take m_mutex: the thread starts a
    // tool right after some of them, and the thread checker loses what the thread did before a
    // tool's start unless a lock both threads take follows it.
    ~CConsoleHost() override;
    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override { HandOver(); }
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool) override { HandOver(); }
    void EnableStop() override { HandOver(); }
    void PromptBootloader() override;
    void RowStarted(int index) override;
    void RowConfirmed(int index) override;
    void ToolText(const char* line) override;
    void CheckProgress(qint64 done, qint64 total) override;
    void PhoneAnswered(const PhoneFacts&) override { HandOver(); }
    void RunRefused(const char*) override { HandOver(); }

    // Before the run: from its first row on, progress is shown on status.
    void ShowStatus(CRunProgress progress, std::unique_ptr<CTerminalStatus> status);
    // Redraws the status line when its times have moved on; the waiting main loop calls it.
    void Tick();

    // Raises the stop signal and silences the host. Waits for a line being written to
    // finish, so that nothing is printed after this returns.
    void Stop();
    // Whether PASS or FAIL has been printed.
    bool VerdictShown() const;

  private:
    void HandOver() const { std::lock_guard<std::mutex> lock(m_mutex); }
    bool Silenced() const;            // under m_mutex
    bool WriteLine(const char* text); // false when stopped
    void WriteVerdict(const char* verdict, bool passed);
    void DrawStatus(); // under m_mutex
    void WaitForAnswer();

    const bool m_assumeYes;
    std::shared_ptr<StopSignal> m_stop;
    std::FILE* m_out;
    const int m_inputFd;

    mutable std::mutex m_mutex; // one line at a time, and none after Stop()
    bool m_stopped = false;
    bool m_verdictShown = false;

    // Under m_mutex. No status when m_status is empty.
    std::unique_ptr<CTerminalStatus> m_status;
    CRunProgress m_progress;
    std::chrono::steady_clock::time_point m_lastDrawn{};
};
