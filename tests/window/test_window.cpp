// The upgrade window on the offscreen platform: real widgets, the real fastboot client and
// phonesim for runs, a fake only for the operator's boxes (so that nothing blocks).
#include "KorvaneVersion.h"
#include "engine/run/CRunLock.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "history/CHistoryStore.h"
#include "history/HistoryTarget.h"
#include "settings/CIniFile.h"
#include "settings/CLoginPassword.h"
#include "tests/support/Child.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/COperatorDialogs.h"
#include "ui/common/CStatusField.h"
#include "ui/common/CWindowHost.h"
#include "ui/common/DialogUnits.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Presses keys as the platform delivers them: to the window, which hands them to its focus
// widget (QTest::keyClick on a widget would bypass the focus).
void PressKeys(QWindow* window, const QList<QKeyCombination>& keys) {
    // Each entry is a press and release of its own: {F10, Return} is two strokes one after the
    // other, while Shift+F10 is a single entry that carries its modifier.
    for (const QKeyCombination& key : keys)
        QTest::keyClick(window, key.key(), key.keyboardModifiers());
}

// The visible controls that can take the focus. IDC_STOP is left out because it is hidden.
// enterAndEscapeDoNothing_data adds the window itself to this list.
const QStringList kControls = {QStringLiteral("IDC_FOLDER"), QStringLiteral("IDC_BROWSE"),
                               QStringLiteral("IDC_UPGRADE"), QStringLiteral("IDC_LOG")};

} // namespace

// Qt Test calls init and cleanup around each case and each data row, so every row starts with a
// new folder, no Config.ini and a FakeDialogs that has recorded nothing. A case holds its window
// as a local, which is gone before cleanup removes the folder that the window worked in.
class TestWindow : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void startsLockedWithStoredFolder_data();
    void startsLockedWithStoredFolder();
    void layoutFollowsTemplate_data();
    void layoutFollowsTemplate();
    void tabOrderAndNames();

    void upgradeRefused_data();
    void upgradeRefused();
    void noThreadForTheRun();
    void busyPhoneRefused_data();
    void busyPhoneRefused();
    void stopWhileIdle();
    void fullRunIntoPhone_data();
    void fullRunIntoPhone();
    void runRecorded_data();
    void runRecorded();
    void folderChosenDuringRunKeepsRunFolder();
    void closingDuringRunEndsTool_data();
    void closingDuringRunEndsTool();
    void liveLineShowsToolWaiting();
    void refusedSetShowsFailWithoutReboot();

    void keyboardAloneRunsPhoneAfterPhone();
    void menuBarFromKeyboard_data();
    void menuBarFromKeyboard();
    void loginAndFolderFromKeyboard();

    void enterAndEscapeDoNothing_data();
    void enterAndEscapeDoNothing();
    void closeBoxEndsWindow();
    void browse_data();
    void browse();
    void cancelledBrowseKeepsStoredBytes_data();
    void cancelledBrowseKeepsStoredBytes();
    void failedSaveIsTold_data();
    void failedSaveIsTold();
    void unreadableConfigTold();

    void realBoxes_data();
    void realBoxes();
    void realFolderBrowser();

    void minimisedIconPos_data();
    void minimisedIconPos();

    void gateRunsCallsOnWindowThreadInOrder();
    void gateAfterClose();
    void gateMergesToolLines();

  private:
    // Without arguments the window gets the case's FakeDialogs and starts its threads as usual. A
    // case passes its own to make a thread fail or to see the real boxes.
    std::unique_ptr<CUpgradeDlg> MakeWindow(CWorkerLauncher::ThreadFactory threads = {},
                                            std::shared_ptr<IOperatorDialogs> dialogs = {});
    void WriteConfig(const QString& folder);
    QString ReadConfig() const;
    // leaveOut takes file names as the image table has them, such as sdi.mbn, not partition names.
    QString MakeImageFolder(const QString& name, const QStringList& leaveOut = {});
    // Shows the window and makes it the active one, so that keys reach its focus widget.
    void ShowActive(CUpgradeDlg& dlg);

    // Held by pointer so that init can make a new folder for each row and cleanup can remove it at
    // a known moment.
    std::unique_ptr<WorkFolder> m_work;
    // Shared with the window under test; the case keeps its own hold so that it can set answers
    // beforehand and read the recorded boxes afterwards.
    std::shared_ptr<FakeDialogs> m_dialogs;
};

// A failure here makes Qt Test pass over the case itself, so no case runs in a folder that could
// not be entered.
void TestWindow::init() {
    m_work = std::make_unique<WorkFolder>();
    QVERIFY2(m_work->isValid(), qPrintable(m_work->errorString()));
    m_dialogs = std::make_shared<FakeDialogs>();
}

// Runs after a failed case too. Resetting m_work brings back the current directory and the
// variables set through it before the next row makes its own folder.
void TestWindow::cleanup() {
    m_work.reset();
    m_dialogs.reset();
}

// Builds the window with its outside parts replaced: the boxes, the place of Login.ini, the folder
// of the tool and the way to start a thread. Config.ini is not among them; the window finds that
// in the current directory, so WorkFolder must have been entered before this call.
std::unique_ptr<CUpgradeDlg> TestWindow::MakeWindow(CWorkerLauncher::ThreadFactory threads,
                                                    std::shared_ptr<IOperatorDialogs> dialogs) {
    UpgradeDlgSeams seams;
    seams.dialogs = dialogs ? dialogs : m_dialogs;
    seams.loginIniPath = m_work->filePath(QStringLiteral("Login.ini"));
    seams.toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
    seams.threadFactory = std::move(threads);
    // The seams are moved in, as the window takes them over. It has no parent, so the pointer
    // returned is its only owner and a case can destroy it with reset().
    return std::make_unique<CUpgradeDlg>(nullptr, std::move(seams));
}

// A failed QVERIFY returns from this helper only: the case is marked as failed, but its next
// statement still runs. The same holds for ShowActive.
void TestWindow::WriteConfig(const QString& folder) {
    QFile file(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SET]\r\nUPGRADEFILE=" + folder.toUtf8() + "\r\n");
}

QString TestWindow::ReadConfig() const {
    QFile file(m_work->filePath(QStringLiteral("Config.ini")));
    // A missing file gives an empty text, so a contains() on the result fails cleanly instead of
    // needing a check of its own.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Builds one size per row of g_imageTable, in the table's order, where -1 stands for a file that
// is left out. With leaveOut = {rpm.mbn, boot.img} those two rows get -1 and the others their
// default size.
QString TestWindow::MakeImageFolder(const QString& name, const QStringList& leaveOut) {
    const QString dir = m_work->filePath(name);
    QDir().mkpath(dir);
    QVector<qint64> sizes;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        sizes.append(leaveOut.contains(QLatin1String(g_imageTable[row].pszFile))
                         ? -1
                         : ImageSetMaker::defaultSize(row));
    // QVERIFY expands to a bare return and cannot stand in a function that returns a value, so a
    // failed write is told by a warning.
    if (!ImageSetMaker::write(dir, sizes))
        qWarning("could not write the image set into %s", qPrintable(dir));
    return dir;
}

void TestWindow::ShowActive(CUpgradeDlg& dlg) {
    dlg.show();
    dlg.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // cases that compare it come through here first.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
}

void TestWindow::startsLockedWithStoredFolder_data() {
    QTest::addColumn<QString>("stored"); // empty: no Config.ini at all
    QTest::newRow("first start") << QString();
    QTest::newRow("stored folder") << QStringLiteral("/srv/images/批次 7");
}

void TestWindow::startsLockedWithStoredFolder() {
    QFETCH(QString, stored);
    if (!stored.isEmpty())
        WriteConfig(stored);
    auto dlg = MakeWindow();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));

    auto* folder = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    auto* browse = Child<QPushButton>(*dlg, "IDC_BROWSE");
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    // On a first start stored is empty, and so must be the box: no default folder is offered.
    QCOMPARE(folder->text(), stored);
    QCOMPARE(folder->cursorPosition(), 0); // a long path shows from its start
    QVERIFY(!folder->isEnabled());
    QVERIFY(!browse->isEnabled());
    QVERIFY(upgrade->isEnabled());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Korvane_V" KORVANE_VERSION));
    QCOMPARE(Child<QGroupBox>(*dlg, "IDC_PACKAGE_GROUP")->title(),
             QStringLiteral("Upgrade package"));
    // Stop is hidden yet enabled. QAbstractButton::click() does nothing on a disabled button, and
    // stopWhileIdle relies on the command still being reachable.
    QVERIFY(Child<QLabel>(*dlg, "IDC_FOLDER_LABEL")->isHidden());
    QVERIFY(Child<QPushButton>(*dlg, "IDC_STOP")->isHidden());
    QVERIFY(Child<QPushButton>(*dlg, "IDC_STOP")->isEnabled());
    QVERIFY(!dlg->windowIcon().isNull());

    // The dialog manager's initial focus: the first enabled tab stop; Space presses it.
    QCOMPARE(dlg->focusWidget(), upgrade);
    // The press shows that the focus is real. With nothing stored, Upgrade answers with a box;
    // with the stored path, which holds no image, it logs the first file of the table as missing.
    QTest::keyClick(upgrade, Qt::Key_Space);
    if (stored.isEmpty())
        QCOMPARE(m_dialogs->messages.size(), 1);
    else
        QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(),
                 QStringLiteral("modem File not exist"));
    // Config.ini exists exactly when the case wrote it: neither starting nor a refused Upgrade
    // creates one.
    QVERIFY(QFile::exists(m_work->filePath(QStringLiteral("Config.ini"))) == !stored.isEmpty());
}

