/*
 * Runs the station window: listings from the poller and typed network names fill the phone table,
 * the grid shows that table, and the buttons and ticket fields turn the operator's choice into
 * starts and stops of runs. The grid's current key ties the panes together, since log, live line,
 * past runs and slot assignment follow it, while the start and stop buttons follow the selection.
 * Timers look for ended runs, move the clocks and notice a new day. Closing sets a flag first,
 * then closes the runs and stops the poller, so that late listings and report answers are dropped.
 */
#include "ui/station/CStationDlg.h"

#include "KorvaneVersion.h"
#include "engine/run/CTicket.h"
#include "engine/run/OperatorTexts.h"
#include "engine/station/CPhoneName.h"
#include "engine/station/CPhonePoller.h"
#include "history/CDayCounts.h"
#include "history/CRecordWriter.h"
#include "history/CRunHistory.h"
#include "settings/CIniFile.h"
#include "settings/CLoginPassword.h"
#include "settings/CStationSettings.h"
#include "ui/common/AppIcon.h"
#include "ui/common/CAboutDlg.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CMenuBar.h"
#include "ui/common/COperatorDialogs.h"
#include "ui/common/DialogUnits.h"
#include "ui/station/CPastRunsView.h"
#include "ui/station/CReportMaker.h"
#include "ui/station/CSlotGrid.h"
#include "ui/station/CSlotTile.h"

#include <QAction>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the time column of running phones is drawn anew, and how often the runs' threads
// are looked at for their end.
constexpr int CLOCK_INTERVAL_MS = 500;
constexpr int END_WATCH_INTERVAL_MS = 50;

QPushButton* MakeButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(text);
    // No default button: Enter presses none of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QString Local(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

} // namespace

