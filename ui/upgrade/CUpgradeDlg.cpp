#include "ui/upgrade/CUpgradeDlg.h"

#include "KorvaneVersion.h"
#include "engine/run/OperatorTexts.h"
#include "history/CRecordWriter.h"
#include "history/CRunHistory.h"
#include "settings/CLoginPassword.h"
#include "ui/common/AppIcon.h"
#include "ui/common/CAboutDlg.h"
#include "ui/common/CMenuBar.h"
#include "ui/common/COperatorDialogs.h"
#include "ui/common/CWindowHost.h"
#include "ui/common/DialogUnits.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

namespace {

// The template's client area, in dialog units.
constexpr int CLIENT_WIDTH = 336;
constexpr int CLIENT_HEIGHT = 241;
// The row below it that shows the run's progress, in the same units.
constexpr int PROGRESS_ROW_HEIGHT = 14;
// The bar counts in steps of this many parts of the whole.
constexpr int PROGRESS_STEPS = 10000;
constexpr int PROGRESS_TICK_MS = 250;
constexpr int NOTICE_TICK_MS = 500;

QPushButton* MakeButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // Plain push buttons: none is a default button, and Enter presses none of them.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* parent, UpgradeDlgSeams seams)
    : QDialog(parent),
      m_dialogs(seams.dialogs ? std::move(seams.dialogs) : std::make_shared<COperatorDialogs>()),
      m_loginIniPath(seams.loginIniPath.isEmpty() ? CLoginPassword::DefaultIniPath()
                                                  : seams.loginIniPath),
      m_folderBox(m_dialogs, m_loginIniPath), m_stop(std::make_shared<StopSignal>()),
      m_toolDir(std::move(seams.toolDir)), m_threads(std::move(seams.threadFactory)),
      m_runStart(m_loginIniPath), m_report(m_log, m_status) {
    m_host = std::make_shared<CWindowHost>(m_hostContext, *this, m_stop);
    m_records = std::make_shared<CRecordWriter>(CRunHistory::FromConfig());
    m_noticeTick.setInterval(NOTICE_TICK_MS);
    connect(&m_noticeTick, &QTimer::timeout, this, [this] {
        for (const QString& notice : m_records->TakeNotices())
            AppendLog(notice.toLocal8Bit().constData());
    });
    m_noticeTick.start();

    m_hIcon = AppIcon::Icon();

    // Enter and Escape are discarded for every widget of this window, before the widget or
    // the dialog sees them; the window's own boxes and dialogs keep theirs. Installed before
    // the menu bar's keyboard, which therefore sees every key first and keeps those it takes.
    qApp->installEventFilter(this);

    BuildControls();
    OnInitDialog();
    // Once the window is up, over it.
    QTimer::singleShot(0, this, [this] { m_folderBox.TellUnreadSettings(this); });
}

CUpgradeDlg::~CUpgradeDlg() {
    m_host->Close();
}

void CUpgradeDlg::BuildControls() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    m_menu = new CMenuBar(this, [this] { FocusFirstTabStop(); });
    connect(m_menu->Login(), &QAction::triggered, this, &CUpgradeDlg::OnLogin);
    connect(m_menu->About(), &QAction::triggered, this, &CUpgradeDlg::OnAbout);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("client"));
    const QFont font = DialogUnits::TemplateFont(9);
    m_client->setFont(font);
    const DialogUnits du(font);

    // Template order, which is also the tab order (Qt's focus chain follows creation order).
    m_labelFolder = new QLabel(QStringLiteral("Image folder"), m_client);
    m_labelFolder->setObjectName(QStringLiteral("IDC_FOLDER_LABEL"));
    m_labelFolder->setGeometry(du.Rect(8, 190, 35, 8));
    m_labelFolder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_labelFolder->setVisible(false);

    m_editFolder = new QLineEdit(m_client);
    m_editFolder->setObjectName(QStringLiteral("IDC_FOLDER"));
    m_editFolder->setGeometry(du.Rect(11, 18, 290, 14));
    m_editFolder->setReadOnly(true);
    m_editFolder->setAccessibleName(QStringLiteral("Image folder"));

    m_btnBrowse = MakeButton(QStringLiteral("..."), m_client);
    m_btnBrowse->setObjectName(QStringLiteral("IDC_BROWSE"));
    m_btnBrowse->setGeometry(du.Rect(304, 17, 18, 14));
    m_btnBrowse->setAccessibleName(QStringLiteral("..."));
    m_btnBrowse->setAccessibleDescription(QStringLiteral("Select Folder"));
    connect(m_btnBrowse, &QPushButton::clicked, this, &CUpgradeDlg::OnBrowse);
    m_folderBox.Attach(m_editFolder, m_btnBrowse);

    m_btnUpgrade = MakeButton(QStringLiteral("Upgrade"), m_client);
    m_btnUpgrade->setObjectName(QStringLiteral("IDC_UPGRADE"));
    m_btnUpgrade->setGeometry(du.Rect(33, 200, 51, 22));
    m_btnUpgrade->setAccessibleName(QStringLiteral("Upgrade"));
    connect(m_btnUpgrade, &QPushButton::clicked, this, &CUpgradeDlg::OnUpgrade);

    m_log.setParent(m_client);
    m_log.setObjectName(QStringLiteral("IDC_LOG"));
    m_log.setGeometry(du.Rect(10, 48, 311, 134));
    m_log.setFocusPolicy(Qt::StrongFocus);
    m_log.setAccessibleName(QStringLiteral("Log"));

    m_btnStop = MakeButton(QStringLiteral("Stop"), m_client);
    m_btnStop->setObjectName(QStringLiteral("IDC_STOP"));
    m_btnStop->setGeometry(du.Rect(95, 203, 50, 14));
    m_btnStop->setAccessibleName(QStringLiteral("Stop"));
    m_btnStop->setVisible(false);
    connect(m_btnStop, &QPushButton::clicked, this, &CUpgradeDlg::OnStop);

    m_status.setParent(m_client);
    m_status.setObjectName(QStringLiteral("IDC_STATUS"));
    m_status.setGeometry(du.Rect(167, 193, 158, 39));
    m_status.setAccessibleName(QStringLiteral("Status"));

    m_groupPackage = new QGroupBox(QStringLiteral("Static"), m_client);
    m_groupPackage->setObjectName(QStringLiteral("IDC_PACKAGE_GROUP"));
    m_groupPackage->setGeometry(du.Rect(7, 5, 322, 32));

    m_groupReport = new QGroupBox(QStringLiteral("Report"), m_client);
    m_groupReport->setObjectName(QStringLiteral("IDC_REPORT_GROUP"));
    m_groupReport->setGeometry(du.Rect(7, 38, 322, 148));
    m_groupReport->setAccessibleName(QStringLiteral("Report"));

    // Frames stay behind what they frame, or they would take its clicks; raising a widget
    // changes its drawing order only, not the tab order.
    m_groupPackage->lower();
    m_groupReport->lower();

    const int menuHeight = m_menu->Bar()->sizeHint().height();
    const QSize client = du.Size(CLIENT_WIDTH, CLIENT_HEIGHT);
    m_menu->Bar()->setGeometry(0, 0, client.width(), menuHeight);
    m_client->setGeometry(0, menuHeight, client.width(), client.height());

    // Beside the template, not in it: every control of the template keeps its place.
    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("progress_row"));
    m_progressRow->setFont(font);
    const QSize row = du.Size(CLIENT_WIDTH, PROGRESS_ROW_HEIGHT);
    m_progressRow->setGeometry(0, menuHeight + client.height(), row.width(), row.height());
    m_progressBar = new QProgressBar(m_progressRow);
    m_progressBar->setObjectName(QStringLiteral("progress"));
    m_progressBar->setGeometry(du.Rect(7, 1, 120, 11));
    m_progressBar->setRange(0, PROGRESS_STEPS);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(QString());
    m_progressBar->setAccessibleName(QStringLiteral("Progress"));
    m_liveLine = new QLabel(m_progressRow);
    m_liveLine->setObjectName(QStringLiteral("live_line"));
    m_liveLine->setGeometry(du.Rect(131, 1, 198, 11));
    m_liveLine->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_liveLine->setTextFormat(Qt::PlainText); // the tool's words are never markup
    m_liveLine->setAccessibleName(QStringLiteral("Tool output"));
    for (QWidget* w : {static_cast<QWidget*>(m_progressBar), static_cast<QWidget*>(m_liveLine)})
        w->setFocusPolicy(Qt::NoFocus);
    m_progressTick.setInterval(PROGRESS_TICK_MS);
    connect(&m_progressTick, &QTimer::timeout, this, &CUpgradeDlg::ShowProgress);
    // The template's size is the client area; the window grows by the menu bar.
    setFixedSize(client.width(), client.height() + menuHeight + row.height());
}