void TestWindow::layoutFollowsTemplate_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("units");
    QTest::newRow("1004") << "IDC_FOLDER_LABEL" << QRect(8, 190, 35, 8);
    QTest::newRow("1000") << "IDC_FOLDER" << QRect(11, 18, 290, 14);
    QTest::newRow("1001") << "IDC_BROWSE" << QRect(304, 17, 18, 14);
    QTest::newRow("1002") << "IDC_UPGRADE" << QRect(33, 200, 51, 22);
    QTest::newRow("1003") << "IDC_LOG" << QRect(10, 48, 311, 134);
    QTest::newRow("1005") << "IDC_STOP" << QRect(95, 203, 50, 14);
    QTest::newRow("1006") << "IDC_STATUS" << QRect(167, 193, 158, 39);
    QTest::newRow("1008") << "IDC_PACKAGE_GROUP" << QRect(7, 5, 322, 32);
    QTest::newRow("Report") << "IDC_REPORT_GROUP" << QRect(7, 38, 322, 148);
}

void TestWindow::layoutFollowsTemplate() {
    QFETCH(QString, name);
    QFETCH(QRect, units);
    auto dlg = MakeWindow();
    auto* client = Child<QWidget>(*dlg, "client");
    auto* menuBar = Child<QMenuBar>(*dlg, "IDR_MENU");
    const DialogUnits du(client->font());

    // The units come from the letters' advance, not from averageCharWidth(), which the CJK
    // fallback face reports near full width.
    const int letters = QFontMetrics(client->font())
                            .horizontalAdvance(QStringLiteral(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The advance of 52 letters divided by 26 is twice the mean width, and the added 1 rounds the
    // halving up. An advance of 364 gives 14, then 15 / 2 = 7; one of 390 gives 15, then 16 / 2 =
    // 8.
    QCOMPARE(du.BaseWidth(), (letters / 26 + 1) / 2);
    QCOMPARE(du.BaseHeight(), QFontMetrics(client->font()).height());

    auto* control = dlg->findChild<QWidget*>(name);
    QVERIFY(control);
    // The controls must hang on the client widget: geometry() is relative to the parent, so on the
    // window itself each would be off by the menu bar's height.
    QCOMPARE(control->parentWidget(), client);
    QCOMPARE(control->geometry(), du.Rect(units.x(), units.y(), units.width(), units.height()));

    // The template is the client area below the menu bar; the window grows by the menu bar
    // and by the progress row below the template, and keeps that size.
    QCOMPARE(client->geometry(), QRect(QPoint(0, menuBar->height()), du.Size(336, 241)));
    auto* row = Child<QWidget>(*dlg, "progress_row");
    // QRect::bottomLeft() is the last row of pixels inside the rectangle, not the one below it. A
    // client area from y = 20 with a height of 400 ends at 419, and the added 1 puts the progress
    // row at 420, with neither gap nor overlap.
    QCOMPARE(row->geometry(),
             QRect(client->geometry().bottomLeft() + QPoint(0, 1), du.Size(336, 14)));
    // Equal limits are what keeps the window from being resized; the missing maximise button below
    // belongs to the same rule.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    // The template's height and the progress row's are converted apart, as the two widgets are.
    // Converting their sum of 255 units could round differently.
    QCOMPARE(dlg->size(), QSize(du.X(336), du.Y(241) + menuBar->height() + du.Y(14)));
    QVERIFY(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(dlg->windowFlags() & Qt::WindowMaximizeButtonHint));
}

void TestWindow::tabOrderAndNames() {
    auto dlg = MakeWindow();
    QStringList order;
    QWidget* first = Child<QWidget>(*dlg, "IDC_FOLDER");
    QWidget* w = first;
    // The focus chain is a ring through every widget of the window, also those that take no focus.
    // The walk therefore starts at the folder box and ends when it comes round to it.
    do {
        // The policy is asked, not whether Tab would stop there now: the folder box and Browse are
        // locked and Stop is hidden at this point, yet all three must have their place in the
        // order.
        if (w->focusPolicy() & Qt::TabFocus)
            order.append(w->objectName());
        w = w->nextInFocusChain();
    } while (w != first);
    QCOMPARE(order,
             QStringList({"IDC_FOLDER", "IDC_BROWSE", "IDC_UPGRADE", "IDC_LOG", "IDC_STOP"}));

    for (const char* name : {"IDC_FOLDER", "IDC_BROWSE", "IDC_UPGRADE", "IDC_LOG", "IDC_STOP",
                             "IDC_STATUS", "IDC_PACKAGE_GROUP", "IDC_REPORT_GROUP"})
        QVERIFY2(!Child<QWidget>(*dlg, name)->accessibleName().isEmpty(), name);
    // The progress row is read, never typed into: named, and out of the keyboard's way.
    for (const char* name : {"progress", "live_line"}) {
        QVERIFY2(!Child<QWidget>(*dlg, name)->accessibleName().isEmpty(), name);
        QCOMPARE(Child<QWidget>(*dlg, name)->focusPolicy(), Qt::NoFocus);
    }

    // Login and About stand on the bar itself, as plain actions without a drop-down.
    auto* bar = Child<QMenuBar>(*dlg, "IDR_MENU");
    QStringList entries;
    for (QAction* action : bar->actions()) {
        // An action with a drop-down would open a menu instead of acting at once, and the keyboard
        // cases count on Return reaching the dialog directly.
        QVERIFY(!action->menu());
        entries.append(action->text());
    }
    // The ampersand marks the A as the underlined letter, which menuBarFromKeyboard presses after
    // F10.
    QCOMPARE(entries, QStringList({"Login", "About Korvane(&A)..."}));
}

// A refusal is told in one of two ways: by a box when the folder itself cannot be used, or by a
// line in the log when an image is at fault. So each row fills either log or message and leaves
// the other empty.
void TestWindow::upgradeRefused_data() {
    QTest::addColumn<QString>("folder"); // "images" gets a set lacking `missing`
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("message");
    QTest::newRow("no folder") << QString() << QStringList() << QString()
                               << QString::fromLatin1(OperatorTexts::NO_FOLDER);
    QTest::newRow("folder too long")
        << QString(1100, QLatin1Char('a')) << QStringList() << QString()
        << QString::fromLatin1(OperatorTexts::FOLDER_TOO_LONG);
    QTest::newRow("only sdi missing")
        << "images" << QStringList({"sdi.mbn"}) << "sdi File not exist" << QString();
    // Only the first missing file is named, in the order of the table: rpm comes before boot.
    QTest::newRow("rpm and boot missing")
        << "images" << QStringList({"rpm.mbn", "boot.img"}) << "rpm File not exist" << QString();
    QTest::newRow("folder does not exist")
        << "/nonexistent/korvane" << QStringList() << "modem File not exist" << QString();
    // Never cut at the NUL: the folder before it holds a whole set.
    QTest::newRow("NUL after a whole set's folder")
        << "images+NUL" << QStringList() << QString()
        << QString::fromLatin1(OperatorTexts::FOLDER_NOT_HAND_OVER);
    // Neither file has the exact name, and neither letter case is preferred over the other, so the
    // row is refused rather than one picked. The files are written with boot.IMG first while the
    // message names BOOT.img first: its order does not come from their creation.
    QTest::newRow("boot in two other letter cases")
        << "images+ambiguous" << QStringList({"boot.img"})
        << "boot File name is ambiguous: BOOT.img boot.IMG" << QString();
}

void TestWindow::upgradeRefused() {
    QFETCH(QString, folder);
    QFETCH(QStringList, missing);
    QFETCH(QString, log);
    QFETCH(QString, message);
    // From here on folder holds the full path of the set made, so the marks tested below no longer
    // match it. A folder given as a plain path passes through all three tests unchanged.
    if (folder == QLatin1String("images"))
        folder = MakeImageFolder(folder, missing);
    if (folder == QLatin1String("images+ambiguous")) {
        folder = MakeImageFolder(QStringLiteral("images"), missing);
        for (const char* name : {"boot.IMG", "BOOT.img"})
            QVERIFY(ImageSetMaker::writeImage(folder + QLatin1Char('/') + name, 11, 8));
    }
    // The text becomes the path of a whole set, a NUL, then /x. Code that took it for a C string
    // would stop at the NUL, find all the images and start a run; the message expected shows that
    // the length is respected.
    if (folder == QLatin1String("images+NUL"))
        folder = MakeImageFolder(QStringLiteral("images")) + QChar(0) + QStringLiteral("/x");
    if (!folder.isEmpty())
        WriteConfig(folder);
    auto dlg = MakeWindow();
    dlg->show();
    // Left over from an earlier run: the command must empty both first.
    dlg->AppendLog("Phone Upgrade Finish");
    dlg->ShowPass();

    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();

    QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(), log);
    QCOMPARE(Child<CStatusField>(*dlg, "IDC_STATUS")->text(), QString());
    QVERIFY(Child<QPushButton>(*dlg, "IDC_UPGRADE")->isEnabled());
    if (message.isEmpty()) {
        QCOMPARE(m_dialogs->messages.size(), 0);
    } else {
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].text, message);
        QCOMPARE(m_dialogs->messages[0].caption, QStringLiteral("Korvane"));
        QCOMPARE(m_dialogs->messages[0].owner.data(), dlg.get());
        // An operator who has chosen no folder yet gets a plain note; a folder that is set but
        // cannot be used gets a warning.
        QCOMPARE(m_dialogs->messages[0].icon,
                 folder.isEmpty() ? QMessageBox::NoIcon : QMessageBox::Warning);
    }
    // No run started: no prompt comes later.
    QTest::qWait(100);
    // The count taken before the wait must still hold after it: one box for a refusal by message,
    // none for one by log.
    QCOMPARE(m_dialogs->messages.size(), message.isEmpty() ? 0 : 1);
}