// Each seam left empty falls back to the real thing: the operator's own dialogs, the default login
// file, the desktop's way of opening a link. The log callback given to the runs makes a phone's
// log on demand and needs m_logStack, so no run may start before BuildControls has been through.
CStationDlg::CStationDlg(QWidget* parent, StationDlgSeams seams)
    : QDialog(parent),
      m_dialogs(seams.dialogs ? std::move(seams.dialogs) : std::make_shared<COperatorDialogs>()),
      m_loginIniPath(seams.loginIniPath.isEmpty() ? CLoginPassword::DefaultIniPath()
                                                  : seams.loginIniPath),
      m_toolDir(seams.toolDir), m_folderBox(m_dialogs, m_loginIniPath),
      m_records(std::make_shared<CRecordWriter>(CRunHistory::FromConfig())),
      m_runs(
          m_phones, [this](const QByteArray& key) -> CLogEdit& { return *EnsureLog(key); },
          m_toolDir, std::move(seams.threadFactory), m_records, m_loginIniPath),
      m_openUrl(seams.openUrl ? std::move(seams.openUrl)
                              : [](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      m_reportMaker(std::make_unique<CReportMaker>(
          CRunHistory::FromConfig(), m_records, this,
          [this](const QString& path, const QString& error) { OnReportDone(path, error); })) {
    // Must come first: the connections, the folder box and the settings read below all use widgets
    // made here.
    BuildControls();
    // Tool text arrives for any phone, but there is one live line, so the text of phones other
    // than the current one is passed over.
    connect(&m_phones, &CStationPhones::ToolTextChanged, this, [this](const QByteArray& key) {
        if (CurrentKey() == key)
            ShowLiveLine();
    });
    connect(&m_runs, &CStationRuns::RunEnded, this, [this](const QByteArray& serial) {
        m_pastRuns->RunEnded(Local(serial));
        LoadToday(); // its record joins the counts once written
    });
    m_folderBox.Attach(m_editFolder, m_btnBrowse);
    m_folderBox.DoDataExchange();
    m_folderBox.SetUnlocked(false);
    // Once the window is up, over it.
    QTimer::singleShot(0, this, [this] { m_folderBox.TellUnreadSettings(this); });
    ReadStationSettings();

    m_clock = new QTimer(this);
    m_clock->setInterval(CLOCK_INTERVAL_MS);
    connect(m_clock, &QTimer::timeout, this, [this] {
        m_grid->RefreshTimes();
        ShowLiveLine();
        // LoadToday sets m_day at once, whatever comes of the request, so a new date asks for its
        // counts once and not on every tick.
        if (QDate::currentDate() != m_day)
            LoadToday(); // midnight: a new day's counts
    });
    m_clock->start();
    m_endWatch = new QTimer(this);
    m_endWatch->setInterval(END_WATCH_INTERVAL_MS);
    // The end of a run is found by asking, not by a signal from its thread; RunEnded then comes
    // out in the window's thread. The record writer's notices are collected on the same tick.
    connect(m_endWatch, &QTimer::timeout, this, [this] {
        m_runs.CheckEnded();
        for (const QString& notice : m_records->TakeNotices())
            ShowNoticeOnce(notice);
    });
    m_endWatch->start();

    // Made before control returns to the event loop, because the clock tick and the end of a run
    // both reach LoadToday, which uses the loader unchecked.
    m_todayLoader = std::make_unique<CDayCountsLoader>(
        CRunHistory::FromConfig(), RunRecord::ThisHost(), m_records, this,
        [this](const CDayCounts& counts, const QString& error) { OnTodayAnswer(counts, error); });
    LoadToday();

    // An interval of zero or less gives a window without a poller, where phones come only from the
    // slots and by hand. That is why the other uses of m_poller test it for null.
    if (seams.discoveryInterval.count() > 0) {
        m_poller = new CPhonePoller(m_toolDir, seams.discoveryInterval, this);
        connect(m_poller, &CPhonePoller::Listed, this, &CStationDlg::OnListed);
        connect(m_poller, &CPhonePoller::ListingFailed, this, &CStationDlg::OnListingFailed);
    }
    // The slots before the first listing, so that every phone finds its slot from the start.
    LoadSlots(true);
    if (m_poller)
        m_poller->Start();
    UpdateButtons();
    UpdateCounts();
}

// Reads whether the station works with tickets and tells both sides: the phone table, which then
// requires one, and the grid, which shows the fields. The two must agree, or a phone would wait
// for a ticket that nobody can enter. Without a configuration file nothing is changed.
void CStationDlg::ReadStationSettings() {
    CIniFile config;
    if (!config.SetConfigFile())
        return;
    const CStationSettings settings = CStationSettings::Read(config);
    m_tickets = settings.Tickets();
    m_phones.SetTicketsRequired(m_tickets);
    m_grid->SetTicketsOn(m_tickets);
    if (!settings.TicketValueRefused())
        return;
    // Put together now and copied into the timer's call, because the settings read here are gone
    // by the time the box opens.
    const QString told = QString::fromLatin1(OperatorTexts::TICKET_SETTING_REFUSED)
                             .arg(QString::fromUtf8(settings.RefusedTicketValue()));
    QTimer::singleShot(0, this, [this, told] {
        auto dialogs = m_dialogs; // the box may outlive this window
        dialogs->ShowMessage(this, told, QString::fromLatin1(OperatorTexts::BOX_CAPTION),
                             QMessageBox::Warning);
    });
}

// The body runs before any member or child widget is destroyed, so the runs are closed while the
// phones and logs they use still exist. After a normal close through done() both calls come a
// second time; a window destroyed without it gets them only here.
CStationDlg::~CStationDlg() {
    m_runs.Close();
    if (m_poller)
        m_poller->Stop();
}

// Builds the window from top to bottom in the order of the layout and connects each control as it
// is made. Banner, refusal and notice start hidden and take up room only once they have something
// to say.
void CStationDlg::BuildControls() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Korvane station_V" KORVANE_VERSION));
    setWindowIcon(AppIcon::Icon());
    setFont(DialogUnits::TemplateFont(9));
    setSizeGripEnabled(true);

    auto* layout = new QVBoxLayout(this);

    m_menu = new CMenuBar(this);
    connect(m_menu->Login(), &QAction::triggered, this, &CStationDlg::OnLogin);
    connect(m_menu->About(), &QAction::triggered, this, &CStationDlg::OnAbout);
    m_reportEntry = m_menu->AddEntry(QString::fromLatin1(OperatorTexts::REPORT_ENTRY),
                                     QStringLiteral("IDM_REPORT"));
    connect(m_reportEntry, &QAction::triggered, this, &CStationDlg::OnReport);
    layout->setMenuBar(m_menu->Bar());

    // Plain and impossible to overlook: Auto-start flashes whatever is plugged in.
    m_banner = new QLabel(QString::fromLatin1(OperatorTexts::AUTO_START_BANNER), this);
    m_banner->setObjectName(QStringLiteral("IDC_AUTO_BANNER"));
    m_banner->setAccessibleName(m_banner->text());
    m_banner->setWordWrap(true);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setMargin(6);
    // The refusal band further down uses this font too, so a change here alters both.
    QFont bannerFont = m_banner->font();
    bannerFont.setBold(true);
    bannerFont.setPointSize(bannerFont.pointSize() + 3);
    m_banner->setFont(bannerFont);
    m_banner->setStyleSheet(QStringLiteral("QLabel { background: #ffd200; color: black; }"));
    m_banner->setVisible(false);
    layout->addWidget(m_banner);

    auto* package = new QGroupBox(QStringLiteral("Upgrade package"), this);
    package->setObjectName(QStringLiteral("IDC_PACKAGE_GROUP"));
    auto* packageRow = new QHBoxLayout(package);
    m_editFolder = new QLineEdit(package);
    m_editFolder->setObjectName(QStringLiteral("IDC_FOLDER"));
    m_editFolder->setReadOnly(true);
    m_editFolder->setAccessibleName(QStringLiteral("Image folder"));
    m_btnBrowse = MakeButton(QStringLiteral("&Browse..."), "IDC_BROWSE", package);
    m_btnBrowse->setAccessibleDescription(QStringLiteral("Select Folder"));
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { m_folderBox.OnBrowse(this); });
    packageRow->addWidget(m_editFolder, 1);
    packageRow->addWidget(m_btnBrowse);
    layout->addWidget(package);

    // A start refused for the whole station (an image missing): above the tiles, until a start
    // passes the check.
    m_refusal = new QLabel(this);
    m_refusal->setObjectName(QStringLiteral("IDC_REFUSAL"));
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->setMargin(6);
    m_refusal->setFont(bannerFont);
    m_refusal->setStyleSheet(QStringLiteral("QLabel { background: #ff0000; color: black; }"));
    m_refusal->setVisible(false);
    layout->addWidget(m_refusal);

    // How the day goes, above the phones; what a record says is never markup.
    m_today = new QLabel(this);
    m_today->setObjectName(QStringLiteral("IDC_TODAY"));
    m_today->setTextFormat(Qt::PlainText);
    QFont todayFont = m_today->font();
    todayFont.setBold(true);
    m_today->setFont(todayFont);
    m_today->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("IDC_COUNTS"));
    m_counts->setTextFormat(Qt::PlainText);
    QFont countsFont = m_counts->font();
    countsFont.setBold(true);
    countsFont.setPointSize(countsFont.pointSize() + 3);
    m_counts->setFont(countsFont);
    // What the tiles show, and beside it how the day goes: one line, the tiles keep the room.
    auto* countsRow = new QHBoxLayout;
    countsRow->addWidget(m_counts, 1);
    countsRow->addWidget(m_today);
    layout->addLayout(countsRow);

    m_grid = new CSlotGrid(m_phones, this);
    connect(m_grid, &CSlotGrid::TicketEntered, this,
            [this](const QByteArray& key, const QString& text) { EnterTicket(key, text); });
    // Both grid signals refresh the buttons because they rest on different things: Assign slot on
    // the current tile, Start selected and Stop selected on the chosen ones. Only a new current
    // tile changes the log.
    connect(m_grid, &CSlotGrid::CurrentChanged, this, [this] {
        ShowCurrentLog();
        UpdateButtons();
    });
    connect(m_grid, &CSlotGrid::SelectionChanged, this, [this] { UpdateButtons(); });
    // Any change of a phone can alter what may be started or stopped as well as the totals, so
    // both are worked out anew from the table instead of being adjusted.
    const auto phonesChanged = [this] {
        UpdateButtons();
        UpdateCounts();
    };
    connect(&m_phones, &CStationPhones::PhoneChanged, this, phonesChanged);
    connect(&m_phones, &CStationPhones::PhoneAdded, this, phonesChanged);
    // The grid and the report box share the spare height 5 to 2, as far as their minimum sizes
    // allow.
    layout->addWidget(m_grid, 5);

    auto* commands = new QHBoxLayout;
    // Every command has its letter (Alt and it); A stays About's.
    m_btnStartSelected = MakeButton(QStringLiteral("&Start selected"), "IDC_START_SELECTED", this);
    m_btnStartAll = MakeButton(QStringLiteral("Start a&ll"), "IDC_START_ALL", this);
    m_btnStopSelected = MakeButton(QStringLiteral("S&top selected"), "IDC_STOP_SELECTED", this);
    m_btnAutoStart = MakeButton(QStringLiteral("A&uto-start"), "IDC_AUTO_START", this);
    // A click flips a checkable button before its clicked signal arrives; OnAutoStart relies on
    // this and flips it back until the password is given.
    m_btnAutoStart->setCheckable(true);
    connect(m_btnStartSelected, &QPushButton::clicked, this, &CStationDlg::OnStartSelected);
    connect(m_btnStartAll, &QPushButton::clicked, this, &CStationDlg::OnStartAll);
    connect(m_btnStopSelected, &QPushButton::clicked, this, &CStationDlg::OnStopSelected);
    connect(m_btnAutoStart, &QPushButton::clicked, this, &CStationDlg::OnAutoStart);
    commands->addWidget(m_btnStartSelected);
    commands->addWidget(m_btnStartAll);
    commands->addWidget(m_btnStopSelected);
    commands->addWidget(m_btnAutoStart);
    commands->addStretch(1);
    m_editPhone = new QLineEdit(this);
    m_editPhone->setObjectName(QStringLiteral("IDC_PHONE_ENTRY"));
    m_editPhone->setAccessibleName(QStringLiteral("Network phone"));
    m_editPhone->setPlaceholderText(QStringLiteral("tcp:HOST[:PORT]"));
    m_btnAddPhone = MakeButton(QStringLiteral("Add &phone"), "IDC_ADD_PHONE", this);
    connect(m_btnAddPhone, &QPushButton::clicked, this, &CStationDlg::OnAddPhone);
    connect(m_editPhone, &QLineEdit::returnPressed, this, &CStationDlg::OnAddPhone);
    commands->addWidget(m_editPhone);
    commands->addWidget(m_btnAddPhone);
    m_btnAssignSlot = MakeButton(QStringLiteral("Assign sl&ot..."), "IDC_ASSIGN_SLOT", this);
    m_btnAssignSlot->setAccessibleDescription(
        QStringLiteral("Gives the chosen phone's place a slot in Config.ini (Login password)"));
    connect(m_btnAssignSlot, &QPushButton::clicked, this, &CStationDlg::OnAssignSlot);
    commands->addWidget(m_btnAssignSlot);
    layout->addLayout(commands);

    auto* report = new QGroupBox(QStringLiteral("Report"), this);
    report->setObjectName(QStringLiteral("IDC_REPORT_GROUP"));
    // The log beside the past runs: the tiles keep the window's height.
    auto* reportLayout = new QHBoxLayout(report);
    auto* logColumn = new QVBoxLayout;
    m_logStack = new QStackedWidget(report);
    m_logStack->setObjectName(QStringLiteral("IDC_LOGS"));
    // The page shown while the current key has no log of its own, so the stack has something to
    // show from the start.
    m_noLog = new CLogEdit(m_logStack);
    m_noLog->setObjectName(QStringLiteral("IDC_LOG"));
    m_noLog->setAccessibleName(QStringLiteral("Log"));
    m_logStack->addWidget(m_noLog);
    logColumn->addWidget(m_logStack, 1);
    // The chosen phone's tool line and row time, as the upgrade window shows its run's.
    m_liveLine = new QLabel(report);
    m_liveLine->setObjectName(QStringLiteral("IDC_LIVE"));
    m_liveLine->setAccessibleName(QStringLiteral("Tool"));
    // A label otherwise asks for at least the width of its text, and a long tool line would keep
    // the column from shrinking.
    m_liveLine->setMinimumWidth(1);
    logColumn->addWidget(m_liveLine);
    reportLayout->addLayout(logColumn, 1);
    m_pastRuns = new CPastRunsView(m_records->History(), m_records, report);
    reportLayout->addWidget(m_pastRuns, 1);
    layout->addWidget(report, 2);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("IDC_NOTICE"));
    m_notice->setWordWrap(true);
    m_notice->setVisible(false);
    layout->addWidget(m_notice);

    m_discovery = new QLabel(this);
    m_discovery->setObjectName(QStringLiteral("IDC_DISCOVERY"));
    m_discovery->setWordWrap(true);
    layout->addWidget(m_discovery);

    resize(1280, 800);
}

