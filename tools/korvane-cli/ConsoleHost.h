#pragma once

#include "StopSignal.h"
#include "UpgradeHost.h"

#include <cstdio>
#include <memory>
#include <mutex>

// The window's operations on a console: the log and the verdict go to standard output as
// lines, the bootloader prompt waits for a line on standard input unless told to assume yes.
// Once Stop() has been called, or the stop signal raised, every operation does nothing.
class ConsoleHost : public UpgradeHost {
  public:
    // out receives the lines; inputFd is read for the prompt's answer. stop is raised by Stop()
    // for the runner and worker to see.
    ConsoleHost(bool assumeYes, std::shared_ptr<StopSignal> stop, std::FILE* out = stdout,
                int inputFd = 0);

    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override {}
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool) override {}
    void EnableStop() override {}
    void PromptBootloader() override;

    // Raises the stop signal and silences the host. Waits for a line being written to
    // finish, so that nothing is printed after this returns.
    void Stop();
    // Whether PASS or FAIL has been printed.
    bool VerdictShown() const;

  private:
    bool Silenced() const;            // under m_mutex
    bool WriteLine(const char* text); // false when stopped
    void WaitForAnswer();

    const bool m_assumeYes;
    std::shared_ptr<StopSignal> m_stop;
    std::FILE* m_out;
    const int m_inputFd;

    mutable std::mutex m_mutex; // one line at a time, and none after Stop()
    bool m_stopped = false;
    bool m_verdictShown = false;
};