void TestWindow::noThreadForTheRun() {
    WriteConfig(MakeImageFolder(QStringLiteral("images")));
    // The factory throws what the constructor of std::thread throws when the system has no thread
    // to give. The window must catch it, tell the operator and leave Upgrade ready for another
    // try.
    auto dlg = MakeWindow([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    dlg->show();
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();

    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text, QStringLiteral("Build Thread Fail"));
    QCOMPARE(m_dialogs->messages[0].caption, QStringLiteral("Err info"));
    QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::NoIcon);
    QVERIFY(Child<QPushButton>(*dlg, "IDC_UPGRADE")->isEnabled());
    // The log stays empty: the failure is told by the box alone, and no line of a run that never
    // began is left behind.
    QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(), QString());
}

void TestWindow::busyPhoneRefused_data() {
    QTest::addColumn<bool>("pinned");
    QTest::newRow("another unpinned run") << false;
    QTest::newRow("a pinned run") << true;
}

void TestWindow::busyPhoneRefused() {
    QFETCH(bool, pinned);
    PHONESIM_START(phone);
    WriteConfig(MakeImageFolder(QStringLiteral("images")));
    // The window does not say which phone it will write, so it must be refused in both cases:
    // while another run holds the whole station and while one holds a single named phone.
    CRunLock other = pinned ? CRunLock::TakePhones({"0123ABCD"}) : CRunLock::TakeStation();
    QVERIFY(other.IsHeld());

    auto dlg = MakeWindow();
    dlg->show();
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    upgrade->click();
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text, QString::fromLatin1(OperatorTexts::PHONE_BUSY));
    QCOMPARE(m_dialogs->messages[0].caption, QStringLiteral("Korvane"));
    QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::Warning);
    QVERIFY(upgrade->isEnabled());
    // Time for a run started in spite of the refusal to reach the phone or the prompt, which would
    // show in the two checks that follow.
    QTest::qWait(200);
    QCOMPARE(phone.journal(), QStringList()); // not one write
    QCOMPARE(m_dialogs->messages.size(), 1);  // and no prompt

    // Once the other run is over the window runs, and lets the lock go at its end.
    other.Release();
    m_dialogs->messages.clear();
    upgrade->click();
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");
    // Two conditions, since the verdict and the return of Upgrade reach the window as separate
    // calls; waiting for only one could look at the window between them.
    QTRY_VERIFY_WITH_TIMEOUT(upgrade->isEnabled() && !status->text().isEmpty(),
                             TimeoutScale::ms(60000));
    QCOMPARE(status->text(), QStringLiteral("PASS"));
    // Tried repeatedly because the run's thread lets the lock go only after the verdict has been
    // shown.
    QTRY_VERIFY_WITH_TIMEOUT(CRunLock::TakePhones({"0123ABCD"}).IsHeld(), TimeoutScale::ms(5000));
}

// Brings the window into the state of a run that ended badly, with a line in the log, a verdict
// and Upgrade disabled. Stop must undo all three although no worker exists.
void TestWindow::stopWhileIdle() {
    auto dlg = MakeWindow();
    dlg->AppendLog("old line");
    dlg->ShowFail();
    dlg->EnableUpgrade(false);
    Child<QPushButton>(*dlg, "IDC_STOP")->click(); // hidden, but its command still exists
    QVERIFY(Child<QPushButton>(*dlg, "IDC_UPGRADE")->isEnabled());
    QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(), QString());
    QCOMPARE(Child<CStatusField>(*dlg, "IDC_STATUS")->text(), QString());
}

// The good row runs twice on one window and one phone, so that the second run meets the log,
// verdict and bar that the first left behind. The refused row tells the simulator to fail the
// write of sdi.
void TestWindow::fullRunIntoPhone_data() {
    QTest::addColumn<QStringList>("phoneArgs");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("runs");
    QTest::newRow("all written: PASS, twice") << QStringList() << "PASS" << qRgb(0, 255, 0) << 2;
    QTest::newRow("sdi refused: FAIL")
        << QStringList({"--fail-flash", "sdi"}) << "FAIL" << qRgb(255, 0, 0) << 1;
}

void TestWindow::fullRunIntoPhone() {
    QFETCH(QStringList, phoneArgs);
    QFETCH(QString, verdict);
    QFETCH(QRgb, colour);
    QFETCH(int, runs);

    PHONESIM_START(phone, phoneArgs);
    // A folder of 259 bytes, the longest the folder browser can give, reaches the run whole.
    const QString base = m_work->path() + QLatin1Char('/');
    // The name fills what the work folder leaves of the 259 bytes: behind a base of 25 bytes it is
    // 234 letters long. The base is measured in UTF-8 bytes, and each d adds one.
    const QString folder = MakeImageFolder(QString(259 - base.toUtf8().size(), QLatin1Char('d')));
    QCOMPARE(folder.toUtf8().size(), 259);
    WriteConfig(folder);

    auto dlg = MakeWindow();
    dlg->show();
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    auto* log = Child<CLogEdit>(*dlg, "IDC_LOG");
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");

    struct AtPrompt {
        QString log, status;
        bool upgradeEnabled = true;
    } atPrompt;
    // The prompt's handler only copies the state. A failed QCOMPARE inside the lambda would return
    // from the lambda and let the case go on, so the values are compared after the run, in the
    // case itself.
    m_dialogs->onMessage = [&](const FakeDialogs::Message&) {
        atPrompt = {log->LogText(), status->text(), upgrade->isEnabled()};
    };

    for (int run = 1; run <= runs; ++run) {
        // Emptied for each round, so that the count of 1 below means one prompt per run and not
        // one in total.
        m_dialogs->messages.clear();
        upgrade->click();
        QVERIFY(!upgrade->isEnabled()); // before the worker's first operation
        QTRY_VERIFY_WITH_TIMEOUT(upgrade->isEnabled() && !status->text().isEmpty(),
                                 TimeoutScale::ms(60000));

        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].text, QString::fromLatin1(OperatorTexts::PROMPT));
        QCOMPARE(m_dialogs->messages[0].caption, QCoreApplication::applicationName());
        QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::Warning);
        // While the prompt is up (also on a second run): the log holds only the wait line,
        // the last verdict is gone and Upgrade stays disabled.
        QCOMPARE(atPrompt.log, QStringLiteral("Wait insert Phone..."));
        QCOMPARE(atPrompt.status, QString());
        QVERIFY(!atPrompt.upgradeEnabled);

        QCOMPARE(status->text(), verdict);
        // RGB32 keeps the alpha byte at 0xff, which the comparison sets in the expected colour as
        // well. One exact pixel is enough: the edges of the letters are blended with the
        // background, their inside is not.
        const QImage shot = status->grab().toImage().convertToFormat(QImage::Format_RGB32);
        bool coloured = false;
        for (int y = 0; y < shot.height() && !coloured; ++y)
            for (int x = 0; x < shot.width() && !coloured; ++x)
                coloured = shot.pixel(x, y) == (colour | 0xff000000u);
        // The flag is checked after the loops so that the failure names what was missing.
        QVERIFY2(coloured, "no pixel of the verdict's colour in the status field");

        // The bar is full after a PASS and stays where the refused row began after a FAIL;
        // the live line sums the run up.
        auto* bar = Child<QProgressBar>(*dlg, "progress");
        auto* live = Child<QLabel>(*dlg, "live_line");
        qint64 total = 0, beforeSdi = 0;
        for (int row = 0; row < IMAGE_COUNT; ++row) {
            total += ImageSetMaker::defaultSize(row);
            // sdi is the fifth row of the table, so the four before it are the bytes a refused run
            // has written when it stops.
            if (row < 4)
                beforeSdi += ImageSetMaker::defaultSize(row);
        }
        if (verdict == QLatin1String("PASS")) {
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY2(live->toolTip().startsWith(QStringLiteral("13 images, ")),
                     qPrintable(live->toolTip()));
        } else {
            // Multiplied before dividing, in 64 bits, so that only the last step cuts: 30 of 120
            // bytes on a bar that goes to 1000 give 30 * 1000 / 120 = 250. The other order would
            // give 0.
            QCOMPARE(bar->value(), int(beforeSdi * bar->maximum() / total));
            QVERIFY2(live->toolTip().startsWith(QStringLiteral("Failed at sdi after 4 images, ")),
                     qPrintable(live->toolTip()));
        }
        // The percentage comes from the bytes as the bar does, not from the number of images: four
        // of thirteen images can be far from a third of the data.
        const qint64 percent = verdict == QLatin1String("PASS") ? 100 : beforeSdi * 100 / total;
        // arg() replaces only the %1; the percent sign after it stays, so a PASS begins with 100%.
        QVERIFY2(bar->text().startsWith(QStringLiteral("%1% \u00B7 0:").arg(percent)),
                 qPrintable(bar->text()));
    }

    const QString text = log->LogText();
    QVERIFY(text.startsWith(QStringLiteral("Write modem file...")));
    if (verdict == QLatin1String("PASS")) {
        // Each search starts where the previous row was found, so the loop proves the order of the
        // lines as well as their presence.
        int at = 0;
        for (const ImageEntry& row : g_imageTable) {
            at = text.indexOf(QLatin1String(row.pszProgress), at);
            QVERIFY2(at >= 0, row.pszProgress);
            // The row's index is its distance from the start of the table, which is why the loop
            // must take the rows by reference: the address of a copy would give a meaningless
            // number. The content expected depends on that index, so two images swapped between
            // partitions would be found.
            QCOMPARE(phone.stored(QLatin1String(row.pszPartition)),
                     ImageSetMaker::content(int(&row - g_imageTable),
                                            ImageSetMaker::defaultSize(int(&row - g_imageTable))));
        }
        QVERIFY(text.contains(QStringLiteral("OKAY")));
        QVERIFY(text.endsWith(QStringLiteral("Phone Upgrade Finish")));
        QVERIFY(!phone.journal().contains(QStringLiteral("reboot")));
    } else {
        QVERIFY(text.contains(QStringLiteral("Write sdi file...")));
        // The row after the refused one must not have been started: a run stops at its first
        // failure.
        QVERIFY(!text.contains(QStringLiteral("Write app boot file...")));
        // The refusal's own text stands between the row's line and the reboot's answer.
        const qsizetype row = text.indexOf(QStringLiteral("Write sdi file..."));
        // Each search begins at the place of the text before it, so the three must follow one
        // another: the row's line, the refusal, the reboot.
        const qsizetype refusal = text.indexOf(QStringLiteral("FAILED (remote:"), row);
        QVERIFY2(row >= 0 && refusal > row &&
                     text.indexOf(QStringLiteral("Rebooting"), refusal) > refusal,
                 qPrintable(text));
        // Being last in the journal shows that nothing was written to the phone after the rescue
        // reboot.
        QCOMPARE(phone.journal().last(), QStringLiteral("reboot"));
        QVERIFY(phone.journal().contains(QStringLiteral("fail sdi")));
    }
}

