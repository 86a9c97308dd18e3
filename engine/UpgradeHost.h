#pragma once

// The window operations the flash sequence needs. The worker reaches the screen only
// through these; each takes effect before the call returns, in the order called.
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
    // Copies the folder fixed for this run, NUL included, into a buffer of PATH_BUFFER_SIZE bytes.
    virtual void GetFolder(char* buffer) = 0;
    // Asks the operator to confirm the phone is in its bootloader; returns once dismissed.
    virtual void PromptBootloader() = 0;
};
