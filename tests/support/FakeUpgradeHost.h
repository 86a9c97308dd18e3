#pragma once

#include "engine/run/PhoneFacts.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"

#include <QByteArray>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

// A stand-in for a window as a run's host: it records every effect as one line ("log:Write modem
// file...", "pass", ...), the way a window would show them, and whether any came on a thread other
// than the one that made it. Once its stop signal is raised it does nothing, like a closed window.
// onPrompt runs in place of the operator's answer.
class FakeUpgradeHost : public UpgradeHost {
  public:
    explicit FakeUpgradeHost(std::shared_ptr<StopSignal> stop = nullptr)
        : m_stop(std::move(stop)) {}

    std::function<void()> onPrompt;
    // Also record the one-way notifications ("started:4", "text:LINE", "confirmed:4").
    bool recordNotifications = false;
    std::function<void(const char*)> onAppendLog; // runs once the line is recorded

    bool AppendLog(const char* text) override {
        if (!text)
            return false;
        const bool shown = Record(QStringLiteral("log:") + QString::fromLocal8Bit(text));
        if (shown && onAppendLog)
            onAppendLog(text);
        return shown;
    }
    void ClearLogAndStatus() override { Record(QStringLiteral("clear")); }
    void ShowPass() override { Record(QStringLiteral("pass")); }
    void ShowFail() override { Record(QStringLiteral("fail")); }
    void EnableUpgrade(bool enable) override {
        Record(enable ? QStringLiteral("upgrade:on") : QStringLiteral("upgrade:off"));
    }
    void EnableStop() override { Record(QStringLiteral("stop:on")); }
    void PromptBootloader() override {
        if (!Record(QStringLiteral("prompt")))
            return;
        if (onPrompt)
            onPrompt();
    }

    void RowStarted(int index) override {
        if (recordNotifications)
            Record(QStringLiteral("started:%1").arg(index));
    }
    void RowConfirmed(int index) override {
        if (recordNotifications)
            Record(QStringLiteral("confirmed:%1").arg(index));
    }
    void ToolText(const char* line) override {
        if (recordNotifications)
            Record(QStringLiteral("text:") + QString::fromLocal8Bit(line));
    }

    // The guard: a refusal is recorded as "refused:REASON" among the calls; the checksums'
    // progress and the phone's answer are kept apart, since every run has them.
    void RunRefused(const char* reason) override {
        Record(QStringLiteral("refused:") + QString::fromLocal8Bit(reason));
    }
    void CheckProgress(qint64 done, qint64 total) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_checking << qMakePair(done, total);
    }
    // Why the run failed, kept apart like the phone's answer: every failing run has one.
    void RunFailed(const char* reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failure = QString::fromLocal8Bit(reason);
    }
    QString Failure() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    void PhoneAnswered(const PhoneFacts& facts) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_facts = facts;
        ++m_phoneAnswers;
    }
    QList<QPair<qint64, qint64>> Checking() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_checking;
    }
    PhoneFacts Facts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_facts;
    }
    int PhoneAnswers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_phoneAnswers;
    }

    QStringList Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    bool CalledOffThread() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_offThread;
    }
    // The log lines recorded after the prompt, without their "log:" mark.
    QStringList LogAfterPrompt() const {
        QStringList lines;
        const QStringList all = Calls();
        const int from = all.indexOf(QStringLiteral("prompt"));
        for (int i = from + 1; i < all.size(); ++i)
            if (all[i].startsWith(QStringLiteral("log:")))
                lines << all[i].mid(4);
        return lines;
    }

  private:
    bool Record(const QString& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (QThread::currentThread() != m_thread)
            m_offThread = true;
        if (m_stop && m_stop->IsRequested())
            return false;
        m_calls << call;
        return true;
    }

    std::shared_ptr<StopSignal> m_stop;
    mutable std::mutex m_mutex;
    QStringList m_calls;
    QThread* const m_thread = QThread::currentThread();
    bool m_offThread = false;
    QList<QPair<qint64, qint64>> m_checking;
    PhoneFacts m_facts;
    QString m_failure;
    int m_phoneAnswers = 0;
};
