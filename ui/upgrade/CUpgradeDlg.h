#pragma once

#include "engine/run/CRunProgress.h"
#include "engine/run/CRunStart.h"
#include "engine/run/CWorkerLauncher.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeHost.h"
#include "history/CRecordedRun.h"
#include "ui/common/CFolderBox.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CStatusField.h"
#include "ui/upgrade/CReportView.h"
#include "ui/upgrade/UpgradeDlgSeams.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class CMenuBar;
class CRecordWriter;
class CWindowHost;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The upgrade window: the image folder (locked until a Login), the log, the Upgrade button and
// the PASS/FAIL field. It is the host of every run; a worker reaches it only through a gate
// (CWindowHost) that the window closes when it goes, so a run outliving it touches nothing.
// Controls carry their template names as object names (IDC_FOLDER, IDC_UPGRADE, ...).
class CUpgradeDlg : public QDialog, public UpgradeHost {
    Q_OBJECT
  public:
    explicit CUpgradeDlg(QWidget* parent = nullptr, UpgradeDlgSeams seams = {});
    ~CUpgradeDlg() override;

    // The window's own host operations, for its own thread only (the Upgrade and Stop
    // commands, and the gate on behalf of the worker).
    bool AppendLog(const char* text) override;
    void ClearLogAndStatus() override;
    void ShowPass() override;
    void ShowFail() override;
    void EnableUpgrade(bool enable) override;
    void EnableStop() override;
    void PromptBootloader() override;
    void RowStarted(int index) override;
    void RowConfirmed(int index) override;
    void ToolText(const char* line) override;
    void CheckProgress(qint64 done, qint64 total) override;
    void RunRefused(const char* reason) override;

    // Closing passes here: from now on no run touches the window, and the running tool ends.
    void done(int result) override;

    // For the program's end: waits up to limit for the last run's thread; true if it ended.
    bool WaitForWorker(std::chrono::milliseconds limit) const;
    // Waits up to limit until every record handed in so far is committed; true when all are.
    bool WaitForRecords(std::chrono::milliseconds limit) const;
    // For the program's end, after WaitForWorker: waits up to limit for the runs' records to be
    // committed, then ends the record writer. False when a thread of it still works (a forward
    // to the shop's database): the program then ends with _Exit.
    bool CloseRecords(std::chrono::milliseconds limit);

    // Top-left corner of the icon drawn in a minimised window: half the spare room, rounded
    // up, truncated toward zero when the icon is wider than the client area.
    static QPoint MinimisedIconPos(const QSize& client, const QSize& icon);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void BuildControls();
    void OnInitDialog();
    // The run holds the lock to its end.
    void StartWorker(const RunStartResult& plan, CRecordedRun::Lock lock);
    void ShowFolderMessage(const RunStartResult& refusal, QMessageBox::Icon icon);
    void ShowProgress(); // the bar and the live line from m_progress
    void FocusFirstTabStop();

    void OnBrowse();
    void OnUpgrade();
    void OnStop();
    void OnLogin();
    void OnAbout();

    std::shared_ptr<IOperatorDialogs> m_dialogs;
    QString m_loginIniPath;
    CFolderBox m_folderBox; // the folder, its box and browse button, and Login's lock on them
    std::shared_ptr<StopSignal> m_stop; // raised when the window goes

    const QString m_toolDir; // as for CFastbootRunner
    const CWorkerLauncher::ThreadFactory m_threads;
    CRunStart m_runStart;
    CLogEdit m_log;
    CStatusField m_status;
    CReportView m_report;
    QIcon m_hIcon;
    QFont m_fontStatus;

    QObject m_hostContext; // receives the worker's calls on the window's thread
    std::shared_ptr<CWindowHost> m_host;
    // Every run's record, written off this thread.
    std::shared_ptr<CRecordWriter> m_records;
    std::unique_ptr<CRecordedRun> m_run; // the last run started
    QTimer m_noticeTick;                 // a record writer's notice goes into the log

    CMenuBar* m_menu = nullptr;  // Login and About, and the keyboard's way into them
    QWidget* m_client = nullptr; // the template's client area, below the menu bar
    QLabel* m_labelFolder = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QPushButton* m_btnUpgrade = nullptr;
    QPushButton* m_btnStop = nullptr;
    QGroupBox* m_groupPackage = nullptr;
    QGroupBox* m_groupReport = nullptr;

    // The row below the template: the run's progress by bytes and the tool's live line.
    CRunProgress m_progress;
    QTimer m_progressTick; // the row's seconds and the run's time go on while the tool is quiet
    QWidget* m_progressRow = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_liveLine = nullptr;

    bool m_runTookUpgradeFocus = false;    // disabling Upgrade moved the focus away from it
    QPointer<QWidget> m_focusAfterDisable; // and put it here
};
