#include "ui/upgrade/CUpgradeDlg.h"

#include "KorvaneVersion.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/UpgradeWorker.h"
#include "settings/CLoginPassword.h"
#include "ui/common/AppIcon.h"
#include "ui/common/CAboutDlg.h"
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
      m_runner(seams.toolDir, m_stop), m_report(m_log, m_status),
      m_launcher(std::move(seams.threadFactory)) {
    m_host = std::make_shared<CWindowHost>(m_hostContext, *this, m_stop);

    m_hIcon = AppIcon::Icon();

    BuildControls();
    OnInitDialog();
    // Once the window is up, over it.
    QTimer::singleShot(0, this, [this] { m_folderBox.TellUnreadSettings(this); });

    // Enter and Escape are discarded for every widget of this window, before the widget or
    // the dialog sees them; the window's own boxes and dialogs keep theirs.
    qApp->installEventFilter(this);
}

CUpgradeDlg::~CUpgradeDlg() {
    m_host->Close();
}

void CUpgradeDlg::BuildControls() {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("IDR_MENU"));
    m_menuBar->setNativeMenuBar(false);
    // Plain actions on the bar: a single click runs them, no drop-down opens.
    m_actLogin = m_menuBar->addAction(QStringLiteral("Login"));
    m_actLogin->setObjectName(QStringLiteral("ID_LOGIN"));
    m_actAbout = m_menuBar->addAction(QStringLiteral("About Korvane(&A)..."));
    m_actAbout->setObjectName(QStringLiteral("IDM_ABOUTBOX"));
    connect(m_actLogin, &QAction::triggered, this, &CUpgradeDlg::OnLogin);
    connect(m_actAbout, &QAction::triggered, this, &CUpgradeDlg::OnAbout);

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

    const int menuHeight = m_menuBar->sizeHint().height();
    const QSize client = du.Size(CLIENT_WIDTH, CLIENT_HEIGHT);
    m_menuBar->setGeometry(0, 0, client.width(), menuHeight);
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
    auto lock = std::make_shared<CRunLock>(CRunLock::TakeStation());
    if (!lock->IsHeld()) {
        auto dialogs = m_dialogs;
        dialogs->ShowMessage(this,
                             lock->GetStatus() == CRunLock::Status::Busy
                                 ? QString::fromLocal8Bit(OperatorTexts::PHONE_BUSY)
                                 : lock->ErrorString(),
                             QString::fromLatin1(OperatorTexts::FOLDER_CAPTION),
                             QMessageBox::Warning);
        EnableUpgrade(true);
        return;
    }
    StartWorker(start, std::move(lock));
}

void CUpgradeDlg::ShowFolderMessage(const RunStartResult& refusal, QMessageBox::Icon icon) {
    auto dialogs = m_dialogs;
    dialogs->ShowMessage(this, QString::fromLocal8Bit(refusal.Message()),
                         QString::fromLatin1(OperatorTexts::FOLDER_CAPTION), icon);
}

void CUpgradeDlg::StartWorker(const RunStartResult& plan, std::shared_ptr<CRunLock> lock) {
    // Disabled before the thread exists, so that a second click can never start a second run.
    EnableUpgrade(false);
    m_progress = CRunProgress(CRunProgress::MeasureImages(plan));
    m_progressTick.stop();
    ShowProgress();

    // The run uses only objects of its own: the gate, a copy of the stateless runner and the
    // run start's answer. Nothing of the window is touched from the worker's thread.
    std::shared_ptr<CWindowHost> host = m_host;
    CFastbootRunner runner = m_runner;
    std::shared_ptr<const StopSignal> stop = m_stop;
    const bool started = m_launcher.Start([host, runner, plan, stop, lock]() mutable {
        UpgradeWorker worker(*host, runner, plan, stop);
        const int result = worker.Run();
        lock->Release(); // at the run's end, not whenever the job's copy goes
        return result;
    });
    if (!started) {
        auto dialogs = m_dialogs;
        dialogs->ShowMessage(this, QString::fromLatin1(OperatorTexts::NO_THREAD),
                             QString::fromLatin1(OperatorTexts::NO_THREAD_CAPTION),
                             QMessageBox::NoIcon);
        EnableUpgrade(true);
    }
}

void CUpgradeDlg::OnStop() {
    EnableUpgrade(true);
    ClearLogAndStatus();
}

void CUpgradeDlg::OnLogin() {
    LeaveMenuBar(true);
    m_folderBox.OnLogin(this);
}