// The run must keep the folder it was started with. The prompt is the moment to test this: the
// worker waits there for its answer, and the images are still to be written.
void TestWindow::folderChosenDuringRunKeepsRunFolder() {
    PHONESIM_START(phone);
    const QString runFolder = MakeImageFolder(QStringLiteral("run"));
    const QString other = m_work->filePath(QStringLiteral("other")); // holds no image at all
    QVERIFY(QDir().mkpath(other));
    WriteConfig(runFolder);

    auto dlg = MakeWindow();
    dlg->show();
    auto* folderBox = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    auto* browse = Child<QPushButton>(*dlg, "IDC_BROWSE");
    // While the prompt is up, as after a Login: unlock and choose the other folder.
    m_dialogs->folderAnswers = {other};
    // The handler does what an operator could do while the box is up. other holds no image, so a
    // run that took the folder up again at this point could not end with PASS.
    m_dialogs->onMessage = [&](const FakeDialogs::Message&) {
        folderBox->setEnabled(true);
        browse->setEnabled(true);
        browse->click();
    };
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");
    QTRY_VERIFY_WITH_TIMEOUT(!status->text().isEmpty(), TimeoutScale::ms(60000));

    QCOMPARE(status->text(), QStringLiteral("PASS"));
    // system is the last row of the table and so the last one written, long after the folder was
    // changed. Its content still comes from the first folder.
    QCOMPARE(phone.stored(QStringLiteral("system")),
             ImageSetMaker::content(IMAGE_COUNT - 1, ImageSetMaker::defaultSize(IMAGE_COUNT - 1)));
    // For the next run the new choice counts: it is shown and stored, and choosing has locked the
    // box and the button again.
    QCOMPARE(folderBox->text(), other);
    QVERIFY(ReadConfig().contains(QStringLiteral("UPGRADEFILE=") + other));
    QVERIFY(!folderBox->isEnabled() && !browse->isEnabled());
}