// Gives the log of a key, making it on first use, so it may be called as often as liked. The stack
// owns the widget and m_logs only finds it. No method here takes a log out again, so a phone that
// comes back under the same key goes on below its earlier lines.
CLogEdit* CStationDlg::EnsureLog(const QByteArray& key) {
    if (CLogEdit* log = m_logs.value(key))
        return log;
    auto* log = new CLogEdit(m_logStack);
    log->setObjectName(QStringLiteral("IDC_LOG"));
    log->setAccessibleName(QStringLiteral("Log"));
    m_logStack->addWidget(log);
    m_logs.insert(key, log);
    return log;
}

// Unlike EnsureLog this makes nothing: a key without a log gives null.
const CLogEdit* CStationDlg::LogOf(const QByteArray& key) const {
    return m_logs.value(key);
}

QList<QByteArray> CStationDlg::SelectedKeys() const {
    return m_grid->SelectedKeys();
}

// The operator's own start, which may answer with a box, unlike AutoStartEligible. At most one box
// opens, for the widest reason: the folder, then the station, then the single phones joined into
// one text. Buttons and refusal band are brought up to date before a box opens, since the window
// may be gone when it returns.
void CStationDlg::StartPhones(const QList<QByteArray>& keys) {
    const CStationRuns::StartOutcome outcome = m_runs.Start(keys, m_folderBox.Folder(), false);
    UpdateButtons();
    // Takes away the refusal of an earlier start. If this start is refused for the whole station
    // as well, the branch below fills the band again.
    if (outcome.checked)
        ShowRefusal(QString());
    auto dialogs = m_dialogs; // the box may outlive this window
    if (outcome.folderRefused) {
        dialogs->ShowMessage(
            this, Local(outcome.refusal.Message()), QString::fromLatin1(OperatorTexts::BOX_CAPTION),
            outcome.refusal.kind == RunStartResult::Kind::Empty ? QMessageBox::NoIcon
                                                                : QMessageBox::Warning);
    } else if (outcome.stationRefused) {
        // No phone starts: said once for the station, not only in each phone's log.
        ShowRefusal(Local(outcome.refusal.Message()));
        dialogs->ShowMessage(this, Local(outcome.refusal.Message()),
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
    } else if (!outcome.refused.isEmpty()) {
        // One box for the whole start, as the upgrade window shows its busy phone.
        dialogs->ShowMessage(this, outcome.refused.join(QLatin1Char('\n')),
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
    }
}

void CStationDlg::AutoStartEligible(const QList<QByteArray>& keys) {
    // Auto-start never opens a box: a refusal goes to each phone's log and above the tiles.
    const CStationRuns::StartOutcome outcome = m_runs.AutoStartEligible(keys, m_folderBox.Folder());
    // A refusal goes before a passed check. With neither, nothing was learnt about the station and
    // the band stays as it is.
    if (outcome.stationRefused)
        ShowRefusal(Local(outcome.refusal.Message()));
    else if (outcome.checked)
        ShowRefusal(QString());
    UpdateButtons();
}

// An empty text hides the band; any other is shown behind the fixed opening words. The accessible
// name is taken from the finished text, so a screen reader gets the same words.
void CStationDlg::ShowRefusal(const QString& text) {
    m_refusal->setText(text.isEmpty() ? QString()
                                      : QString::fromLatin1(OperatorTexts::STATION_REFUSED) + text);
    m_refusal->setAccessibleName(m_refusal->text());
    m_refusal->setVisible(!text.isEmpty());
}

void CStationDlg::UpdateCounts() {
    m_counts->setText(m_phones.CountsText());
    m_counts->setAccessibleName(m_counts->text());
}

// Reads the slot table from the configuration, at opening and again after a slot was assigned, and
// passes it on to the phone table, the logs and the poller. The whole table goes out both times,
// not just the new slot. Problems are told at opening only, so that an assignment does not repeat
// them.
void CStationDlg::LoadSlots(bool tellProblems) {
    CIniFile config;
    if (!config.SetConfigFile())
        return;
    m_slots = CSlotTable::FromEntries(config.ReadSection(CSlotTable::SECTION));
    m_phones.AddSlots(m_slots.Slots());
    for (const StationSlot& slot : m_slots.Slots())
        EnsureLog(CStationPhones::SlotKey(slot.label));
    if (m_poller)
        m_poller->SetSlots(m_slots);
    if (tellProblems && !m_slots.Problems().isEmpty()) {
        // Once the window is up, over it; those slots are left out, the rest stand.
        const QString text = m_slots.Problems().join(QLatin1Char('\n'));
        QTimer::singleShot(0, this, [this, text] {
            auto dialogs = m_dialogs; // the box may outlive this window
            dialogs->ShowMessage(this, text, QString::fromLatin1(OperatorTexts::BOX_CAPTION),
                                 QMessageBox::Warning);
        });
    }
    // Gives the arrow keys and the log pane a starting point, but never takes the operator away
    // from a tile already current.
    if (m_grid->CurrentKey().isEmpty() && m_phones.Count() > 0)
        m_grid->SelectKey(m_phones.At(0).key);
}

// The place of the current phone as the slot table writes it, or empty when it cannot be given a
// slot: no phone is current, it already has one, or it has neither a USB path nor a network name.
// The USB path goes first. UpdateButtons enables the button by the same answer.
QByteArray CStationDlg::AssignablePlace() const {
    const StationPhone* phone = m_phones.Find(CurrentKey());
    if (!phone || phone->IsSlot())
        return QByteArray();
    if (!phone->usbPath.isEmpty())
        return CSlotTable::NormalPlace(phone->usbPath);
    return phone->network ? CSlotTable::NormalPlace(phone->pin) : QByteArray();
}

// Assigns the current phone's place to a slot in four steps: password, label, checks, writing.
// Anything refused or cancelled on the way leaves the slots as they were.
void CStationDlg::OnAssignSlot() {
    // Taken once, before any box opens: listings may go on while the operator types, and what is
    // saved must be the place that was current at the click.
    const QByteArray place = AssignablePlace();
    if (place.isEmpty() || !m_folderBox.AskPassword(this))
        return;
    auto dialogs = m_dialogs; // the boxes may outlive this window
    const QString caption = QString::fromLatin1(OperatorTexts::BOX_CAPTION);
    // Suggests the number after the count of slots: with four slots the box opens with 5. Blanks
    // round the answer are dropped, and an empty answer counts as a cancel.
    const QString label = dialogs
                              ->AskText(this, QStringLiteral("Slot for %1:").arg(Local(place)),
                                        caption, QString::number(m_slots.Slots().size() + 1))
                              .trimmed();
    if (label.isEmpty())
        return;
    const int taken = m_slots.IndexOfPlace(place);
    QString refusal;
    if (!CSlotTable::IsValidLabel(label))
        refusal = QStringLiteral("A slot's label is text without = [ ; # or line breaks");
    else if (taken >= 0)
        refusal = QString::fromLatin1(OperatorTexts::SLOT_PLACE_TAKEN)
                      .arg(label, Local(place), m_slots.Slots().at(taken).label);
    if (refusal.isEmpty()) {
        // As the folder is written: never through a link at Config.ini's path.
        CIniFile config(CIniFile::Links::Refuse);
        // Begins as a failure with its reason, so if no configuration file can be set the operator
        // still reads why nothing was saved.
        CIniFile::WriteResult written{false, QStringLiteral("there is no current directory")};
        if (config.SetConfigFile())
            written = config.WriteBytes(CSlotTable::SECTION, label.toUtf8().constData(), place);
        if (!written.ok)
            refusal = QString::fromLatin1(OperatorTexts::SLOT_NOT_SAVED) + written.reason;
    }
    if (!refusal.isEmpty()) {
        dialogs->ShowMessage(this, refusal, caption, QMessageBox::Warning);
        return;
    }
    // The table is read back from the file instead of being added to in memory, so the tiles show
    // what was really written. Only after that is there a tile for the new label to select.
    LoadSlots(false);
    m_grid->SelectKey(CStationPhones::SlotKey(label));
}

// Takes in a new listing. The order matters: the table first, then a log for each newcomer, then a
// current tile if there is none, and only then Auto-start, whose refusals go into those logs.
void CStationDlg::OnListed(const QList<ListedPhone>& phones) {
    // An answer already on its way when the window closed must not start a phone.
    if (m_closed)
        return;
    m_discovery->clear();
    const QList<QByteArray> appeared = m_phones.ApplyListing(phones);
    for (const QByteArray& key : appeared) {
        CLogEdit* log = EnsureLog(key);
        const StationPhone* phone = m_phones.Find(key);
        // Told once per row: why the phone is never started, and what lets it open.
        if (phone && phone->HasNoPermission() && log->LogText().isEmpty()) {
            log->AppendLine(phone->reason);
            log->AppendLine(OperatorTexts::NO_PERMISSION_HINT);
        }
    }
    if (m_grid->CurrentKey().isEmpty() && m_phones.Count() > 0)
        m_grid->SelectKey(m_phones.At(0).key);
    AutoStartEligible(appeared);
    // Needed even if the current key did not change: a phone may have come into the current slot,
    // and the past runs shown belong to the phone, not to the slot.
    ShowCurrentLog();
}

// The reason stays in sight until a listing succeeds, when OnListed clears it.
void CStationDlg::OnListingFailed(const QString& reason) {
    m_discovery->setText(reason);
}

// Says true only if the phone was added. A name that fails the check is refused without a word, so
// a caller that wants to explain must check first, as OnAddPhone does; a phone already in the
// table is selected instead.
bool CStationDlg::AddNetworkPhone(const QByteArray& serial) {
    if (!CPhoneName::CheckNetworkPhone(serial).IsPassed())
        return false;
    if (!m_phones.AddNetworkPhone(serial)) {
        const int row = m_phones.RowOfPhone(serial);
        if (row >= 0)
            m_grid->SelectKey(m_phones.At(row).key);
        return false;
    }
    EnsureLog(serial);
    if (m_grid->CurrentKey().isEmpty())
        m_grid->SelectKey(serial);
    AutoStartEligible({serial});
    UpdateButtons();
    return true;
}

void CStationDlg::OnAddPhone() {
    const QByteArray serial = m_editPhone->text().trimmed().toLocal8Bit();
    if (serial.isEmpty())
        return;
    const CheckAnswer name = CPhoneName::CheckNetworkPhone(serial);
    if (!name.IsPassed()) {
        // The text stays in the entry, to be mended.
        auto dialogs = m_dialogs; // the box may outlive this window
        dialogs->ShowMessage(this, QString::fromLatin1(name.reason),
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
        return;
    }
    // One already there is chosen instead; the entry is done either way.
    AddNetworkPhone(serial);
    m_editPhone->clear();
}

void CStationDlg::OnStartSelected() {
    StartPhones(SelectedKeys());
}

void CStationDlg::OnStartAll() {
    // The keys of all phones go in, running ones too; which of them can start is left to m_runs.
    StartPhones(m_phones.Keys());
}

void CStationDlg::OnStopSelected() {
    m_runs.Stop(SelectedKeys());
}

// Switches Auto-start over. With it off, the click has already checked the button: it is unchecked
// here, the password is asked, and SetAutoStart checks it again if that was right. Turning it off
// needs no password. setChecked sends no clicked signal, so this does not call itself.
void CStationDlg::OnAutoStart() {
    // The button's own toggle is undone: only a right password turns Auto-start on.
    const bool wanted = !m_runs.IsAutoStart();
    m_btnAutoStart->setChecked(!wanted);
    if (wanted && !m_folderBox.AskPassword(this))
        return;
    SetAutoStart(wanted);
}

void CStationDlg::SetAutoStart(bool on) {
    // The runs must know first, because the phones already plugged in are offered to them at the
    // end. Turning Auto-start off asks no run to stop.
    m_runs.SetAutoStart(on);
    m_btnAutoStart->setChecked(on);
    m_banner->setVisible(on);
    if (on)
        AutoStartEligible(m_phones.Keys());
}

void CStationDlg::OnLogin() {
    m_folderBox.OnLogin(this);
}

void CStationDlg::OnAbout() {
    CAboutDlg(this).exec();
}

// Asks for a file and has the report made in the background; OnReportDone gets the answer. The
// suggested name holds the date with the year first, so reports in one folder sort by day.
void CStationDlg::OnReport() {
    auto dialogs = m_dialogs; // the box may outlive this window
    const QString suggested = QDir::home().filePath(
        QStringLiteral("korvane-report-%1.html").arg(QDate::currentDate().toString(Qt::ISODate)));
    const QString path =
        dialogs->ChooseSaveFile(QString::fromLatin1(OperatorTexts::REPORT_SAVE_TITLE), suggested,
                                QStringLiteral("Web pages (*.html)"));
    if (path.isEmpty() || m_closed)
        return;
    // One at a time: the entry comes back with the answer.
    if (!m_reportMaker->Start(path)) {
        dialogs->ShowMessage(this, QString::fromLatin1(OperatorTexts::NO_THREAD),
                             QString::fromLatin1(OperatorTexts::NO_THREAD_CAPTION),
                             QMessageBox::Critical);
        return;
    }
    // Disabled only after the start succeeded: the answer is what enables it again, and a failed
    // start brings none.
    m_reportEntry->setEnabled(false);
}

// The entry is enabled before anything else, whether the report worked or not. A finished report
// is opened at once; if that fails, the operator is told its path, as the file itself is there.
void CStationDlg::OnReportDone(const QString& path, const QString& error) {
    m_reportEntry->setEnabled(true);
    if (m_closed)
        return;
    auto dialogs = m_dialogs;
    if (!error.isEmpty())
        dialogs->ShowMessage(this, error, QString::fromLatin1(OperatorTexts::BOX_CAPTION),
                             QMessageBox::Warning);
    else if (!m_openUrl(QUrl::fromLocalFile(path)))
        dialogs->ShowMessage(this, QString::fromLatin1(OperatorTexts::REPORT_NOT_OPENED).arg(path),
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION),
                             QMessageBox::Information);
}

QByteArray CStationDlg::CurrentKey() const {
    return m_grid->CurrentKey();
}

// Brings the panes that follow the current tile into line with it: log, live line and past runs.
// With no current phone they show the spare log, an empty line and no serial.
void CStationDlg::ShowCurrentLog() {
    CLogEdit* log = m_logs.value(CurrentKey());
    m_logStack->setCurrentWidget(log ? log : m_noLog);
    ShowLiveLine();
    const StationPhone* phone = m_phones.Find(CurrentKey());
    m_pastRuns->ShowPhone(phone ? Local(phone->RecordSerial()) : QString());
}

// Takes a ticket typed or scanned in a tile and says whether it was accepted. It is turned down
// silently when tickets are off, the phone is unknown or its run is going on; a malformed one gets
// a box with the rule. Blanks are cut before the check, so " A17 " is judged as "A17".
bool CStationDlg::EnterTicket(const QByteArray& key, const QString& text) {
    const StationPhone* phone = m_phones.Find(key);
    if (!m_tickets || !phone || phone->IsRunning())
        return false;
    // Blanks a scanner or a hand adds at either end are no part of the ticket.
    const QString ticket = text.trimmed();
    if (!CTicket::IsValid(ticket)) {
        auto dialogs = m_dialogs; // the box may outlive this window
        dialogs->ShowMessage(this, CTicket::RuleText(),
                             QString::fromLatin1(OperatorTexts::BOX_CAPTION), QMessageBox::Warning);
        return false;
    }
    // Stored before Auto-start is asked below, because with tickets required the phone may become
    // startable only through this.
    if (!m_phones.SetTicket(key, ticket))
        return false;
    // Puts the trimmed text in the field and ends its state of being typed in; otherwise the tile
    // would go on keeping the operator's text over the phone's own ticket.
    if (CSlotTile* tile = m_grid->TileOf(key))
        tile->ShowTicket(ticket);
    AutoStartEligible({key});
    return true;
}

// Asks for today's counts, which arrive later in OnTodayAnswer. If the request cannot even be
// started, the same method is called directly with an error, so old counts do not stay up as if
// they were current.
void CStationDlg::LoadToday() {
    m_day = QDate::currentDate();
    if (!m_todayLoader->Request(m_day))
        OnTodayAnswer(CDayCounts(m_day), QString::fromLatin1(OperatorTexts::NO_THREAD));
}

void CStationDlg::OnTodayAnswer(const CDayCounts& counts, const QString& error) {
    m_today->setText(error.isEmpty() ? counts.HeaderText() : CDayCounts::UnknownText());
    // Why the counts are unknown; a tool tip would read a path or a server's words as markup.
    m_today->setToolTip(error.isEmpty() ? QString()
                                        : QStringLiteral("<p>%1</p>").arg(error.toHtmlEscaped()));
    // An empty error is the sign that the counts can be believed. Otherwise the tiles get none at
    // all, since zeros would read as a day without runs.
    m_grid->ShowDayCounts(error.isEmpty() ? std::optional<CDayCounts>(counts) : std::nullopt);
}

QString CStationDlg::TodayText() const {
    return m_today->text();
}

// Called on every clock tick as well as on new tool text, so the time in the line moves and a text
// cut to the old width fits again after a resize. The tool tip holds the whole line.
void CStationDlg::ShowLiveLine() {
    const StationPhone* phone = m_phones.Find(CurrentKey());
    const QString live = phone && phone->progress.GetState() != CRunProgress::State::Idle
                             ? phone->progress.LiveText()
                             : QString();
    m_liveLine->setText(
        m_liveLine->fontMetrics().elidedText(live, Qt::ElideRight, m_liveLine->width()));
    m_liveLine->setToolTip(live);
}

// Works out every button from the phone table and the selection, keeping nothing from the last
// call. Start and stop do not exclude each other: with one running and one startable phone chosen,
// both buttons are enabled.
void CStationDlg::UpdateButtons() {
    bool anyStartable = false;
    for (int row = 0; row < m_phones.Count() && !anyStartable; ++row)
        anyStartable = m_phones.CanStart(m_phones.At(row));
    bool selectedStartable = false;
    bool selectedRunning = false;
    for (const QByteArray& key : SelectedKeys()) {
        // A chosen key may no longer have a phone in the table; it then counts as neither
        // startable nor running.
        const StationPhone* phone = m_phones.Find(key);
        selectedStartable = selectedStartable || (phone && m_phones.CanStart(*phone));
        selectedRunning = selectedRunning || (phone && phone->IsRunning());
    }
    m_btnStartAll->setEnabled(anyStartable);
    m_btnStartSelected->setEnabled(selectedStartable);
    m_btnStopSelected->setEnabled(selectedRunning);
    m_btnAssignSlot->setEnabled(!AssignablePlace().isEmpty());
}

// Adds a notice below those already shown, each text once for the life of the window: A, B, A
// leaves two lines. Without this a notice repeated on the 50 ms tick would fill the window.
void CStationDlg::ShowNoticeOnce(const QString& text) {
    if (text.isEmpty() || m_noticesShown.contains(text))
        return;
    m_noticesShown.insert(text);
    const QString shown = m_notice->text();
    m_notice->setText(shown.isEmpty() ? text : shown + QLatin1Char('\n') + text);
    m_notice->setVisible(true);
}

// A dialog's close button ends up here too. The flag is set before the runs are closed, so
// whatever arrives meanwhile already finds the window closed.
void CStationDlg::done(int result) {
    m_closed = true;
    m_runs.Close();
    if (m_poller)
        m_poller->Stop();
    QDialog::done(result);
}

bool CStationDlg::WaitForRuns(std::chrono::milliseconds limit) const {
    return m_runs.WaitForRuns(limit);
}

// A step of its own because done() leaves the record writer open: runs still ending after the
// window has closed can have their records written first.
bool CStationDlg::CloseRecords(std::chrono::milliseconds limit) {
    return m_records->Close(limit);
}

void CStationDlg::keyPressEvent(QKeyEvent* event) {
    // Escape never closes the station: it would end every run at once.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