void CUpgradeDlg::OnInitDialog() {
    m_folderBox.DoDataExchange();

    setWindowIcon(m_hIcon);

    m_groupPackage->setTitle(QStringLiteral("Upgrade package"));
    m_groupPackage->setAccessibleName(QStringLiteral("Upgrade package"));
    m_btnUpgrade->setText(QStringLiteral("Upgrade"));
    m_btnStop->setText(QStringLiteral("Stop"));

    m_folderBox.SetUnlocked(false);

    setWindowTitle(QStringLiteral("Korvane_V" KORVANE_VERSION));

    // Read again from the same file; the folder box keeps what the exchange above put there.
    m_folderBox.LoadSettings();

    m_fontStatus = CStatusField::MakeStatusFont();
    m_status.setFont(m_fontStatus);

    FocusFirstTabStop();
}

void CUpgradeDlg::FocusFirstTabStop() {
    // As a dialog manager does: the first enabled, visible tab stop in tab order.
    for (QWidget* w = m_client->nextInFocusChain(); w && w != m_client; w = w->nextInFocusChain()) {
        if (w->isAncestorOf(m_client) || !m_client->isAncestorOf(w))
            continue;
        if (w->isEnabled() && !w->isHidden() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void CUpgradeDlg::OnBrowse() {
    m_folderBox.OnBrowse(this);
}

void CUpgradeDlg::OnUpgrade() {
    ClearLogAndStatus();
    const RunStartResult start = m_runStart.Check(m_folderBox.Folder());
    switch (start.kind) {
    case RunStartResult::Kind::Ready:
        break;
    case RunStartResult::Kind::Empty:
        ShowFolderMessage(start, QMessageBox::NoIcon);
        return;
    case RunStartResult::Kind::TooLong:
    case RunStartResult::Kind::NotHandOver:
        ShowFolderMessage(start, QMessageBox::Warning);
        return;
    case RunStartResult::Kind::Missing:
    case RunStartResult::Kind::Ambiguous:
        AppendLog(start.Message().constData());
        return;
    }

    // The window's phone is whichever the tool finds, so its run excludes every other run.
    CRecordedRun::Lock lock = CRecordedRun::TakeLock({});
    if (!lock.IsHeld()) {
        auto dialogs = m_dialogs;
        dialogs->ShowMessage(this, lock.Refusal(), QString::fromLatin1(OperatorTexts::BOX_CAPTION),
                             QMessageBox::Warning);
        EnableUpgrade(true);
        return;
    }
    StartWorker(start, std::move(lock));
}

void CUpgradeDlg::ShowFolderMessage(const RunStartResult& refusal, QMessageBox::Icon icon) {
    auto dialogs = m_dialogs;
    dialogs->ShowMessage(this, QString::fromLocal8Bit(refusal.Message()),
                         QString::fromLatin1(OperatorTexts::BOX_CAPTION), icon);
}

void CUpgradeDlg::StartWorker(const RunStartResult& plan, CRecordedRun::Lock lock) {
    // Disabled before the thread exists, so that a second click can never start a second run.
    EnableUpgrade(false);
    m_progress = CRunProgress(CRunProgress::MeasureImages(plan));
    m_progressTick.stop();
    ShowProgress();

    // The run reaches the window only through the gate; nothing of the window is touched from
    // the worker's thread. The window's phone is whichever the client finds: the record takes
    // the serial and product the phone tells of itself, once the prompt is answered.
    CRecordedRun::Setup setup;
    setup.program = QStringLiteral("korvane");
    setup.toolDir = m_toolDir;
    setup.threads = m_threads;
    auto run = std::make_unique<CRecordedRun>(plan, m_host, setup, m_stop, m_records);
    if (run->Start(std::move(lock))) {
        m_run = std::move(run);
        return;
    }
    auto dialogs = m_dialogs;
    dialogs->ShowMessage(this, QString::fromLatin1(OperatorTexts::NO_THREAD),
                         QString::fromLatin1(OperatorTexts::NO_THREAD_CAPTION),
                         QMessageBox::NoIcon);
    EnableUpgrade(true);
}

void CUpgradeDlg::OnStop() {
    EnableUpgrade(true);
    ClearLogAndStatus();
}

void CUpgradeDlg::OnLogin() {
    m_folderBox.OnLogin(this);
}

void CUpgradeDlg::OnAbout() {
    CAboutDlg(this).exec();
}

bool CUpgradeDlg::AppendLog(const char* text) {
    return m_report.AppendLog(text);
}

void CUpgradeDlg::ClearLogAndStatus() {
    m_report.ClearLogAndStatus();
}

void CUpgradeDlg::ShowPass() {
    m_report.ShowPass();
    m_progress.Finish(true);
    m_progressTick.stop();
    ShowProgress();
}

void CUpgradeDlg::ShowFail() {
    m_report.ShowFail();
    m_progress.Finish(false);
    m_progressTick.stop();
    ShowProgress();
}

void CUpgradeDlg::RunRefused(const char* reason) {
    m_progress.Refused(QByteArray(reason));
}

void CUpgradeDlg::RowStarted(int index) {
    m_progress.RowStarted(index);
    if (m_progress.GetState() == CRunProgress::State::Running && !m_progressTick.isActive())
        m_progressTick.start();
    ShowProgress();
}

void CUpgradeDlg::RowConfirmed(int index) {
    m_progress.RowConfirmed(index);
    ShowProgress();
}

void CUpgradeDlg::ToolText(const char* line) {
    if (!line)
        return;
    m_progress.ToolText(QByteArray(line));
    ShowProgress();
}

void CUpgradeDlg::CheckProgress(qint64 done, qint64 total) {
    m_progress.Checking(done, total);
    ShowProgress();
}

void CUpgradeDlg::ShowProgress() {
    // While checking, the share hashed; then the writes' share from 0 again.
    const qint64 total = m_progress.BytesTotal();
    const int value =
        m_progress.GetState() == CRunProgress::State::Checking
            ? int(m_progress.Fraction() * PROGRESS_STEPS)
            : (total > 0 ? int(m_progress.BytesConfirmed() * PROGRESS_STEPS / total) : 0);
    // QProgressBar replaces only %p, %v and %m, none of which the text can hold ("43% · ").
    // The text first: whoever hears the value change reads the text that goes with it.
    m_progressBar->setFormat(
        m_progress.GetState() == CRunProgress::State::Idle ? QString() : m_progress.TimesText());
    m_progressBar->setValue(value);
    const QString live = m_progress.LiveText();
    m_liveLine->setText(
        m_liveLine->fontMetrics().elidedText(live, Qt::ElideRight, m_liveLine->width()));
    m_liveLine->setToolTip(live);
}

void CUpgradeDlg::EnableUpgrade(bool enable) {
    if (!enable) {
        // Qt moves the focus off a button that gets disabled; an operator who pressed Upgrade
        // with Space must find it there again for the next phone.
        const bool hadFocus = m_btnUpgrade->isEnabled() && focusWidget() == m_btnUpgrade;
        m_btnUpgrade->setEnabled(false);
        if (hadFocus) {
            m_runTookUpgradeFocus = true;
            m_focusAfterDisable = focusWidget();
        }
        return;
    }
    m_btnUpgrade->setEnabled(true);
    if (!m_runTookUpgradeFocus)
        return;
    m_runTookUpgradeFocus = false;
    if (m_menu->HasKeyboard()) {
        // Leaving the bar later brings the keyboard back to Upgrade, not to where it fell.
        if (m_menu->ReturnFocus() == m_focusAfterDisable)
            m_menu->SetReturnFocus(m_btnUpgrade);
        return;
    }
    // Only if the focus still stands where the run put it: a control the operator chose
    // meanwhile keeps it.
    QWidget* now = focusWidget();
    if (!now || now == m_focusAfterDisable || !now->isEnabled())
        m_btnUpgrade->setFocus(Qt::OtherFocusReason);
}

void CUpgradeDlg::EnableStop() {
    m_btnStop->setEnabled(true);
}

void CUpgradeDlg::PromptBootloader() {
    // The box may outlive this window (closed from within its loop): hold our own reference
    // to the dialogs and touch nothing of the window afterwards.
    auto dialogs = m_dialogs;
    dialogs->ShowMessage(this, QString::fromLatin1(OperatorTexts::PROMPT),
                         QCoreApplication::applicationName(), QMessageBox::Warning);
}

void CUpgradeDlg::done(int result) {
    m_host->Close();
    // A run still going when the window closes is recorded as it stands, now.
    if (m_run)
        m_run->RecordNow();
    QDialog::done(result);
}

bool CUpgradeDlg::WaitForWorker(std::chrono::milliseconds limit) const {
    return !m_run || m_run->WaitForEnd(limit);
}

bool CUpgradeDlg::WaitForRecords(std::chrono::milliseconds limit) const {
    return m_records->WaitIdle(limit);
}

bool CUpgradeDlg::CloseRecords(std::chrono::milliseconds limit) {
    return m_records->Close(limit);
}

QPoint CUpgradeDlg::MinimisedIconPos(const QSize& client, const QSize& icon) {
    // Signed division truncates toward zero: a client 30 wide with a 32-wide icon gives 0.
    return QPoint((client.width() - icon.width() + 1) / 2,
                  (client.height() - icon.height() + 1) / 2);
}

bool CUpgradeDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only this window's widgets: its boxes and dialogs keep their own keys. A key the menu bar
    // takes while it has the keyboard never comes here.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // Enter never presses a button and Escape never closes the window.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CUpgradeDlg::paintEvent(QPaintEvent* event) {
    // Most desktops never paint a minimised window; where one does, the icon stands centred.
    if (isMinimized()) {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        const int side = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
        const QSize iconSize(side, side);
        m_hIcon.paint(&painter, QRect(MinimisedIconPos(size(), iconSize), iconSize));
        return;
    }
    QDialog::paintEvent(event);
}