void TestWindow::closingDuringRunEndsTool_data() {
    QTest::addColumn<bool>("destroy"); // the window object goes too, not only the window
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

void TestWindow::closingDuringRunEndsTool() {
    QFETCH(bool, destroy);
    // The simulator stops answering at sbl1, so the client neither ends nor fails by itself. Only
    // the closing window can end it.
    PHONESIM_START(phone, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    WriteConfig(MakeImageFolder(QStringLiteral("images")));

    auto dlg = MakeWindow();
    dlg->show();
    auto* log = Child<CLogEdit>(*dlg, "IDC_LOG");
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();
    QTRY_VERIFY_WITH_TIMEOUT(log->LogText().contains(QStringLiteral("Write sbl1 file...")),
                             TimeoutScale::ms(30000));
    // The log line alone does not prove that the client is running; closing before its process
    // exists would test something else.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Children(getpid(), "fastboot", false) == 1,
                             TimeoutScale::ms(10000));
    const QString logAtClose = log->LogText();

    QElapsedTimer clock;
    clock.start();
    if (destroy) {
        // The destructor has to end the tool and the worker by itself. log and status point into
        // the window and are dangling from here on, so they are read only in the branches for a
        // closed window.
        dlg.reset();
    } else {
        dlg->close();
        QVERIFY(!dlg->isVisible());
        // A closed window still exists, so the worker can be waited for; a destroyed one offers
        // nothing to ask, and the probe of the child processes has to do.
        QVERIFY(dlg->WaitForWorker(TimeoutScale::ending()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Children(getpid(), "fastboot", false) == 0,
                             TimeoutScale::ms(5000));
    QVERIFY2(clock.elapsed() < TimeoutScale::endingMs(), "the tool outlived the window by seconds");
    QTest::qWait(300); // give a late worker the chance to do something wrong
    QCOMPARE(ProcessProbe::Children(getpid(), "fastboot", false), 0);
    // A tool ended by closing looks like a failed write, yet it must not bring the reboot that
    // follows a real failure.
    QVERIFY(!phone.journal().contains(QStringLiteral("reboot")));
    if (!destroy) {
        // Delivers whatever the worker may still have queued for the window, so that a late call
        // would show in the two comparisons.
        QCoreApplication::processEvents();
        QCOMPARE(log->LogText(), logAtClose);
        QCOMPARE(status->text(), QString()); // the failure ending did not reach the window
    }
}

// ANDROID_SERIAL pins the client to a serial that no phone has, so its wait lasts as long as the
// case needs. The variable goes back to its old value when cleanup removes the work folder.
void TestWindow::liveLineShowsToolWaiting() {
    // No phone at all: the client waits for one, and says so at once.
    m_work->setEnv("ANDROID_SERIAL", PhoneSim::absentSerial().toLatin1());
    WriteConfig(MakeImageFolder(QStringLiteral("images")));
    auto dlg = MakeWindow();
    dlg->show();
    auto* log = Child<CLogEdit>(*dlg, "IDC_LOG");
    auto* live = Child<QLabel>(*dlg, "live_line");
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();

    // The guard's first question waits for the phone as a write would, before any row.
    QTRY_VERIFY_WITH_TIMEOUT(live->toolTip().startsWith(QStringLiteral("< waiting for ")),
                             TimeoutScale::ms(10000));
    QCOMPARE(log->LogText(), QString()); // the log waits for the end
    // Shows that the text came from a client that is still waiting, and gives the check after
    // closing something to count down from.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::Children(getpid(), "fastboot", false), 1,
                              TimeoutScale::ms(5000));

    // Closing the window still ends the waiting tool, and the worker with it.
    dlg->close();
    QVERIFY(dlg->WaitForWorker(TimeoutScale::ending()));
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::Children(getpid(), "fastboot", false), 0,
                              TimeoutScale::ms(5000));
}

void TestWindow::refusedSetShowsFailWithoutReboot() {
    // A set for another board: the reason, FAIL, and the phone left in its bootloader untouched;
    // the bar showed the checksums being computed first.
    PHONESIM_START(phone, QStringLiteral("--product"), QStringLiteral("X9"));
    const QString folder = MakeImageFolder(QStringLiteral("images"));
    QFile info(folder + QStringLiteral("/android-info.txt"));
    QVERIFY(info.open(QIODevice::WriteOnly) && info.write("require board=X7\n") > 0);
    // Closing flushes the buffer. The window reads this file by its name later, while info is
    // still in scope, and would otherwise find it empty.
    info.close();
    QByteArray sums;
    for (const ImageEntry& row : g_imageTable) {
        QFile image(folder + QLatin1Char('/') + QLatin1String(row.pszFile));
        QVERIFY(image.open(QIODevice::ReadOnly));
        // One line per image in the form sha256sum writes: the digest in hex, two blanks, the file
        // name. The sums are right, so the board remains the only reason for a refusal.
        sums += QCryptographicHash::hash(image.readAll(), QCryptographicHash::Sha256).toHex() +
                "  " + row.pszFile + '\n';
    }
    QFile sumsFile(folder + QStringLiteral("/SHA256SUMS"));
    QVERIFY(sumsFile.open(QIODevice::WriteOnly) && sumsFile.write(sums) == sums.size());
    sumsFile.close();
    WriteConfig(folder);
    auto dlg = MakeWindow();
    dlg->show();
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");
    auto* log = Child<CLogEdit>(*dlg, "IDC_LOG");
    auto* bar = Child<QProgressBar>(*dlg, "progress");
    QStringList barTexts;
    // The checksum progress is gone from the bar by the time the run ends, so its texts are
    // gathered as they change and searched afterwards.
    connect(bar, &QProgressBar::valueChanged, this, [&] { barTexts << bar->text(); });

    upgrade->click();
    QTRY_VERIFY_WITH_TIMEOUT(upgrade->isEnabled() && !status->text().isEmpty(),
                             TimeoutScale::ms(30000));
    QCOMPARE(status->text(), QStringLiteral("FAIL"));
    // The first line shows that the check of the set began; the reason names both boards, so the
    // operator can tell whether the set or the phone is the wrong one.
    QCOMPARE(log->LogText(), QStringLiteral("Check image set...\r\nThis image set is for board X7, "
                                            "the phone is X9"));
    QVERIFY2(barTexts.contains(QStringLiteral("Checking 100%")),
             qPrintable(barTexts.join(QLatin1Char('|'))));
    // The line under the bar says why, as the verdict does.
    QCOMPARE(Child<QLabel>(*dlg, "live_line")->toolTip(),
             QStringLiteral("Refused: This image set is for board X7, the phone is X9"));
    QTest::qWait(200);                        // a reboot started late would show by now
    QCOMPARE(phone.journal(), QStringList()); // no write, no rescue reboot
}

// Three phones in a row without touching the mouse. The first run starts from the initial focus,
// the others from the focus that the end of the run before has given back.
void TestWindow::keyboardAloneRunsPhoneAfterPhone() {
    PHONESIM_START(phone);
    WriteConfig(MakeImageFolder(QStringLiteral("images")));
    auto dlg = MakeWindow();
    ShowActive(*dlg);
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");

    // Disabling Upgrade for the run moves Qt's focus away; its end must bring it back, or
    // from the second phone on Space presses nothing.
    for (int run = 1; run <= 3; ++run) {
        QCOMPARE(QApplication::focusWidget(), upgrade);
        // Space goes to the window, not to the button, so it starts a run only if Upgrade really
        // has the focus.
        PressKeys(dlg->windowHandle(), {Qt::Key_Space});
        QVERIFY2(!upgrade->isEnabled(), qPrintable(QStringLiteral("run %1 not started").arg(run)));
        QTRY_VERIFY_WITH_TIMEOUT(upgrade->isEnabled() && !status->text().isEmpty(),
                                 TimeoutScale::ms(60000));
        QCOMPARE(status->text(), QStringLiteral("PASS"));
        // The messages are not emptied between the runs here, so the count equals the number of
        // the run.
        QCOMPARE(m_dialogs->messages.size(), run); // one prompt per run
        // Upgrade is back with the verdict, while the run's thread still lets its lock go: a
        // press at that moment is refused as busy (seen under AddressSanitizer).
        QVERIFY(dlg->WaitForWorker(TimeoutScale::ending()));
    }
    QCOMPARE(QApplication::focusWidget(), upgrade);
    // Each run writes system once, so three entries stand for three whole runs.
    QCOMPARE(phone.journal().filter(QStringLiteral("flash system")).size(), 3);
}

// Each row is a series of single strokes and what they must have opened: the caption of a dialog,
// the word Upgrade for a press of that button, or nothing.
void TestWindow::menuBarFromKeyboard_data() {
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<QString>("opened"); // the dialog's caption; "Upgrade": Upgrade pressed
    const QKeyCombination f10(Qt::Key_F10), alt(Qt::Key_Alt), ret(Qt::Key_Return),
        space(Qt::Key_Space), right(Qt::Key_Right), left(Qt::Key_Left), esc(Qt::Key_Escape);
    const QString login = QStringLiteral("Login"), about = QStringLiteral("About Korvane");
    const QString upgrade = QStringLiteral("Upgrade");
    QTest::newRow("F10, Return: Login") << QList{f10, ret} << login;
    QTest::newRow("F10, Enter: Login") << QList{f10, QKeyCombination(Qt::Key_Enter)} << login;
    QTest::newRow("F10, Space: Login") << QList{f10, space} << login;
    QTest::newRow("Alt alone, Return: Login") << QList{alt, ret} << login;
    QTest::newRow("F10, Right, Return: About") << QList{f10, right, ret} << about;
    // The bar has two entries, so Left from the first and Right twice both cross an end: Login to
    // About, and Login to About to Login.
    QTest::newRow("F10, Left wraps: About") << QList{f10, left, ret} << about;
    QTest::newRow("F10, Right, Right wraps: Login") << QList{f10, right, right, ret} << login;
    // Neither entry has a drop-down for Down to open. Login must stay chosen, or the Return after
    // it would have no target.
    QTest::newRow("F10, Down opens nothing")
        << QList{f10, QKeyCombination(Qt::Key_Down), ret} << login;
    QTest::newRow("F10, underlined A: About") << QList{f10, QKeyCombination(Qt::Key_A)} << about;
    // Once Escape has left the bar, Return is again a key that the window discards, while Space in
    // the next row reaches Upgrade. The two together show that the focus has gone back.
    QTest::newRow("F10, Escape: Return is discarded again") << QList{f10, esc, ret} << QString();
    QTest::newRow("F10, Escape: Space presses Upgrade") << QList{f10, esc, space} << upgrade;
    QTest::newRow("F10 twice leaves") << QList{f10, f10, space} << upgrade;
    QTest::newRow("Alt alone twice leaves") << QList{alt, alt, space} << upgrade;
    // Alt enters the bar only when pressed and released with nothing in between. Had this stroke
    // entered it, the Return that follows would open Login, and the caption would not be empty.
    QTest::newRow("Alt with a letter is not Alt alone")
        << QList{QKeyCombination(Qt::AltModifier, Qt::Key_X), ret} << QString();
    // The window discards Return; the bar must still see that Alt was not alone.
    QTest::newRow("Alt with Return is not Alt alone")
        << QList{QKeyCombination(Qt::AltModifier, Qt::Key_Return), ret} << QString();
    QTest::newRow("Shift+F10 is not F10")
        << QList{QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), ret} << QString();
}

void TestWindow::menuBarFromKeyboard() {
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QString, opened);
    auto dlg = MakeWindow(); // no folder: Upgrade answers with its box
    ShowActive(*dlg);
    auto* bar = Child<QMenuBar>(*dlg, "IDR_MENU");
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");

    QString seen;
    // The handler notes the caption, then closes the dialog by a queued call, so that it has
    // returned to the dialog's own event loop before that loop ends.
    ModalAnswer answer([&seen](QWidget* modal) {
        seen = modal->windowTitle();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    // A picture of the bar at rest. It must differ while an entry is chosen and be the same again
    // at the end; activeAction() alone would not tell whether the operator sees the choice.
    const QImage plain = bar->grab().toImage();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        PressKeys(dlg->windowHandle(), {keys[i]});
        // Checked after the first stroke only. In the table every first stroke without a modifier
        // is F10 or Alt, which must enter the bar; those with a modifier must not.
        if (i == 0 && keys[i].keyboardModifiers() == Qt::NoModifier) {
            // In the bar, its first entry chosen, and the operator sees which.
            QCOMPARE(QApplication::focusWidget(), bar);
            QCOMPARE(bar->activeAction(), bar->actions().first());
            QVERIFY(bar->grab().toImage() != plain);
        }
    }
    // Gives a dialog closed by the queued call time to go before the window is made active again.
    QTest::qWait(50);
    ShowActive(*dlg); // as a desktop does once a dialog has closed

    if (opened == QLatin1String("Upgrade")) {
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].text, QString::fromLatin1(OperatorTexts::NO_FOLDER));
        // Upgrade answers through FakeDialogs, which opens no real box, so the watch for a modal
        // window has seen nothing.
        QCOMPARE(seen, QString());
    } else {
        QCOMPARE(m_dialogs->messages.size(), 0);
        QCOMPARE(seen, opened);
    }
    // Whatever happened, the keyboard is back on Upgrade and the bar chooses nothing.
    QCOMPARE(QApplication::focusWidget(), upgrade);
    QCOMPARE(bar->activeAction(), nullptr);
    QCOMPARE(bar->grab().toImage(), plain);
    QVERIFY(dlg->isVisible());
}

