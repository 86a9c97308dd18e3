#pragma once

#include "engine/station/CPhoneListing.h"
#include "engine/station/CSlotTable.h"
#include "engine/station/CStationPhones.h"
#include "ui/common/CFolderBox.h"
#include "ui/station/CDayCountsLoader.h"
#include "ui/station/CStationRuns.h"
#include "ui/station/StationDlgSeams.h"

#include <QByteArray>
#include <QDate>
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class CLogEdit;
class CMenuBar;
class CPastRunsView;
class CPhonePoller;
class CRecordWriter;
class CReportMaker;
class QAction;
class CSlotGrid;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

// The station: every phone at once, each in a run of its own (pinned with -s, locked against
// every other run on this computer) with its own tile, log, progress and verdict. The bench's
// slots (Config.ini's [SLOTS], read at start) come first, one tile each, whichever phone sits
// at each one's place; phones come from discovery (the client's USB listing, about once a
// second, off this thread) and from the operator (network phones, which never leave by
// themselves). The image folder box, its Login and its browser are the upgrade window's. The
// window shows; its runs (CStationRuns) start, stop and wait. Controls carry object names
// (IDC_FOLDER, IDC_PHONES, IDC_START_SELECTED, ...) for tests and screen readers.
class CStationDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CStationDlg(QWidget* parent = nullptr, StationDlgSeams seams = {});
    ~CStationDlg() override;

    // Auto-start on or off without asking for the password: --auto-start on the command line.
    // Turned on, every startable phone without a verdict starts at once.
    void SetAutoStart(bool on);
    bool IsAutoStart() const { return m_runs.IsAutoStart(); }
    // [STATION] TICKET=1 in Config.ini at start: a phone starts only once it holds a ticket.
    bool IsTicketsOn() const { return m_tickets; }
    // The ticket entered for key's phone, as a scanner gives it (its text, then Return): checked
    // by the one rule, refused in a box (nothing starts), else the phone's; with Auto-start on
    // it starts the phone if it may. False when refused or not taken (no phone, a run going).
    bool EnterTicket(const QByteArray& key, const QString& text);
    // The line above the phones: "Today: 57 passed, 3 failed, first pass 95%", "Today: ?".
    QString TodayText() const;
    // Adds a network phone (tcp:HOST[:PORT] or udp:HOST[:PORT]); false when it cannot be added
    // (CPhoneName::CheckNetworkPhone) or is there already (that tile is chosen). Auto-start
    // starts it.
    bool AddNetworkPhone(const QByteArray& serial);

    // For whoever keeps records of the runs: shows text once in the window, under the table,
    // however often it is asked for during the session; it stays until the window closes.
    void ShowNoticeOnce(const QString& text);

    const CStationPhones& Phones() const { return m_phones; }
    // The slots read from Config.ini (and those the administrator added since).
    const CSlotTable& Slots() const { return m_slots; }
    // The log of the phone with key (see CStationPhones), or null.
    const CLogEdit* LogOf(const QByteArray& key) const;

    // Closing passes here: every running tool is ended, no rescue reboot starts, and nothing
    // of a run touches the window afterwards.
    void done(int result) override;
    // For the program's end: waits up to limit, in all, for every run's thread; true if all
    // ended.
    bool WaitForRuns(std::chrono::milliseconds limit) const;
    // For the program's end, after WaitForRuns: waits up to limit for the runs' records to be
    // committed, then ends the record writer. False when a thread of it still works (a forward
    // to the shop's database): the program then ends with _Exit.
    bool CloseRecords(std::chrono::milliseconds limit);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void BuildControls();
    // Config.ini's [STATION] settings, read once at start; one it cannot use is told in a box.
    void ReadStationSettings();
    // Config.ini's [SLOTS] into the phones and discovery; what is left out, in one box.
    void LoadSlots(bool tellProblems);
    // Reads the day's counts again (the day may have turned).
    void LoadToday();
    void OnTodayAnswer(const CDayCounts& counts, const QString& error);
    CLogEdit* EnsureLog(const QByteArray& key);
    QList<QByteArray> SelectedKeys() const;
    // Starts each phone of keys that can start, and shows in one box what kept any from it.
    void StartPhones(const QList<QByteArray>& keys);
    void AutoStartEligible(const QList<QByteArray>& keys);
    QByteArray CurrentKey() const; // the chosen row's phone; empty when none
    void ShowCurrentLog();
    void ShowLiveLine();
    void UpdateButtons();
    void UpdateCounts();
    // A start refused for the whole station, in the line above the tiles; none: cleared.
    void ShowRefusal(const QString& text);
    // The place the chosen phone could give a slot (usb: path or tcp:HOST:PORT); empty: none.
    QByteArray AssignablePlace() const;

    void OnListed(const QList<ListedPhone>& phones);
    void OnListingFailed(const QString& reason);
    void OnStartSelected();
    void OnStartAll();
    void OnStopSelected();
    void OnAutoStart();
    void OnAddPhone();
    void OnAssignSlot();
    void OnLogin();
    void OnAbout();
    void OnReport();
    void OnReportDone(const QString& path, const QString& error);

    std::shared_ptr<IOperatorDialogs> m_dialogs;
    QString m_loginIniPath;
    QString m_toolDir;
    CFolderBox m_folderBox;
    CStationPhones m_phones;
    QHash<QByteArray, CLogEdit*> m_logs; // owned by the log stack
    QSet<QString> m_noticesShown;
    std::shared_ptr<CRecordWriter> m_records; // every run's record, written off this thread
    CStationRuns m_runs;                      // ends before the logs it writes to
    std::function<bool(const QUrl&)> m_openUrl;
    std::unique_ptr<CReportMaker> m_reportMaker;
    bool m_closed = false;
    bool m_tickets = false; // [STATION] TICKET=1: each phone waits for its repair ticket
    CSlotTable m_slots;
    QDate m_day; // the local day the counts are of

    CMenuBar* m_menu = nullptr; // Login, About and Report, and the keyboard's way into them
    QAction* m_reportEntry = nullptr;
    QLabel* m_banner = nullptr;
    QLabel* m_today = nullptr;
    QLineEdit* m_editFolder = nullptr;
    QPushButton* m_btnBrowse = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_refusal = nullptr;
    CSlotGrid* m_grid = nullptr;
    QPushButton* m_btnStartSelected = nullptr;
    QPushButton* m_btnStartAll = nullptr;
    QPushButton* m_btnStopSelected = nullptr;
    QPushButton* m_btnAutoStart = nullptr;
    QLineEdit* m_editPhone = nullptr;
    QPushButton* m_btnAddPhone = nullptr;
    QPushButton* m_btnAssignSlot = nullptr;
    QStackedWidget* m_logStack = nullptr;
    CLogEdit* m_noLog = nullptr; // shown while no phone is chosen
    QLabel* m_liveLine = nullptr;
    CPastRunsView* m_pastRuns = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_discovery = nullptr;
    QTimer* m_clock = nullptr;
    QTimer* m_endWatch = nullptr;
    CPhonePoller* m_poller = nullptr;
    std::unique_ptr<CDayCountsLoader> m_todayLoader; // last: its answers need the controls
};
