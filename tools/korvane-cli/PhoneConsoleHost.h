#pragma once

#include "ConsoleLines.h"
#include "UpgradeHost.h"

#include <QByteArray>

#include <memory>

// One phone's run on the shared console: every line it logs, each line of a tool's multi-line
// text included, begins with "SERIAL: ". The verdicts are printed by whoever waits for all
// phones, in the order given, so ShowPass and ShowFail print nothing here.
class PhoneConsoleHost : public UpgradeHost {
  public:
    PhoneConsoleHost(QByteArray serial, std::shared_ptr<ConsoleLines> lines);

    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override {}
    void ShowPass() override {}
    void ShowFail() override {}
    void EnableUpgrade(bool) override {}
    void EnableStop() override {}
    void PromptBootloader() override {}

  private:
    const QByteArray m_prefix;
    const std::shared_ptr<ConsoleLines> m_lines;
};