void TestWindow::loginAndFolderFromKeyboard() {
    // The hash is of Bench7 and the keys typed below are bench7: the login must not depend on the
    // letter case. The file is written at the path that MakeWindow hands to the window.
    QVERIFY(CLoginPassword::WriteHash(m_work->filePath(QStringLiteral("Login.ini")),
                                      CLoginPassword::Hash(QStringLiteral("Bench7"))));
    const QString chosen = QStringLiteral("/media/new images");
    m_dialogs->folderAnswers = {chosen};
    auto dlg = MakeWindow();
    ShowActive(*dlg);

    // Runs inside the login dialog's event loop, while the Return that opened it is still being
    // handled. When PressKeys comes back the dialog is closed and Browse must be unlocked.
    ModalAnswer answer([](QWidget* modal) {
        auto* edit = Child<QLineEdit>(*modal, "IDC_PASSWORD");
        QVERIFY(edit);
        QTest::keyClicks(edit, QStringLiteral("bench7"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    PressKeys(dlg->windowHandle(), {Qt::Key_F10, Qt::Key_Return});
    QVERIFY(Child<QPushButton>(*dlg, "IDC_BROWSE")->isEnabled());
    ShowActive(*dlg);

    // Back on Upgrade; one step back in the tab order is "...".
    PressKeys(dlg->windowHandle(), {QKeyCombination(Qt::ShiftModifier, Qt::Key_Backtab)});
    // Browse stands just before Upgrade in the tab order. Had the login failed it would still be
    // disabled, and Tab passes over disabled widgets.
    QCOMPARE(QApplication::focusWidget(), Child<QPushButton>(*dlg, "IDC_BROWSE"));
    PressKeys(dlg->windowHandle(), {Qt::Key_Space});
    QCOMPARE(m_dialogs->browserCalls.size(), 1);
    QCOMPARE(Child<QLineEdit>(*dlg, "IDC_FOLDER")->text(), chosen);
    QVERIFY(ReadConfig().contains(QStringLiteral("UPGRADEFILE=") + chosen));
}

// Four controls and the window with three keys each make 15 rows. The key's value in hex is part
// of the name, so that no two rows share one.
void TestWindow::enterAndEscapeDoNothing_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    for (const QString& control : kControls + QStringList{QStringLiteral("window")})
        for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Escape)})
            QTest::newRow(qPrintable(QStringLiteral("%1 key %2").arg(control).arg(key, 0, 16)))
                << control << key;
}

// In a plain QDialog, Return presses the default button and Escape closes the dialog. At a bench
// either could start or end something by accident, so the window must swallow both keys wherever
// the focus is.
void TestWindow::enterAndEscapeDoNothing() {
    QFETCH(QString, control);
    QFETCH(int, key);
    auto dlg = MakeWindow();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // Unlocked, as after a Login, so that every control can take keys.
    Child<QLineEdit>(*dlg, "IDC_FOLDER")->setEnabled(true);
    Child<QPushButton>(*dlg, "IDC_BROWSE")->setEnabled(true);
    // The mark window is no object name; it stands for the dialog itself, where a key arrives when
    // no control takes it.
    QWidget* target = control == QLatin1String("window") ? static_cast<QWidget*>(dlg.get())
                                                         : dlg->findChild<QWidget*>(control);
    QVERIFY(target);
    target->setFocus();

    QTest::keyClick(target, Qt::Key(key));
    QCoreApplication::processEvents();

    QVERIFY(dlg->isVisible());
    // A new dialog's result is 0, and so is QDialog::Rejected. This line therefore finds an accept
    // only; a close by Escape is found by the check of the visibility above.
    QCOMPARE(dlg->result(), 0);
    QCOMPARE(m_dialogs->messages.size(), 0);     // Upgrade was not pressed
    QCOMPARE(m_dialogs->browserCalls.size(), 0); // nor Browse
}

void TestWindow::closeBoxEndsWindow() {
    auto dlg = MakeWindow();
    // exec() does not return until the dialog closes, so the close is queued beforehand and runs
    // as soon as the event loop of exec() turns.
    QTimer::singleShot(0, dlg.get(), [&dlg]() { dlg->close(); });
    QCOMPARE(dlg->exec(), int(QDialog::Rejected));
    QVERIFY(!dlg->isVisible());
}

void TestWindow::browse_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("answer"); // empty: cancelled
    QTest::addColumn<QString>("after");
    QTest::newRow("chosen") << "/old"
                            << "/media/images new"
                            << "/media/images new";
    QTest::newRow("cancelled keeps the folder") << "/old" << QString() << "/old";
    QTest::newRow("cancelled on first start") << QString() << QString() << QString();
}

// folderAnswers is filled only when the row has an answer; with none, the fake browser acts as if
// it had been cancelled.
void TestWindow::browse() {
    QFETCH(QString, before);
    QFETCH(QString, answer);
    QFETCH(QString, after);
    if (!before.isEmpty())
        WriteConfig(before);
    if (!answer.isEmpty())
        m_dialogs->folderAnswers = {answer};
    auto dlg = MakeWindow();
    auto* folderBox = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    auto* browse = Child<QPushButton>(*dlg, "IDC_BROWSE");
    folderBox->setEnabled(true); // as after a Login
    browse->setEnabled(true);

    browse->click();

    // The fake notes the title and the start folder, joined by a bar. The browser starts at the
    // root, not at the folder stored before.
    QCOMPARE(m_dialogs->browserCalls, QStringList({"Select Folder|/"}));
    QCOMPARE(folderBox->text(), after);
    // Written in every case, the unchanged or empty folder too.
    QVERIFY2(ReadConfig().contains(QStringLiteral("UPGRADEFILE=") + after + QStringLiteral("\r\n")),
             qPrintable(ReadConfig()));
    // One Browse uses up one login: the box and the button are locked again, after a cancel as
    // well.
    QVERIFY(!folderBox->isEnabled());
    QVERIFY(!browse->isEnabled());
}

void TestWindow::cancelledBrowseKeepsStoredBytes_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    // The two bytes ff and fe cannot occur in UTF-8, so each is shown as one replacement
    // character. Writing the shown text back would put three bytes in the place of each.
    QTest::newRow("not UTF-8") << QByteArray("/srv/\xff\xfeimg")
                               << QString::fromUtf8("/srv/\uFFFD\uFFFDimg");
    // The length is given because the literal holds a NUL, where a count by strlen would stop: 11
    // bytes for /srv/images, the NUL, and 6 for /other make 18.
    QTest::newRow("NUL inside, shown whole")
        << QByteArray("/srv/images\0/other", 18) << QString::fromUtf8("/srv/images\0/other", 18);
}

// The folder is bytes from Config.ini on: the box shows what it can, a Browse that is
// cancelled writes the very bytes back, never their replacement characters, never cut, and
// Upgrade refuses the folder rather than run with an altered one.
void TestWindow::cancelledBrowseKeepsStoredBytes() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    const QString path = m_work->filePath(QStringLiteral("Config.ini"));
    // The comment line, the second section and its byte that is not UTF-8 are there to show that a
    // save leaves the rest of the file as it was, not only the folder.
    const QByteArray config =
        "; bench 3\r\n[SET]\r\nUPGRADEFILE=" + stored + "\r\n[X]\r\nY=\xfe\r\n";
    {
        // The inner block closes the file, so that its bytes are on disk before the window reads
        // them.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(config), config.size());
    }
    auto dlg = MakeWindow();
    auto* folderBox = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    auto* browse = Child<QPushButton>(*dlg, "IDC_BROWSE");
    QCOMPARE(folderBox->text(), shown);

    for (int round = 0; round < 2; ++round) { // a second cancel must not lose what the first kept
        folderBox->setEnabled(true);
        browse->setEnabled(true);
        browse->click();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The whole file is compared, not just the folder's line, and read as bytes, as a
        // conversion to text would hide the very difference looked for.
        QCOMPARE(file.readAll(), config);
        QCOMPARE(folderBox->text(), shown);
    }
    QCOMPARE(m_dialogs->browserCalls.size(), 2);
    QCOMPARE(m_dialogs->messages.size(), 0);

    // The bytes reach the run start as they are, and such a folder cannot be handed to the tool.
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text, QString::fromLatin1(OperatorTexts::FOLDER_NOT_HAND_OVER));
    QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::Warning);
    QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(), QString());
}

// The first two rows fail because of the value, which Config.ini could not give back as it was;
// the other three because of what stands at the file's place. Each has to name its own reason.
void TestWindow::failedSaveIsTold_data() {
    QTest::addColumn<QString>("config"); // what Config.ini is
    QTest::addColumn<QString>("chosen"); // the folder's name in the work folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("folder name ending in a blank") << "file"
                                                   << "new images "
                                                   << "the value begins or ends with a blank";
    QTest::newRow("folder name with a line break") << "file"
                                                   << "new\nimages"
                                                   << "the value holds a line break";
    QTest::newRow("Config.ini links to a shared file") << "link"
                                                       << "new images"
                                                       << "it is a symbolic link";
    QTest::newRow("Config.ini links to nothing") << "dangling link"
                                                 << "new images"
                                                 << "it is a symbolic link";
    QTest::newRow("Config.ini is a folder") << "folder"
                                            << "new images"
                                            << "it is not a regular file";
}

