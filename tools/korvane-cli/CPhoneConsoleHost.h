#pragma once

#include "engine/run/UpgradeHost.h"
#include "tools/korvane-cli/CConsoleLines.h"

#include <QByteArray>

#include <memory>

// One phone's run on the shared console: every line it logs, each line of a tool's multi-line
// text included, begins with "SERIAL: ". The verdicts are printed by whoever waits for all
// phones, in the order given, so ShowPass and ShowFail only tell the status line.
class CPhoneConsoleHost : public UpgradeHost {
  public:
    // phone: its index in the order given, for the status line.
    CPhoneConsoleHost(QByteArray serial, std::shared_ptr<CConsoleLines> lines, int phone = 0);

    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override {}
    void ShowPass() override { m_lines->PhoneEnded(m_phone, true); }
    void ShowFail() override { m_lines->PhoneEnded(m_phone, false); }
    void EnableUpgrade(bool) override {}
    void EnableStop() override {}
    void PromptBootloader() override {}
    void RowStarted(int index) override { m_lines->RowStarted(m_phone, index); }
    void RowConfirmed(int index) override { m_lines->RowConfirmed(m_phone, index); }
    void CheckProgress(qint64 done, qint64 total) override {
        m_lines->Checking(m_phone, done, total);
    }

  private:
    const QByteArray m_prefix;
    const std::shared_ptr<CConsoleLines> m_lines;
    const int m_phone;
};