void CUpgradeDlg::OnAbout() {
    LeaveMenuBar(true);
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

void CUpgradeDlg::ShowProgress() {
    const qint64 total = m_progress.BytesTotal();
    const int value = total > 0 ? int(m_progress.BytesConfirmed() * PROGRESS_STEPS / total) : 0;
    m_progressBar->setValue(value);
    // QProgressBar replaces only %p, %v and %m, none of which the text can hold ("43% · ").
    m_progressBar->setFormat(
        m_progress.GetState() == CRunProgress::State::Idle ? QString() : m_progress.TimesText());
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
    if (m_inMenuBar) {
        // Leaving the bar later brings the keyboard back to Upgrade, not to where it fell.
        if (m_menuReturnFocus == m_focusAfterDisable)
            m_menuReturnFocus = m_btnUpgrade;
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
    QDialog::done(result);
}

bool CUpgradeDlg::WaitForWorker(std::chrono::milliseconds limit) const {
    return m_launcher.WaitForEnd(limit);
}

QPoint CUpgradeDlg::MinimisedIconPos(const QSize& client, const QSize& icon) {
    // Signed division truncates toward zero: a client 30 wide with a 32-wide icon gives 0.
    return QPoint((client.width() - icon.width() + 1) / 2,
                  (client.height() - icon.height() + 1) / 2);
}

bool CUpgradeDlg::eventFilter(QObject* watched, QEvent* event) {
    // Only this window's widgets: its boxes and dialogs keep their own keys.
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Some styles give the bar an Alt navigation of its own, which would answer the same
        // Alt a second time; only the window's own one below may see it.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Alt)
            return true;
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt) {
            if ((key->modifiers() & ~Qt::AltModifier) == Qt::NoModifier && !key->isAutoRepeat())
                m_altAlone = true;
            else if (!key->isAutoRepeat())
                m_altAlone = false;
            break;
        }
        m_altAlone = false;
        if (m_inMenuBar)
            return MenuBarKey(key);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier) {
            EnterMenuBar();
            return true;
        }
        // Enter never presses a button and Escape never closes the window.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_Escape)
            return true;
        break;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt && m_altAlone) {
            m_altAlone = false;
            if (m_inMenuBar)
                LeaveMenuBar(true);
            else
                EnterMenuBar();
            return true; // taken once, not again by each parent it would pass through
        }
        break;
    }
    case QEvent::MouseButtonPress:
        m_altAlone = false;
        // A click elsewhere ends the keyboard's stay in the bar (a click that moves the focus
        // has ended it already, through the bar's focus-out).
        if (m_inMenuBar && watched != m_menuBar)
            LeaveMenuBar(true);
        break;
    case QEvent::FocusOut:
        if (m_inMenuBar && watched == m_menuBar) {
            // Another window came up (a box, the run's prompt): the keyboard comes back to
            // where it was once this window is active again. The operator's own click on
            // another control keeps the focus there.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            LeaveMenuBar(reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
        }
        break;
    case QEvent::WindowDeactivate:
        m_altAlone = false; // Alt+Tab and the like: the release may never come here
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool CUpgradeDlg::MenuBarKey(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        ChooseInMenuBar(key == Qt::Key_Left ? -1 : +1);
        return true;
    }
    QAction* chosen = nullptr;
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        chosen = m_menuBar->activeAction();
    } else if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier) {
        // An entry's underlined letter chooses it, as on the Windows desktop.
        for (QAction* action : m_menuBar->actions()) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
            if (!mnemonic.isEmpty() && mnemonic[0].key() == key && action->isEnabled())
                chosen = action;
        }
    }
    if (chosen) {
        LeaveMenuBar(true);
        chosen->trigger();
        return true;
    }
    if (key == Qt::Key_Escape || key == Qt::Key_F10)
        LeaveMenuBar(true);
    // Every other key does nothing while the bar has the keyboard, Up and Down among them:
    // no entry has a drop-down to open.
    return true;
}

void CUpgradeDlg::EnterMenuBar() {
    QWidget* focus = focusWidget();
    m_menuReturnFocus = focus != m_menuBar ? focus : nullptr;
    m_inMenuBar = true;
    m_menuBar->setFocus(Qt::MenuBarFocusReason);
    m_menuBar->setActiveAction(nullptr);
    ChooseInMenuBar(+1); // the first entry
}

void CUpgradeDlg::LeaveMenuBar(bool restoreFocus) {
    if (!m_inMenuBar)
        return;
    m_inMenuBar = false;
    m_menuBar->setActiveAction(nullptr);
    if (!restoreFocus)
        return;
    QWidget* back = m_menuReturnFocus;
    m_menuReturnFocus = nullptr;
    if (back && back->isEnabled() && back->isVisibleTo(this))
        back->setFocus(Qt::MenuBarFocusReason);
    else
        FocusFirstTabStop();
}

void CUpgradeDlg::ChooseInMenuBar(int step) {
    // Moves from the chosen entry (none: before the first) to the next usable one, wrapping
    // round at either end.
    const QList<QAction*> entries = m_menuBar->actions();
    const qsizetype count = entries.size();
    qsizetype at = entries.indexOf(m_menuBar->activeAction());
    if (at < 0)
        at = step > 0 ? -1 : count;
    for (qsizetype tried = 0; tried < count; ++tried) {
        at = (at + step + count) % count;
        QAction* entry = entries[at];
        if (entry->isEnabled() && entry->isVisible() && !entry->isSeparator()) {
            m_menuBar->setActiveAction(entry);
            return;
        }
    }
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