// A save that fails is told, with its reason, and touches nothing: a link's target stays byte
// for byte. The chosen folder is still the one the next run uses.
void TestWindow::failedSaveIsTold() {
    QFETCH(QString, config);
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    const QString path = m_work->filePath(QStringLiteral("Config.ini"));
    const QString shared = m_work->filePath(QStringLiteral("shared.ini"));
    const QByteArray old = "[SET]\r\nUPGRADEFILE=/old\r\n";
    // For a link the content goes into shared.ini, and Config.ini is made to point to it below.
    // The dangling link skips this step and so points to nothing.
    if (config == QLatin1String("file") || config == QLatin1String("link")) {
        QFile file(config == QLatin1String("file") ? path : shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    // endsWith covers both the good and the dangling link. The target is relative and so is looked
    // up in the folder that holds the link, beside Config.ini.
    if (config.endsWith(QLatin1String("link")))
        QVERIFY(QFile::link(QStringLiteral("shared.ini"), path));
    if (config == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    // What stands at Config.ini and behind it, to compare afterwards.
    const auto snapshot = [&]() {
        // Four values: where the link points, whether the place is a folder, whether the shared
        // file exists, and the bytes read through the path. Replacing the link by a file would
        // change the first; writing through a dangling link would change the third by creating the
        // target.
        QFile file(path);
        return QStringList{
            QFileInfo(path).symLinkTarget(), QString::number(QFileInfo(path).isDir()),
            QString::number(QFileInfo::exists(shared)),
            file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString()};
    };
    const QStringList before = snapshot();
    // sdi is left out on purpose. The last line of the case then shows which folder the run took:
    // the chosen one lacks sdi, while /old would be reported for modem.
    const QString folder = MakeImageFolder(chosen, {QStringLiteral("sdi.mbn")});
    m_dialogs->folderAnswers = {folder};

    auto dlg = MakeWindow();
    auto* folderBox = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    // Reading goes through a link.
    const bool readable = config == QLatin1String("file") || config == QLatin1String("link");
    // The dangling link and the folder cannot be read as a file, so the window opens with an empty
    // box, as on a first start.
    QCOMPARE(folderBox->text(), readable ? QStringLiteral("/old") : QString());
    folderBox->setEnabled(true);
    Child<QPushButton>(*dlg, "IDC_BROWSE")->setEnabled(true);
    Child<QPushButton>(*dlg, "IDC_BROWSE")->click();

    // One box for one failed save, and it carries the reason, so the operator learns what to
    // change.
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text,
             QString::fromLatin1(OperatorTexts::FOLDER_NOT_SAVED) + reason);
    QCOMPARE(m_dialogs->messages[0].caption, QStringLiteral("Korvane"));
    QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::Warning);
    QCOMPARE(m_dialogs->messages[0].owner.data(), dlg.get());
    QCOMPARE(snapshot(), before);
    // The box shows the choice although it could not be stored, and is locked as after a save that
    // worked.
    QCOMPARE(folderBox->text(), folder);
    QVERIFY(!folderBox->isEnabled());

    // In force until the window closes: the run checks the chosen folder, which lacks sdi.
    Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();
    QCOMPARE(Child<CLogEdit>(*dlg, "IDC_LOG")->LogText(), QStringLiteral("sdi File not exist"));
}

// A Config.ini too large to read is told once the window is up, not taken for a first start.
void TestWindow::unreadableConfigTold() {
    QFile file(m_work->filePath(QStringLiteral("Config.ini")));
    // One byte above the limit, the smallest size that must be refused. resize() sets the length
    // without writing any content.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(CIniFile::MAX_FILE_SIZE + 1));
    file.close();
    auto dlg = MakeWindow();
    dlg->show();
    // Tried repeatedly because the box comes from the event loop after show(), not from the
    // constructor, when it would have no visible owner.
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text,
             QString::fromLatin1(OperatorTexts::CONFIG_NOT_READ) +
                 QStringLiteral("it is too large for a settings file"));
    QCOMPARE(m_dialogs->messages[0].icon, QMessageBox::Warning);
    QCOMPARE(m_dialogs->messages[0].owner.data(), dlg.get());
    QCOMPARE(Child<QLineEdit>(*dlg, "IDC_FOLDER")->text(), QString());
}

void TestWindow::realBoxes_data() {
    QTest::addColumn<bool>("prompt"); // else: Upgrade with no folder
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::newRow("bootloader prompt")
        << true << QString::fromLatin1(OperatorTexts::PROMPT) << QCoreApplication::applicationName()
        << int(QMessageBox::Warning);
    QTest::newRow("no folder") << false << QString::fromLatin1(OperatorTexts::NO_FOLDER)
                               << QStringLiteral("Korvane") << int(QMessageBox::NoIcon);
}

// Uses the real COperatorDialogs, whose boxes block their caller. ModalAnswer must be in place
// before the box opens: it reads and closes the box from inside, and only then does the call that
// opened it return.
void TestWindow::realBoxes() {
    QFETCH(bool, prompt);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    auto dlg = MakeWindow({}, std::make_shared<COperatorDialogs>());
    dlg->show();

    QString seenText, seenCaption;
    // -1 is the value of no icon, not even of NoIcon, which is 0. A box that never came can
    // therefore not pass for one without an icon.
    int seenIcon = -1;
    QMessageBox::StandardButtons seenButtons;
    QWidget* seenParent = nullptr;
    ModalAnswer answer(
        [&](QWidget* modal) {
            // The cast is sound because ModalAnswer::is<QMessageBox>, given below, lets only
            // message boxes through to this function.
            auto* box = static_cast<QMessageBox*>(modal);
            seenText = box->text();
            seenCaption = box->windowTitle();
            seenIcon = box->icon();
            seenButtons = box->standardButtons();
            seenParent = box->parentWidget();
            // Enter closes the box: the window's key filter leaves its boxes alone.
            QTest::keyClick(box, Qt::Key_Return);
        },
        ModalAnswer::is<QMessageBox>);
    if (prompt)
        dlg->PromptBootloader();
    else
        Child<QPushButton>(*dlg, "IDC_UPGRADE")->click();

    // The box itself is gone by now, so everything compared here was copied while it was open.
    QCOMPARE(seenText, text);
    QCOMPARE(seenCaption, caption);
    QCOMPARE(seenIcon, icon);
    // A single OK button: the operator can confirm the text but is offered no choice that the
    // caller would have to handle.
    QCOMPARE(seenButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seenParent, dlg.get());
}

void TestWindow::realFolderBrowser() {
    auto dlg = MakeWindow({}, std::make_shared<COperatorDialogs>());
    dlg->show();
    auto* folderBox = Child<QLineEdit>(*dlg, "IDC_FOLDER");
    auto* browse = Child<QPushButton>(*dlg, "IDC_BROWSE");
    const QString chosen = m_work->filePath(QStringLiteral("chosen"));
    // The folder must exist before the browser opens: QFileDialog in Directory mode accepts
    // existing folders only.
    QVERIFY(QDir().mkpath(chosen));

    QString title, start;
    bool foldersOnly = false, ownerless = false;
    ModalAnswer answer(
        [&](QWidget* modal) {
            auto* browser = static_cast<QFileDialog*>(modal);
            title = browser->windowTitle();
            start = browser->directory().absolutePath();
            foldersOnly = browser->fileMode() == QFileDialog::Directory &&
                          browser->testOption(QFileDialog::ShowDirsOnly);
            ownerless = browser->parentWidget() == nullptr;
            // With the browser moved into the folder and nothing selected, accepting takes the
            // folder itself. The call goes by name because accept() is protected in QFileDialog.
            browser->setDirectory(chosen);
            QMetaObject::invokeMethod(browser, "accept");
        },
        ModalAnswer::is<QFileDialog>);
    folderBox->setEnabled(true);
    browse->setEnabled(true);
    browse->click();

    QCOMPARE(title, QStringLiteral("Select Folder"));
    QCOMPARE(start, QStringLiteral("/"));
    QVERIFY(foldersOnly);
    QVERIFY(ownerless);
    QCOMPARE(folderBox->text(), chosen);
    QVERIFY(!browse->isEnabled());
}

// The positions agree with (client - icon + 1) / 2, cut toward zero: 36 gives 5 / 2 = 2, 30 gives
// -1 / 2 = 0, 28 gives -3 / 2 = -1 and 37 gives 6 / 2 = 3. Rounding down instead would turn the
// second into -1 and the third into -2.
void TestWindow::minimisedIconPos_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("icon");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("36x36, icon 32") << QSize(36, 36) << QSize(32, 32) << QPoint(2, 2);
    QTest::newRow("width 30: truncated to 0") << QSize(30, 36) << QSize(32, 32) << QPoint(0, 2);
    QTest::newRow("width 28: -1, not -2") << QSize(28, 29) << QSize(32, 32) << QPoint(-1, -1);
    QTest::newRow("odd room rounds up") << QSize(37, 35) << QSize(32, 32) << QPoint(3, 2);
}

void TestWindow::minimisedIconPos() {
    QFETCH(QSize, client);
    QFETCH(QSize, icon);
    QFETCH(QPoint, pos);
    QCOMPARE(CUpgradeDlg::MinimisedIconPos(client, icon), pos);
}

