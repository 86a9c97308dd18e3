#pragma once

#include "engine/run/ImageEntry.h"
#include "engine/run/RunStartResult.h"
#include "engine/run/RunVerdict.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"
#include "engine/tool/CLiveLine.h"
#include "engine/tool/IFastbootRunner.h"

#include <memory>

// The whole flash sequence of one phone: confirm the bootloader prompt, guard the phone (the
// set's files, checksums, requirements and partition sizes; CImageGuard), write the thirteen
// images in table order, reboot the phone after the first failed write, end with PASS or FAIL.
// A refusal of the guard shows FAIL too, with nothing written and no reboot. It reaches the
// screen only through the host and the phone only through the runner.
class UpgradeWorker {
  public:
    // Uses host and runner for one run (neither is owned) to write the images that the run
    // start found (plan, a Ready answer of CRunStart; any other answer is logged and ends in FAIL
    // without a tool). stop (may be null) is raised when the window is gone: from then on the
    // worker starts no tool (no rescue reboot either) and ends with the failure ending's result
    // (the host's operations do nothing by then).
    UpgradeWorker(UpgradeHost& host, IFastbootRunner& runner, RunStartResult plan,
                  std::shared_ptr<const StopSignal> stop = nullptr);

    // The whole sequence, and how it ended. While it runs, the runner's text observer is the
    // worker's own: the host hears the tool's current line (ToolText) and of every row started
    // and confirmed.
    RunVerdict Run();

  private:
    enum class Outcome { Passed, Failed, Refused, Stopped };

    Outcome Prepare();
    // The checks before the first write; Refused with m_refusal set, or Stopped.
    Outcome Guard();
    Outcome Refuse(const QByteArray& reason);
    Outcome WriteAll();
    Outcome WriteRow(int index);
    // startFailureTold: the failed write already logged that the tool cannot be started.
    Outcome Rescue(bool startFailureTold);
    RunVerdict FailureEnding(RunVerdict verdict = RunVerdict::Failed);
    bool Stopped() const;
    void OnToolText(const char* data, std::size_t size);

    UpgradeHost& m_host;
    IFastbootRunner& m_runner;
    const RunStartResult m_plan;
    std::shared_ptr<const StopSignal> m_stop;
    CLiveLine m_liveLine; // the running tool's current line, on the worker's thread only
    QByteArray m_refusal; // why the guard refused the run
    QByteArray m_failure; // why a write failed, for RunFailed

    // The run's buffers; the output buffer is a C string whose last byte stays 0.
    char m_output[OUTPUT_BUFFER_SIZE] = {};
    char m_path[PATH_BUFFER_SIZE] = {};
};
