#pragma once

#include "engine/run/RunStartResult.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"
#include "history/CRunRecordBuilder.h"

#include <QString>

#include <memory>
#include <mutex>

// A run's host that also gathers its run record: it hands every operation on to the front end's
// own host and notes the rows, the verdict and its reason, and what the phone told of itself.
// A run that ends with no verdict shown (stopped, interrupted) is recorded as STOPPED.
class CRecordingHost : public UpgradeHost {
  public:
    // inner: the front end's host; serial: what the run is pinned by (empty for an unpinned run,
    // whose record takes the serial the phone tells); plan: the run start's Ready answer (its
    // folder and images' sizes go into the record); program: the front end's name. The run's
    // start time is now.
    CRecordingHost(std::shared_ptr<UpgradeHost> inner, const QByteArray& serial,
                   const RunStartResult& plan, const QString& program);

    // The run's thread takes m_mutex in every operation and so does the destructor: the thread
    // starts tools between them, and the thread checker loses what it did before a tool's
    // start unless a lock both threads take follows it.
    ~CRecordingHost() override;
    bool AppendLog(const char* text) override {
        HandOver();
        return m_inner->AppendLog(text);
    }
    void ClearLogAndStatus() override {
        HandOver();
        m_inner->ClearLogAndStatus();
    }
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool enable) override {
        HandOver();
        m_inner->EnableUpgrade(enable);
    }
    void EnableStop() override {
        HandOver();
        m_inner->EnableStop();
    }
    void PromptBootloader() override;
    void RowStarted(int index) override;
    void RowConfirmed(int index) override;
    void ToolText(const char* line) override {
        HandOver();
        m_inner->ToolText(line);
    }
    void CheckProgress(qint64 done, qint64 total) override {
        HandOver();
        m_inner->CheckProgress(done, total);
    }
    // The phone's serial (for an unpinned run) and product go into the record; what it did not
    // tell stays empty, never a guess.
    void PhoneAnswered(const PhoneFacts& facts) override;
    // The signer's key ID goes into the record. Not handed on: the front end reads the signer
    // in the log, and its host needs no call it must guard from the run's thread.
    void SignatureVerified(const char* keyId) override;
    // An unpinned run's record names the phone it was pinned to (not handed on either).
    void PhonePinned(const char* pin) override;
    // The FAIL shown after it is recorded as REFUSED, with reason.
    void RunRefused(const char* reason) override;
    // The FAIL shown after it is recorded with reason.
    void RunFailed(const char* reason) override;

    // For a run that asks the bootloader prompt itself (an unpinned one): it is a run, one that
    // leaves a record, only once the prompt was answered with stop not raised. Call before the
    // run starts.
    void AwaitPrompt(std::shared_ptr<const StopSignal> stop);
    // Whether the run has begun in the sense of the records (see AwaitPrompt; always for others).
    bool IsRun() const;
    // The record as Finish gives it, the first time only, and only for a run (IsRun): false
    // otherwise, so that the run's end and a window's close never both record it.
    bool TakeRecord(RunRecord& record);

    // The station's slot the run's phone sits in; empty (the default): none.
    void SetSlot(const QString& slot);
    // The phone's own serial where the run is pinned by something else (its place); the record
    // keeps what the run was pinned by otherwise.
    void SetSerial(const QString& serial);
    // The repair ticket or IMEI the operator gave the run, for its record.
    void SetTicket(const QString& ticket);

    // The record of the run as it stands, ended now. Any thread may call it, also while the
    // run's thread is still ending.
    RunRecord Finish() const;

  private:
    void HandOver() const { std::lock_guard<std::mutex> lock(m_mutex); }

    const std::shared_ptr<UpgradeHost> m_inner;
    mutable std::mutex m_mutex;
    CRunRecordBuilder m_builder;
    int m_openRow = -1; // started, not yet confirmed
    RunRecord::Verdict m_verdict = RunRecord::Verdict::Stopped;
    QString m_failedPartition;
    bool m_refused = false;
    QString m_reason;
    std::shared_ptr<const StopSignal> m_promptStop; // set: a run only once prompted
    bool m_prompted = true;
    bool m_taken = false;
};