// A worker thread makes the calls and the window's thread must carry them out, each on the right
// thread and in the order made. The answers are plain bools: they are read only after join(),
// which makes the worker's writes visible.
void TestWindow::gateRunsCallsOnWindowThreadInOrder() {
    QObject context;
    FakeUpgradeHost host;
    auto stop = std::make_shared<StopSignal>();
    auto gate = std::make_shared<CWindowHost>(context, host, stop);

    QStringList expected;
    std::atomic<bool> done{false};
    bool nullAnswer = true, lineAnswer = false;
    std::thread worker([&]() {
        for (int i = 0; i < 50; ++i) {
            // Each round overwrites the answer, so the value checked is that of the last line; the
            // list of calls proves that the others arrived.
            lineAnswer = gate->AppendLog(QByteArray::number(i).constData());
            gate->EnableUpgrade(i % 2);
        }
        // A null line is answered with false and reaches no host: the expected list has nothing
        // between the last upgrade call and fail.
        nullAnswer = gate->AppendLog(nullptr);
        gate->ShowFail();
        gate->ClearLogAndStatus();
        gate->ShowPass();
        gate->EnableStop();
        gate->PromptBootloader();
        done = true;
    });
    // Two entries per round, in the worker's order: log:0, upgrade:off, log:1, upgrade:on and so
    // on, as i % 2 is 0 for even numbers.
    for (int i = 0; i < 50; ++i)
        expected << QStringLiteral("log:%1").arg(i) << (i % 2 ? "upgrade:on" : "upgrade:off");
    expected << "fail"
             << "clear"
             << "pass"
             << "stop:on"
             << "prompt";
    // Waiting here also runs the event loop, which is what carries out the worker's calls. A
    // join() without it would block both threads, each waiting for the other.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), TimeoutScale::ms(10000));
    worker.join();

    QCOMPARE(host.Calls(), expected);
    QVERIFY(!host.CalledOffThread());
    QVERIFY(lineAnswer);
    QVERIFY(!nullAnswer);
    // Ordinary use must not raise the stop signal; only closing does, as gateAfterClose shows.
    QVERIFY(!stop->IsRequested());
}

void TestWindow::gateAfterClose() {
    auto context = std::make_unique<QObject>();
    auto host = std::make_unique<FakeUpgradeHost>();
    auto stop = std::make_shared<StopSignal>();
    auto gate = std::make_shared<CWindowHost>(*context, *host, stop);

    // The worker waits in a call that the window's thread never gets to (no event loop runs).
    std::atomic<bool> returned{false};
    // Starts as true so that the false checked later can only have come from the gate.
    bool answer = true;
    std::thread worker([&]() {
        answer = gate->AppendLog("late line");
        returned = true;
    });
    // qSleep, not qWait: qWait would run the event loop, and with it the very call that has to
    // stay waiting.
    QTest::qSleep(100);
    QVERIFY(!returned.load());

    // Close has to wake the worker already waiting in its call, not just refuse later ones, and it
    // raises the stop signal so that the run ends too.
    gate->Close();
    QElapsedTimer clock;
    clock.start();
    while (!returned.load() && clock.elapsed() < TimeoutScale::endingMs())
        QTest::qSleep(5);
    // Joined before the checks: a QVERIFY that failed earlier would leave the case with a running
    // thread, and destroying a joinable std::thread ends the program.
    worker.join();
    QVERIFY2(returned.load(), "the worker stayed blocked after the window went");
    QVERIFY(!answer);
    QVERIFY(stop->IsRequested());

    // The window's objects may go now; later calls touch nothing and return at once.
    host.reset();
    context.reset();
    // The gate was given references to both objects, and they are gone. No event loop runs here
    // either, so a call that still waited for the window's thread would hang the join.
    std::thread late([&]() {
        gate->ClearLogAndStatus();
        gate->ShowFail();
        gate->EnableUpgrade(true);
        gate->PromptBootloader();
        gate->RowStarted(1);
        gate->ToolText("late text");
    });
    late.join();
    // Something queued in spite of the closed gate would run now and reach the destroyed host.
    QCoreApplication::processEvents();
    QVERIFY(gate->IsClosed());
}

void TestWindow::gateMergesToolLines() {
    QObject context;
    FakeUpgradeHost target;
    // The fake notes row starts, confirmations and tool lines only when told to, so that the other
    // cases compare shorter lists.
    target.recordNotifications = true;
    auto gate = std::make_shared<CWindowHost>(context, target, std::make_shared<StopSignal>());

    std::atomic<bool> burstDone{false};
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        gate->RowStarted(0);
        for (int i = 1; i <= 1000; ++i)
            gate->ToolText(QByteArray("a" + QByteArray::number(i)).constData());
        // Set before the first call that waits. It shows that a start and a thousand tool lines
        // went through while the window's thread slept.
        burstDone = true;
        gate->AppendLog("row 0 logged");
        gate->RowConfirmed(0);
        gate->RowStarted(1);
        for (int i = 1; i <= 1000; ++i)
            gate->ToolText(QByteArray("b" + QByteArray::number(i)).constData());
        // Comes after the last line has been handed over, not after it has been shown; the newest
        // text is therefore waited for separately.
        done = true;
    });
    // The window's thread is busy: the notifications do not wait for it.
    QTest::qSleep(300);
    QVERIFY(burstDone.load());
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), TimeoutScale::ms(10000));
    worker.join();
    // Lines may be merged on the way, but the last one must not be lost, or the operator would see
    // an old state for as long as the tool is silent.
    QTRY_COMPARE_WITH_TIMEOUT(target.Calls().last(), QStringLiteral("text:b1000"),
                              TimeoutScale::ms(5000));

    // Row 0's lines waited while the window was busy, and the log line that followed them
    // overtook them: none shows after it. Row 1's come after its start, each newer than the
    // one before, and the newest always arrives.
    QCOMPARE(target.Calls().mid(0, 4),
             (QStringList{"started:0", "log:row 0 logged", "confirmed:0", "started:1"}));
    // The prefix text:b has six characters, so mid(6) leaves the number: text:b17 gives 17.
    // Numbers may be missing, as merged lines are, but none may come twice or go backwards.
    int previous = 0;
    for (const QString& call : target.Calls().mid(4)) {
        QVERIFY2(call.startsWith(QLatin1String("text:b")), qPrintable(call));
        const int n = call.mid(6).toInt();
        QVERIFY(n > previous);
        previous = n;
    }
    QVERIFY(!target.CalledOffThread());
    gate->Close();
}

void TestWindow::runRecorded_data() {
    // The window's phone is whichever the client finds: its record takes what the phone tells.
    QTest::addColumn<QStringList>("phoneArgs");
    QTest::addColumn<bool>("closeAtPrompt");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("product");
    QTest::newRow("the phone tells")
        << QStringList{"--variable", "serialno=WIN-1", "--product", "X7"} << false << "WIN-1"
        << "X7";
    // The phone answers no getvar all, which costs the record its serial and product but does not
    // keep the run from passing or from being recorded.
    QTest::newRow("no getvar all")
        << QStringList{"--no-getvar-all"} << false << QString() << QString();
    // Closed before the prompt was answered: no run began, none is recorded.
    QTest::newRow("closed at the prompt") << QStringList{} << true << QString() << QString();
}

void TestWindow::runRecorded() {
    QFETCH(QStringList, phoneArgs);
    QFETCH(bool, closeAtPrompt);
    QFETCH(QString, serial);
    QFETCH(QString, product);
    PHONESIM_START(phone, phoneArgs);
    WriteConfig(MakeImageFolder(QStringLiteral("images")));
    auto dlg = MakeWindow();
    dlg->show();
    // Closes the window from inside its own prompt, while the worker is waiting for the answer.
    if (closeAtPrompt)
        m_dialogs->onMessage = [&](const FakeDialogs::Message&) { dlg->reject(); };
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    auto* status = Child<CStatusField>(*dlg, "IDC_STATUS");
    upgrade->click();
    if (closeAtPrompt) {
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->isVisible(), TimeoutScale::ms(20000));
        QVERIFY(dlg->WaitForWorker(TimeoutScale::ending()));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(upgrade->isEnabled() && !status->text().isEmpty(),
                                 TimeoutScale::ms(60000));
        QCOMPARE(status->text(), QStringLiteral("PASS"));
        // The verdict shows before the run's thread has ended, so the worker is waited for before
        // the records are closed.
        QVERIFY(dlg->WaitForWorker(TimeoutScale::ending()));
    }
    // The records must be closed, with up to five seconds allowed, before the store is opened
    // here: what is counted below has to be the final state.
    QVERIFY(dlg->CloseRecords(std::chrono::milliseconds(5000)));

    CHistoryStore store(
        HistoryTarget::LocalFile(m_work->filePath(QLatin1String(HistoryTarget::FILE_NAME))));
    std::vector<RunRecord> records;
    // List returns the text of its error, so an empty text means that it could read the records.
    // An empty list alone would not tell an unreadable file from one without runs.
    QCOMPARE(store.List(QString(), records), QString());
    QCOMPARE(int(records.size()), closeAtPrompt ? 0 : 1);
    if (closeAtPrompt)
        return;
    QCOMPARE(records[0].verdict, RunRecord::Verdict::Pass);
    QCOMPARE(records[0].serial, serial);
    QCOMPARE(records[0].product, product);
    QCOMPARE(records[0].program, QStringLiteral("korvane"));
    // One journal entry per image: what the run asks the phone for its record leaves no entry
    // there and adds no write.
    QCOMPARE(int(phone.journal().size()), IMAGE_COUNT);
}

// With QtWidgets included this makes a QApplication, which the real widgets of this suite need.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
