#pragma once

class CLogEdit;
class CStatusField;

// What the window's host operations do to the log and the status field. Call on the
// window's thread; the worker's calls reach it through the window's hand-over.
class CReportView {
  public:
    CReportView(CLogEdit& log, CStatusField& status) : m_log(log), m_status(status) {}

    // Appends text, up to its terminating NUL, as one log line. A null text changes nothing
    // and answers false.
    bool AppendLog(const char* text);
    // Empties the log, then the status field.
    void ClearLogAndStatus();
    void ShowPass();
    void ShowFail();

  private:
    CLogEdit& m_log;
    CStatusField& m_status;
};
