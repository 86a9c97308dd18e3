#pragma once

#include <QObject>

class QDialog;
class QSocketNotifier;

// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, Ctrl-C in the terminal that started the
// program) as the window's close box: the handler only writes the signal's number into a pipe,
// and the window's thread closes every box the window has open, then the window itself, so that
// its close ends every running tool with no rescue reboot and records the runs still going as
// STOPPED. SIGXFSZ is ignored while it lives: a full or limited disk is the record writer's
// error to report. One per program; the earlier dispositions come back when it goes.
class CCloseSignals : public QObject {
    Q_OBJECT
  public:
    explicit CCloseSignals(QDialog& window, QObject* parent = nullptr);
    ~CCloseSignals() override;
    CCloseSignals(const CCloseSignals&) = delete;
    CCloseSignals& operator=(const CCloseSignals&) = delete;

    // False when the pipe could not be made (the signals then keep their defaults).
    bool IsInstalled() const { return m_notifier != nullptr; }
    // The last signal taken; 0 while none came.
    int Received() const { return m_received; }

  private:
    void OnSignal();

    QDialog& m_window;
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};
