#pragma once

#include <QtGlobal>

struct PhoneFacts;

// The window operations the flash sequence needs. The worker reaches the screen only
// through these; each operation takes effect before the call returns, in the order called.
// The notifications at the end are one-way: they return at once and never wait for the
// screen; a host shows them in order with the operations, and may drop a tool line that a
// newer one replaces.
class UpgradeHost {
  public:
    virtual ~UpgradeHost() = default;

    // Appends text (NUL-terminated, local 8-bit encoding) as one log line. A null text
    // does nothing and answers false.
    virtual bool AppendLog(const char* text) = 0;
    // Empties the log, then the status field.
    virtual void ClearLogAndStatus() = 0;
    virtual void ShowPass() = 0;
    virtual void ShowFail() = 0;
    virtual void EnableUpgrade(bool enable) = 0;
    virtual void EnableStop() = 0;
    // Asks the operator to confirm the phone is in its bootloader; returns once dismissed.
    virtual void PromptBootloader() = 0;

    // Row index (of g_imageTable) is about to be written; its progress line is in the log.
    virtual void RowStarted(int index) { (void)index; }
    // Row index's write was confirmed, and the tool's text is in the log.
    virtual void RowConfirmed(int index) { (void)index; }
    // The running tool's current line (NUL-terminated, 8-bit, no control characters) changed;
    // see CLiveLine. The text is the caller's: copy it before returning.
    virtual void ToolText(const char* line) { (void)line; }
    // Before the first row, while the set's checksums are computed: done of total bytes hashed.
    virtual void CheckProgress(qint64 done, qint64 total) {
        (void)done;
        (void)total;
    }
    // What the phone listed in answer to `getvar all` (answered false: it told nothing), once
    // per run, before any write. The facts are the caller's: copy what is kept.
    virtual void PhoneAnswered(const PhoneFacts& facts) { (void)facts; }
    // The set's SHA256SUMS verified under a signature by the trusted key keyId (NUL-terminated,
    // as minisign shows it), before any write; its line is already in the log.
    virtual void SignatureVerified(const char* keyId) { (void)keyId; }
    // A run that was to reach whichever phone the client finds listed exactly one, and every
    // later call is pinned to it by pin (NUL-terminated: its serial, or its usb: path).
    virtual void PhonePinned(const char* pin) { (void)pin; }
    // The guard refused the run before any write; reason (NUL-terminated, 8-bit) is already in
    // the log, and the FAIL shown follows. Nothing was written and no reboot follows.
    virtual void RunRefused(const char* reason) { (void)reason; }
    // The run failed after the guard: reason (NUL-terminated, 8-bit) says why in one line (the
    // failed call's FAILED line, the tool that could not start, the reboot that was not
    // answered), and the FAIL shown follows.
    virtual void RunFailed(const char* reason) { (void)reason; }
};
