#pragma once

#include "engine/run/UpgradeHost.h"
#include "tools/korvane-cli/CConsoleLines.h"

#include <QByteArray>

#include <memory>
#include <mutex>

// One phone's run on the shared console: every line it logs, each line of a tool's multi-line
// text included, begins with "SERIAL: ". The verdicts are printed by whoever waits for all
// phones, in the order given, so ShowPass and ShowFail only tell the status line.
class CPhoneConsoleHost : public UpgradeHost {
  public:
    // phone: its index in the order given, for the status line.
    CPhoneConsoleHost(QByteArray serial, std::shared_ptr<CConsoleLines> lines, int phone = 0);

    // The run's thread hands every operation over under m_handOver, and the destructor takes it
    // too: the thread starts a tool right after some of them, and the thread checker loses what
    // the thread did before a tool's start unless a lock both threads take follows it.
    ~CPhoneConsoleHost() override;
    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override { HandOver(); }
    void ShowPass() override {
        HandOver();
        m_lines->PhoneEnded(m_phone, true);
    }
    void ShowFail() override {
        HandOver();
        m_lines->PhoneEnded(m_phone, false);
    }
    void EnableUpgrade(bool) override { HandOver(); }
    void EnableStop() override { HandOver(); }
    void PromptBootloader() override { HandOver(); }
    void RowStarted(int index) override {
        HandOver();
        m_lines->RowStarted(m_phone, index);
    }
    void RowConfirmed(int index) override {
        HandOver();
        m_lines->RowConfirmed(m_phone, index);
    }
    void CheckProgress(qint64 done, qint64 total) override {
        HandOver();
        m_lines->Checking(m_phone, done, total);
    }
    void ToolText(const char*) override { HandOver(); }
    void PhoneAnswered(const PhoneFacts&) override { HandOver(); }
    void RunRefused(const char*) override { HandOver(); }

  private:
    void HandOver() const { std::lock_guard<std::mutex> lock(m_handOver); }

    mutable std::mutex m_handOver;
    const QByteArray m_prefix;
    const std::shared_ptr<CConsoleLines> m_lines;
    const int m_phone;
};
