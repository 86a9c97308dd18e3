// The station window on the offscreen platform: real widgets, the real fastboot client and
// phonesim for the runs (network phones, since the client's USB listing cannot show them), a
// small fake client only where a USB listing must say what the real one would print.
#include "engine/run/CRunLock.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/station/CPhoneLocks.h"
#include "engine/station/CPhoneName.h"
#include "history/CHistoryStore.h"
#include "settings/CLoginPassword.h"
#include "tests/support/Child.h"
#include "tests/support/FakeClient.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"
#include "ui/common/CLogEdit.h"
#include "ui/station/CSlotGrid.h"
#include "ui/station/CSlotTile.h"
#include "ui/station/CStationDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

QByteArray Key(const PhoneSim& sim) {
    return sim.serial().toLocal8Bit();
}

int Flashes(const PhoneSim& sim) {
    return sim.journal().filter(QRegularExpression(QStringLiteral("^flash "))).size();
}

int Reboots(const PhoneSim& sim) {
    return sim.journal().filter(QRegularExpression(QStringLiteral("^reboot"))).size();
}

int RowOf(const char* partition) {
    for (int row = 0; row < IMAGE_COUNT; ++row)
        if (qstrcmp(g_imageTable[row].pszPartition, partition) == 0)
            return row;
    return -1;
}

int LiveTools() {
    return ProcessProbe::Children(getpid(), "fastboot", false);
}

// Phones at USB places with no phonesim behind them: a getvar ends at once with no answer (a
// phone that tells nothing), every other call hangs, like a write to a phone that stopped
// answering.
void WritesHang(FakeClient& client) {
    client.setRoutes({{FakeClient::ANY, "getvar", FakeClient::To::Quiet},
                      {FakeClient::ANY, "", FakeClient::To::Hang}});
}

// Whether a call begins with these words, whatever its image's path.
bool Called(const FakeClient& client, const QString& words) {
    for (const QString& call : client.calls())
        if (call == words || call.startsWith(words + QLatin1Char(' ')))
            return true;
    return false;
}

} // namespace

class TestStation : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void autoStartWithPhonesAdded();
    void verdictNotRepeatedByAutoStart();
    void refusedPhoneLeftAloneByAutoStart();
    void stopOneLeavesOthersRunning();
    void busyPhoneRefused();
    void closingMidRun_data();
    void closingMidRun();
    void usbPhonesFromDiscovery();
    void usbPhoneHeldByItsPath();
    void phoneNameRefused_data();
    void phoneNameRefused();
    void runsLeaveRecords();
    void unwritableHistoryToldOnce();
    void ticketSetting_data();
    void ticketSetting();
    void slotsByPlace();
    void tilesAfterARound();
    void statesOfAPhoneThatNeverAnswers();
    void missingImageRefusesTheStation_data();
    void missingImageRefusesTheStation();
    void phoneEntryForm_data();
    void phoneEntryForm();
    void administratorAssignsSlot_data();
    void administratorAssignsSlot();
    void ticketsGateStarts();
    void ticketRefused_data();
    void ticketRefused();
    void ticketEmptiedWhenPhoneLeaves();
    void dayCounts();
    void menuBarFromKeyboard_data();
    void menuBarFromKeyboard();
    void reportFromTheMenu_data();
    void reportFromTheMenu();

  private:
    std::unique_ptr<CStationDlg> MakeStation(const QString& toolDir = QString(),
                                             std::chrono::milliseconds discovery = {});
    QString MakeImageFolder();
    void WriteConfig(const QString& folder, const QByteArray& slots = QByteArray());
    void TypePasswordInNextModal(const QString& password);
    void TicketsOn();
    // Keys as a barcode scanner sends them: each to whichever widget has the focus by then.
    static void Scan(const QString& text);
    static std::vector<RunRecord> RecordsWhenWritten(int count);
    static QString State(const CStationDlg& dlg, const QByteArray& key);
    static CSlotGrid* Grid(CStationDlg& dlg);
    static void Select(CStationDlg& dlg, const QByteArray& key);
    std::unique_ptr<WorkFolder> m_work;
    QString m_images;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<ModalAnswer> m_login; // the Login password, typed into the next box
    QList<QUrl> m_opened;                 // what the station asked the desktop's browser to open
    bool m_browserOpens = true;
};

void TestStation::init() {
    m_work = std::make_unique<WorkFolder>();
    QVERIFY2(m_work->isValid(), qPrintable(m_work->errorString()));
    m_dialogs = std::make_shared<FakeDialogs>();
    m_opened.clear();
    m_browserOpens = true;
    m_images = MakeImageFolder();
    WriteConfig(m_images);
}

void TestStation::cleanup() {
    m_login.reset();
    m_work.reset();
    m_dialogs.reset();
}

std::unique_ptr<CStationDlg> TestStation::MakeStation(const QString& toolDir,
                                                      std::chrono::milliseconds discovery) {
    StationDlgSeams seams;
    seams.dialogs = m_dialogs;
    seams.loginIniPath = m_work->filePath(QStringLiteral("Login.ini"));
    seams.toolDir = toolDir.isEmpty() ? TestPaths::binDir() + QStringLiteral("/cmd") : toolDir;
    seams.discoveryInterval = discovery; // none unless a test lists USB phones
    seams.openUrl = [this](const QUrl& url) {
        m_opened << url;
        return m_browserOpens;
    };
    auto dlg = std::make_unique<CStationDlg>(nullptr, std::move(seams));
    dlg->show();
    return dlg;
}

QString TestStation::MakeImageFolder() {
    const QString dir = m_work->filePath(QStringLiteral("images"));
    QDir().mkpath(dir);
    if (!ImageSetMaker::write(dir))
        qWarning("could not write the image set into %s", qPrintable(dir));
    return dir;
}

void TestStation::WriteConfig(const QString& folder, const QByteArray& slots) {
    QFile file(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[SET]\r\nUPGRADEFILE=" + folder.toUtf8() + "\r\n");
    if (!slots.isEmpty())
        file.write("[SLOTS]\r\n" + slots);
}

void TestStation::TypePasswordInNextModal(const QString& password) {
    m_login = std::make_unique<ModalAnswer>([password](QWidget* modal) {
        auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("IDC_PASSWORD"));
        if (!edit)
            return;
        QTest::keyClicks(edit, password);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

QString TestStation::State(const CStationDlg& dlg, const QByteArray& key) {
    const StationPhone* phone = dlg.Phones().Find(key);
    return phone ? dlg.Phones().StateText(*phone) : QString();
}

CSlotGrid* TestStation::Grid(CStationDlg& dlg) {
    return Child<CSlotGrid>(dlg, "IDC_PHONES");
}

void TestStation::Select(CStationDlg& dlg, const QByteArray& key) {
    CSlotTile* tile = Grid(dlg)->TileOf(key);
    QVERIFY(tile);
    QTest::mouseClick(tile, Qt::LeftButton);
    QCOMPARE(Grid(dlg)->CurrentKey(), key);
}

void TestStation::autoStartWithPhonesAdded() {
    QVERIFY(CLoginPassword::WriteHash(m_work->filePath(QStringLiteral("Login.ini")),
                                      CLoginPassword::Hash(QStringLiteral("Bench7"))));
    PHONESIM_START(first);
    PHONESIM_START(second);
    auto dlg = MakeStation();
    auto* banner = Child<QLabel>(*dlg, "IDC_AUTO_BANNER");
    auto* autoStart = Child<QPushButton>(*dlg, "IDC_AUTO_START");

    // Off at start: a phone added (as --phone does) waits for the operator.
    QVERIFY(dlg->AddNetworkPhone(Key(first)));
    QVERIFY(!dlg->IsAutoStart() && banner->isHidden());
    QTest::qWait(300);
    QCOMPARE(State(*dlg, Key(first)), QStringLiteral("Ready"));
    QCOMPARE(Flashes(first), 0);

    // Turning it on asks for the Login password: Cancel leaves it off.
    ModalAnswer cancel([](QWidget* modal) { QMetaObject::invokeMethod(modal, "reject"); });
    autoStart->click();
    QVERIFY(cancel.fired());
    QVERIFY(!dlg->IsAutoStart() && !autoStart->isChecked() && banner->isHidden());
    QCOMPARE(Flashes(first), 0);

    ModalAnswer login([](QWidget* modal) {
        auto* edit = Child<QLineEdit>(*modal, "IDC_PASSWORD");
        QVERIFY(edit);
        QTest::keyClicks(edit, QStringLiteral("bench7"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    autoStart->click();
    QVERIFY(login.fired());
    QVERIFY(dlg->IsAutoStart() && autoStart->isChecked() && banner->isVisible());
    QCOMPARE(banner->text(), QString::fromLatin1(OperatorTexts::AUTO_START_BANNER));
    // The phone already there starts at once, and so does one added from the entry field.
    QVERIFY(dlg->Phones().Find(Key(first))->IsRunning());
    auto* entry = Child<QLineEdit>(*dlg, "IDC_PHONE_ENTRY");
    entry->setText(second.serial());
    Child<QPushButton>(*dlg, "IDC_ADD_PHONE")->click();
    QVERIFY(entry->text().isEmpty());
    QVERIFY(dlg->Phones().Find(Key(second))->IsRunning());

    for (const PhoneSim* sim : {&first, &second})
        QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(*sim)), QStringLiteral("PASS"),
                                  TimeoutScale::ms(60000));
    for (const PhoneSim* sim : {&first, &second}) {
        for (int row = 0; row < IMAGE_COUNT; ++row) {
            QFile image(QDir(m_images).filePath(QLatin1String(g_imageTable[row].pszFile)));
            QVERIFY(image.open(QIODevice::ReadOnly));
            QVERIFY2(sim->stored(QLatin1String(g_imageTable[row].pszPartition)) == image.readAll(),
                     g_imageTable[row].pszPartition);
        }
        const StationPhone* phone = dlg->Phones().Find(Key(*sim));
        QVERIFY(phone->verdict == RunVerdict::Passed);
        QCOMPARE(int(phone->progress.Fraction() * 100), 100);
    }

    // Each row shows its own phone's log, in the upgrade window's format.
    auto* logs = Child<QStackedWidget>(*dlg, "IDC_LOGS");
    for (const PhoneSim* sim : {&second, &first}) {
        Select(*dlg, Key(*sim));
        const CLogEdit* log = dlg->LogOf(Key(*sim));
        QCOMPARE(logs->currentWidget(), log);
        const QString text = log->LogText();
        QVERIFY(text.startsWith(QLatin1String(g_imageTable[0].pszProgress)));
        QVERIFY(text.endsWith(QLatin1String(OperatorTexts::FINISHED)));
        QCOMPARE(text.count(QStringLiteral("OKAY")) >= IMAGE_COUNT, true);
    }
    QVERIFY(dlg->LogOf(Key(first)) != dlg->LogOf(Key(second)));
}

void TestStation::verdictNotRepeatedByAutoStart() {
    PHONESIM_START(good);
    PHONESIM_START(bad, QStringLiteral("--fail-flash"), QStringLiteral("boot"));
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(good)));
    QVERIFY(dlg->AddNetworkPhone(Key(bad)));
    dlg->SetAutoStart(true); // as --auto-start does
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(good)), QStringLiteral("PASS"),
                              TimeoutScale::ms(60000));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(bad)), QStringLiteral("FAIL"),
                              TimeoutScale::ms(60000));
    const int goodFlashes = Flashes(good);
    const QStringList badJournal = bad.journal();
    QCOMPARE(goodFlashes, IMAGE_COUNT);
    QCOMPARE(Reboots(bad), 1);

    // Whatever brings them before Auto-start again, neither is flashed a second time.
    dlg->SetAutoStart(false);
    dlg->SetAutoStart(true);
    QVERIFY(!dlg->AddNetworkPhone(Key(good)));
    QVERIFY(!dlg->AddNetworkPhone(Key(bad)));
    QTest::qWait(500);
    QCOMPARE(Flashes(good), goodFlashes);
    QCOMPARE(bad.journal(), badJournal);

    // The verdict tiles in the status field's colours.
    for (const auto& [sim, colour] :
         {std::pair<PhoneSim*, QRgb>{&good, qRgb(0, 255, 0)}, {&bad, qRgb(255, 0, 0)}}) {
        CSlotTile* tile = Grid(*dlg)->TileOf(Key(*sim));
        QVERIFY(tile);
        const QImage shot = tile->grab().toImage();
        QVERIFY2(shot.pixel(shot.width() / 2, shot.height() / 2) == colour ||
                     shot.pixel(8 + 4, shot.height() / 2) == colour,
                 qPrintable(sim->serial()));
    }

    // Start does start it again.
    Select(*dlg, Key(good));
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    QVERIFY(dlg->Phones().Find(Key(good))->IsRunning());
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(good)), QStringLiteral("PASS"),
                              TimeoutScale::ms(60000));
    QCOMPARE(Flashes(good), 2 * IMAGE_COUNT);
    QCOMPARE(bad.journal(), badJournal);
}

namespace {
QRgb VerdictColour(CSlotTile* tile);
} // namespace

void TestStation::refusedPhoneLeftAloneByAutoStart() {
    // A set for another board: that phone shows Refused with the reason, untouched; the other
    // is written, and Auto-start starts neither again.
    QFile info(m_images + QStringLiteral("/android-info.txt"));
    QVERIFY(info.open(QIODevice::WriteOnly) && info.write("require board=X7\n") > 0);
    info.close();
    PHONESIM_START(other, QStringLiteral("--product"), QStringLiteral("X9"));
    PHONESIM_START(right, QStringLiteral("--product"), QStringLiteral("X7"));
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(other)));
    QVERIFY(dlg->AddNetworkPhone(Key(right)));
    dlg->SetAutoStart(true);
    const QString refused =
        QStringLiteral("Refused: This image set is for board X7, the phone is X9");
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(other)), refused, TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(right)), QStringLiteral("PASS"),
                              TimeoutScale::ms(60000));
    QVERIFY(dlg->Phones().Find(Key(other))->verdict == RunVerdict::Refused);
    QVERIFY(dlg->LogOf(Key(other))->LogText().endsWith(refused.mid(9)));
    // Its tile: REFUSED on red, and counted apart from the failures.
    CSlotTile* tile = Grid(*dlg)->TileOf(Key(other));
    QCOMPARE(tile->VerdictText(), QStringLiteral("REFUSED"));
    QCOMPARE(VerdictColour(tile), qRgb(255, 0, 0));
    QCOMPARE(tile->accessibleName(), QStringLiteral("Phone %1: %2").arg(other.serial(), refused));
    QCOMPARE(Child<QLabel>(*dlg, "IDC_COUNTS")->text(),
             QStringLiteral("1 PASS \u00B7 0 FAIL \u00B7 0 writing \u00B7 1 refused"));

    dlg->SetAutoStart(false);
    dlg->SetAutoStart(true);
    QTest::qWait(500);
    QCOMPARE(State(*dlg, Key(other)), refused);
    QCOMPARE(other.journal(), QStringList()); // no write, no rescue reboot
    QCOMPARE(other.fullJournal().filter(QStringLiteral("getvar all")).size(), 1); // one run
    QCOMPARE(Flashes(right), IMAGE_COUNT);
}

void TestStation::stopOneLeavesOthersRunning() {
    PHONESIM_START(stopped, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    PHONESIM_START(other, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(stopped)));
    QVERIFY(dlg->AddNetworkPhone(Key(other)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    const QString writing = QString::fromLatin1(OperatorTexts::Writing(RowOf("sbl1")));
    for (const PhoneSim* sim : {&stopped, &other})
        QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(*sim)), writing, TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(LiveTools(), 2, TimeoutScale::ms(10000));

    Select(*dlg, Key(stopped));
    // The chosen phone's tool line, as the upgrade window shows its run's.
    QTRY_VERIFY_WITH_TIMEOUT(
        Child<QLabel>(*dlg, "IDC_LIVE")->toolTip().contains(QLatin1String("Writing 'sbl1'")),
        TimeoutScale::ms(5000));
    auto* stop = Child<QPushButton>(*dlg, "IDC_STOP_SELECTED");
    QVERIFY(stop->isEnabled());
    QElapsedTimer clock;
    clock.start();
    stop->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(stopped)), QStringLiteral("Stopped"),
                              TimeoutScale::ms(5000));
    QVERIFY2(clock.elapsed() < TimeoutScale::endingMs(), "the stopped tool took seconds to end");
    QTRY_COMPARE_WITH_TIMEOUT(LiveTools(), 1, TimeoutScale::ms(5000));
    const QString stoppedLog = dlg->LogOf(Key(stopped))->LogText();

    QTest::qWait(300); // a stray rescue reboot or late line would come now
    QCOMPARE(State(*dlg, Key(other)), writing);
    QCOMPARE(LiveTools(), 1);
    QCOMPARE(Reboots(stopped), 0);
    QCOMPARE(dlg->LogOf(Key(stopped))->LogText(), stoppedLog);
    QVERIFY(dlg->Phones().Find(Key(stopped))->verdict == RunVerdict::Stopped);
    QCOMPARE(Grid(*dlg)->TileOf(Key(stopped))->VerdictText(), QString());

    // Its lock went with its run: Start runs it again.
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(stopped)), writing, TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(LiveTools(), 2, TimeoutScale::ms(10000));
}

// Another run holds one of the phones (korvane-cli, another station): that phone is refused
// before any write, and the others start.
void TestStation::busyPhoneRefused() {
    PHONESIM_START(busy);
    PHONESIM_START(free);
    // The other run reaches it by another name of the same address.
    QByteArray byName = Key(busy);
    byName.replace("127.0.0.1", "localhost");
    QVERIFY(byName != Key(busy));
    CRunLock other = CPhoneLocks().Take({byName}).lock;
    QVERIFY(other.IsHeld());
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(busy)));
    QVERIFY(dlg->AddNetworkPhone(Key(free)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();

    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text,
             busy.serial() + QStringLiteral(": ") + QLatin1String(OperatorTexts::PHONE_BUSY));
    QCOMPARE(m_dialogs->messages[0].caption, QLatin1String(OperatorTexts::BOX_CAPTION));
    QCOMPARE(State(*dlg, Key(busy)), QStringLiteral("Ready"));
    QVERIFY(dlg->LogOf(Key(busy))->LogText().contains(QLatin1String(OperatorTexts::PHONE_BUSY)));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(free)), QStringLiteral("PASS"),
                              TimeoutScale::ms(60000));
    QCOMPARE(Flashes(busy), 0);

    // Once the other run is over, Start takes it.
    other.Release();
    Select(*dlg, Key(busy));
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(busy)), QStringLiteral("PASS"),
                              TimeoutScale::ms(60000));
    QCOMPARE(m_dialogs->messages.size(), 1);
}

void TestStation::closingMidRun_data() {
    QTest::addColumn<bool>("destroy"); // the window object goes too, not only the window
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

void TestStation::closingMidRun() {
    QFETCH(bool, destroy);
    PHONESIM_START(a, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    PHONESIM_START(b, QStringLiteral("--hang-on"), QStringLiteral("system"));
    PHONESIM_START(c, QStringLiteral("--hang-on"), QStringLiteral("modem"));
    auto dlg = MakeStation();
    for (const PhoneSim* sim : {&a, &b, &c})
        QVERIFY(dlg->AddNetworkPhone(Key(*sim)));
    dlg->SetAutoStart(true);
    for (const auto& [sim, partition] :
         {std::pair<PhoneSim*, const char*>{&a, "sbl1"}, {&b, "system"}, {&c, "modem"}})
        QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(*sim)),
                                  QString::fromLatin1(OperatorTexts::Writing(RowOf(partition))),
                                  TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(LiveTools(), 3, TimeoutScale::ms(10000));

    QElapsedTimer clock;
    clock.start();
    if (destroy) {
        dlg.reset();
    } else {
        dlg->close();
        QVERIFY(!dlg->isVisible());
        QVERIFY(dlg->WaitForRuns(TimeoutScale::ending()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(LiveTools(), 0, TimeoutScale::ms(5000));
    QVERIFY2(clock.elapsed() < TimeoutScale::endingMs(),
             "the tools outlived the window by seconds");
    QTest::qWait(300); // give a late worker the chance to do something wrong
    QCOMPARE(LiveTools(), 0);
    for (const PhoneSim* sim : {&a, &b, &c})
        QCOMPARE(Reboots(*sim), 0);
}

void TestStation::usbPhonesFromDiscovery() {
    FakeClient client;
    WritesHang(client);
    client.setPhones({{"usb:1-2", "SER1"},
                      {"usb:1-4", "", QString(), true},
                      {"usb:1-5", "TWIN"},
                      {"usb:1-6", "TWIN"}});
    auto dlg = MakeStation(client.dir(), std::chrono::milliseconds(50));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Phones().Count(), 4, TimeoutScale::ms(5000));
    // Two phones of one serial: two rows, each named and pinned by its usb: path.
    for (const char* path : {"usb:1-5", "usb:1-6"}) {
        const StationPhone* twin = dlg->Phones().Find(path);
        QVERIFY2(twin, path);
        QCOMPARE(twin->name, "TWIN (" + QByteArray(path) + ')');
    }

    // The phone the client may not open: its reason and the hint, never started.
    const QByteArray closed = "usb:1-4";
    QCOMPARE(State(*dlg, closed), QStringLiteral("No permission"));
    const QString closedLog = dlg->LogOf(closed)->LogText();
    QVERIFY(closedLog.contains(QString::fromLatin1(FakeClient::NO_PERMISSION)));
    QVERIFY(closedLog.contains(QLatin1String("android-sdk-platform-tools-common")));
    QVERIFY(closedLog.contains(QLatin1String("plugdev")));

    dlg->SetAutoStart(true);
    for (const char* pin : {"SER1", "usb:1-5", "usb:1-6"})
        QTRY_VERIFY2_WITH_TIMEOUT(Called(client, QStringLiteral("-s %1 flash modem").arg(pin)), pin,
                                  TimeoutScale::ms(10000));
    Select(*dlg, closed);
    QVERIFY(!Child<QPushButton>(*dlg, "IDC_START_SELECTED")->isEnabled());
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTest::qWait(200);
    QCOMPARE(client.calls().filter(QStringLiteral(" flash ")).size(), 3);
    QCOMPARE(State(*dlg, closed), QStringLiteral("No permission"));

    // Leaving mid-run: Gone beside its state, and the run still ends on Stop.
    client.setPhones({{"usb:1-4", "", QString(), true}, {"usb:1-5", "TWIN"}, {"usb:1-6", "TWIN"}});
    const QString gone = QString::fromLatin1(OperatorTexts::Writing(0)) +
                         QStringLiteral(" \u00B7 ") + QLatin1String(OperatorTexts::STATE_GONE);
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, "SER1"), gone, TimeoutScale::ms(5000));
    Select(*dlg, "SER1");
    Child<QPushButton>(*dlg, "IDC_STOP_SELECTED")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, "SER1"),
                              QStringLiteral("Stopped \u00B7 ") +
                                  QLatin1String(OperatorTexts::STATE_GONE),
                              TimeoutScale::ms(5000));
    // The fake client's writes are its sleeps: the twins' two go on.
    QTRY_COMPARE_WITH_TIMEOUT(ProcessProbe::Children(getpid(), "sleep", false), 2,
                              TimeoutScale::ms(5000));
    QCOMPARE(State(*dlg, "usb:1-5"), QString::fromLatin1(OperatorTexts::Writing(0)));
}

// korvane-cli flashing usb:1-2 holds the phone the station pins by its serial: refused.
void TestStation::usbPhoneHeldByItsPath() {
    FakeClient client;
    WritesHang(client);
    client.setPhones({{"usb:1-2", "SER1"}});
    CRunLock other = CPhoneLocks(client.dir()).Take({"usb:1-2"}).lock;
    QVERIFY2(other.IsHeld(), qPrintable(other.ErrorString()));
    auto dlg = MakeStation(client.dir(), std::chrono::milliseconds(50));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Phones().Count(), 1, TimeoutScale::ms(5000));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text,
             QStringLiteral("SER1: ") + QLatin1String(OperatorTexts::PHONE_BUSY));
    QTest::qWait(100);
    QCOMPARE(client.calls(), QStringList());
}

void TestStation::phoneNameRefused_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("printed"); // the same for printf(1), which hands it on raw
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("not text") << QByteArray("tcp:h\xff:5555") << QStringLiteral("tcp:h\\377:5555");
}

// A name the tool cannot be handed unchanged would pin the run to another phone, or none.
void TestStation::phoneNameRefused() {
    QFETCH(QByteArray, name);
    QFETCH(QString, printed);
    QVERIFY(!CPhoneName::CanHandOver(name));
    QProcess program;
    program.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --phone \"$(printf \"$1\")\""),
                   TestPaths::executable(QStringLiteral("korvane-station")), printed});
    QVERIFY(program.waitForFinished(TimeoutScale::ms(10000)));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardError().contains(OperatorTexts::PHONE_NOT_HAND_OVER));
}

void TestStation::runsLeaveRecords() {
    // A pass and a refused write each leave their record as they end; a run the closed window
    // ended is recorded as stopped.
    PHONESIM_START(passes);
    PHONESIM_START(fails, QStringLiteral("--fail-flash"), QStringLiteral("boot"));
    PHONESIM_START(hangs, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    auto dlg = MakeStation();
    for (const PhoneSim* sim : {&passes, &fails, &hangs})
        QVERIFY(dlg->AddNetworkPhone(Key(*sim)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(passes)), QStringLiteral("PASS"),
                              TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(fails)), QStringLiteral("FAIL"),
                              TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(hangs)),
                              QString::fromLatin1(OperatorTexts::Writing(RowOf("sbl1"))),
                              TimeoutScale::ms(30000));
    dlg.reset();

    // Written off the window's thread: a slow build may still be at it.
    std::vector<RunRecord> records;
    const auto listed = [&records] {
        CHistoryStore store(HistoryTarget::DefaultLocalFile());
        return store.List(QString(), records).isEmpty() ? int(records.size()) : -1;
    };
    QTRY_COMPARE_WITH_TIMEOUT(listed(), 3, TimeoutScale::ms(10000));
    QMap<QString, RunRecord> bySerial;
    for (const RunRecord& record : records)
        bySerial.insert(record.serial, record);
    QCOMPARE(bySerial.value(passes.serial()).verdict, RunRecord::Verdict::Pass);
    QCOMPARE(bySerial.value(fails.serial()).verdict, RunRecord::Verdict::Fail);
    QCOMPARE(bySerial.value(fails.serial()).failedPartition, QStringLiteral("boot"));
    QCOMPARE(bySerial.value(hangs.serial()).verdict, RunRecord::Verdict::Stopped);
    QCOMPARE(bySerial.value(hangs.serial()).failedPartition, QString());
    for (const RunRecord& record : records) {
        QCOMPARE(record.program, QStringLiteral("korvane-station"));
        QCOMPARE(record.folder, m_images);
    }
    QVERIFY(bySerial.value(passes.serial()).rowSeconds[IMAGE_COUNT - 1] > 0);
}

void TestStation::unwritableHistoryToldOnce() {
    QVERIFY(QDir().mkdir(m_work->filePath(QLatin1String(HistoryTarget::FILE_NAME))));
    PHONESIM_START(a);
    PHONESIM_START(b);
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(a)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(a)), QStringLiteral("PASS"), TimeoutScale::ms(30000));
    auto* notice = Child<QLabel>(*dlg, "IDC_NOTICE");
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), TimeoutScale::ms(10000));
    const QString told = notice->text();
    QVERIFY2(told.contains(QLatin1String("not kept")) && !told.contains(QLatin1Char('\n')),
             qPrintable(told));

    // A second run that cannot be recorded either passes all the same, and is not told again.
    QVERIFY(dlg->AddNetworkPhone(Key(b)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(b)), QStringLiteral("PASS"), TimeoutScale::ms(30000));
    QTest::qWait(500);
    QCOMPARE(notice->text(), told);
    // Records that cannot be read make the day's counts unknown.
    QCOMPARE(dlg->TodayText(), QStringLiteral("Today: ?"));
}

void TestStation::menuBarFromKeyboard_data() {
    QTest::addColumn<QList<QKeyCombination>>("keys");
    QTest::addColumn<QString>("opened"); // the dialog's caption; empty: none
    const QKeyCombination f10(Qt::Key_F10), alt(Qt::Key_Alt), ret(Qt::Key_Return),
        right(Qt::Key_Right), left(Qt::Key_Left), esc(Qt::Key_Escape);
    const QString login = QStringLiteral("Login"), about = QStringLiteral("About Korvane");
    QTest::newRow("F10, Return: Login") << QList{f10, ret} << login;
    QTest::newRow("F10, Space: Login") << QList{f10, QKeyCombination(Qt::Key_Space)} << login;
    QTest::newRow("Alt alone, Return: Login") << QList{alt, ret} << login;
    QTest::newRow("F10, Right, Return: About") << QList{f10, right, ret} << about;
    QTest::newRow("F10, Left wraps, Left: About") << QList{f10, left, left, ret} << about;
    QTest::newRow("F10, underlined A: About") << QList{f10, QKeyCombination(Qt::Key_A)} << about;
    QTest::newRow("F10, Escape leaves, the station stays") << QList{f10, esc} << QString();
    QTest::newRow("Alt alone twice leaves") << QList{alt, alt} << QString();
}

// The station's bar is the upgrade window's: the keyboard alone reaches Login and About, and
// comes back to where it was.
void TestStation::menuBarFromKeyboard() {
    QFETCH(QList<QKeyCombination>, keys);
    QFETCH(QString, opened);
    auto dlg = MakeStation();
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));
    auto* bar = Child<QMenuBar>(*dlg, "IDR_MENU");
    auto* entry = Child<QLineEdit>(*dlg, "IDC_PHONE_ENTRY");
    entry->setFocus();
    QCOMPARE(QApplication::focusWidget(), entry);

    QString seen;
    ModalAnswer answer([&seen](QWidget* modal) {
        seen = modal->windowTitle();
        QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
    });
    for (qsizetype i = 0; i < keys.size(); ++i) {
        QTest::keyClick(dlg->windowHandle(), keys[i].key(), keys[i].keyboardModifiers());
        if (i == 0) {
            QCOMPARE(QApplication::focusWidget(), bar);
            QCOMPARE(bar->activeAction(), bar->actions().first());
        }
    }
    QTest::qWait(50);
    dlg->activateWindow(); // as a desktop does once a dialog has closed
    QVERIFY(QTest::qWaitForWindowActive(dlg.get()));

    QCOMPARE(seen, opened);
    QCOMPARE(QApplication::focusWidget(), entry);
    QCOMPARE(bar->activeAction(), nullptr);
    QVERIFY(dlg->isVisible());
    QCOMPARE(m_dialogs->messages.size(), 0);
}

void TestStation::ticketSetting_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("told"); // the box at start; empty: none
    QTest::newRow("on") << QByteArray("1") << true << QString();
    QTest::newRow("off") << QByteArray("0") << false << QString();
    QTest::newRow("neither") << QByteArray("<b>yes</b>") << false
                             << QStringLiteral("[STATION] TICKET=<b>yes</b> in Config.ini is "
                                               "neither 0 nor 1: tickets are off");
}

void TestStation::ticketSetting() {
    QFETCH(QByteArray, value);
    QFETCH(bool, on);
    QFETCH(QString, told);
    QFile config(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::Append));
    config.write("[STATION]\r\nTICKET=" + value + "\r\n");
    config.close();
    auto dlg = MakeStation();
    const QByteArray phone = PhoneSim::absentSerial().toLocal8Bit();
    QVERIFY(dlg->AddNetworkPhone(phone));
    CSlotTile* tile = Grid(*dlg)->TileOf(phone);
    QCOMPARE(tile->TicketField()->isVisibleTo(tile), on);
    QCOMPARE(dlg->IsTicketsOn(), on);
    QTest::qWait(50);
    QCOMPARE(m_dialogs->messages.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QCOMPARE(m_dialogs->messages[0].text, told);
}

void TestStation::reportFromTheMenu_data() {
    QTest::addColumn<bool>("chosen");       // a path is chosen in the save box
    QTest::addColumn<bool>("readable");     // the records can be read
    QTest::addColumn<bool>("browserOpens"); // the desktop opens a browser
    QTest::addColumn<QString>("told");      // the box that follows; empty: none
    QTest::newRow("written and opened") << true << true << true << QString();
    QTest::newRow("cancelled: nothing written") << false << true << true << QString();
    QTest::newRow("records unreadable: told")
        << true << false << true << QStringLiteral("Cannot open the run history");
    QTest::newRow("no browser: told where it is")
        << true << true << false << QStringLiteral("but no browser could be");
}

// Report... asks where to save the report, writes it off the window's thread and opens it in
// the desktop's browser; what goes wrong is said in a box.
void TestStation::reportFromTheMenu() {
    QFETCH(bool, chosen);
    QFETCH(bool, readable);
    QFETCH(bool, browserOpens);
    QFETCH(QString, told);
    const QString history = m_work->filePath(QLatin1String(HistoryTarget::FILE_NAME));
    if (readable) {
        CHistoryStore store(HistoryTarget::LocalFile(history));
        for (RunRecord::Verdict verdict : {RunRecord::Verdict::Pass, RunRecord::Verdict::Fail}) {
            RunRecord record;
            record.serial = QStringLiteral("R1");
            record.started = QDateTime::currentDateTimeUtc();
            record.ended = record.started.addSecs(60);
            record.verdict = verdict;
            QCOMPARE(store.Add(record), QString());
        }
    } else {
        QVERIFY(QDir().mkdir(history)); // no database at all
    }
    const QString path = m_work->filePath(QStringLiteral("report.html"));
    if (chosen)
        m_dialogs->saveAnswers << path;
    m_browserOpens = browserOpens;
    auto dlg = MakeStation();
    auto* entry = Child<QAction>(*dlg, "IDM_REPORT");
    QVERIFY(entry);
    QCOMPARE(entry->text(), QStringLiteral("&Report..."));
    entry->trigger();
    QCOMPARE(m_dialogs->saveCalls.size(), 1);
    QVERIFY2(m_dialogs->saveCalls.front().endsWith(QLatin1String(".html|Web pages (*.html)")),
             qPrintable(m_dialogs->saveCalls.front()));
    if (!chosen) {
        QTest::qWait(200);
        QVERIFY(entry->isEnabled());
        QVERIFY(m_opened.isEmpty() && m_dialogs->messages.isEmpty());
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(!entry->isEnabled()); // one report at a time
    QTRY_VERIFY_WITH_TIMEOUT(entry->isEnabled(), TimeoutScale::ms(20000));
    QCOMPARE(m_opened.size(), readable ? 1 : 0);
    QCOMPARE(m_dialogs->messages.size(), told.isEmpty() ? 0 : 1);
    if (!told.isEmpty())
        QVERIFY2(m_dialogs->messages.front().text.contains(told),
                 qPrintable(m_dialogs->messages.front().text));
    QCOMPARE(QFile::exists(path), readable);
    if (!readable)
        return;
    QCOMPARE(m_opened.front(), QUrl::fromLocalFile(path));
    QFile page(path);
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    QVERIFY(html.contains("data-figure=\"runs\">2<"));
    QVERIFY(html.contains("data-figure=\"failed\">1<"));
}

namespace {

QByteArray SlotKey(const char* label) {
    return CStationPhones::SlotKey(QString::fromLatin1(label));
}

// The colour at the middle of a tile's verdict band, as drawn.
QRgb VerdictColour(CSlotTile* tile) {
    auto* band = tile->findChild<QLabel*>(QStringLiteral("IDC_SLOT_VERDICT"));
    if (!band)
        return 0;
    const QImage shot = band->grab().toImage();
    // Off the letters: near the band's left end, half-way down.
    return shot.pixel(3, shot.height() / 2);
}

std::vector<RunRecord> Records() {
    std::vector<RunRecord> records;
    CHistoryStore store(HistoryTarget::DefaultLocalFile());
    if (!store.List(QString(), records).isEmpty())
        records.clear();
    return records;
}

} // namespace

// A bench of USB places: the slots come first in their order, each taking whichever phone sits
// at its place (two phones of one serial take two slots), a place no slot names after them,
// a place named twice told; runs pinned by place, recorded with their slot; a phone moved to
// another port moves to that slot.
void TestStation::slotsByPlace() {
    PHONESIM_START(a);
    PHONESIM_START(b);
    PHONESIM_START(c);
    FakeClient bench;
    QVERIFY(bench.isValid());
    bench.setPhones({{"usb:1-1", "TWIN", a.serial()},
                     {"usb:2-9", "LOOSE", c.serial()},
                     {"usb:1-2", "TWIN", b.serial()}});
    WriteConfig(m_images, "2=usb:1-2\r\n1=usb:1-1\r\n3=usb:1-3\r\n4=usb:1-1\r\n");
    auto dlg = MakeStation(bench.dir(), std::chrono::milliseconds(50));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Phones().Count(), 4, TimeoutScale::ms(5000));
    QTRY_COMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text,
             QStringLiteral("[SLOTS] 4: usb:1-1 is slot 1's place already"));
    const CStationPhones& phones = dlg->Phones();
    QCOMPARE(phones.Keys(), (QList<QByteArray>{SlotKey("2"), SlotKey("1"), SlotKey("3"), "LOOSE"}));
    QTRY_COMPARE(State(*dlg, SlotKey("1")), QStringLiteral("Ready"));
    QCOMPARE(phones.Find(SlotKey("1"))->name, QByteArray("TWIN"));
    QCOMPARE(phones.Find(SlotKey("2"))->name, QByteArray("TWIN"));
    QCOMPARE(State(*dlg, SlotKey("3")), QStringLiteral("Empty"));
    QCOMPARE(Grid(*dlg)->TileOf(SlotKey("3"))->accessibleName(), QStringLiteral("Slot 3: Empty"));

    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    for (const QByteArray& key : {SlotKey("1"), SlotKey("2"), QByteArray("LOOSE")})
        QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, key), QStringLiteral("PASS"),
                                  TimeoutScale::ms(30000));
    for (const PhoneSim* sim : {&a, &b, &c})
        QCOMPARE(Flashes(*sim), IMAGE_COUNT);
    const QStringList calls = bench.calls();
    for (const char* pin : {"usb:1-1", "usb:1-2", "LOOSE"})
        QCOMPARE(calls.filter(QStringLiteral("-s %1 flash ").arg(QLatin1String(pin))).size(),
                 IMAGE_COUNT);
    QTRY_COMPARE_WITH_TIMEOUT(int(Records().size()), 3, TimeoutScale::ms(10000));
    QMap<QString, QString> slotOf; // slot -> serial
    for (const RunRecord& record : Records())
        slotOf.insert(record.slot, record.serial);
    QCOMPARE(slotOf, (QMap<QString, QString>{{"1", "TWIN"}, {"2", "TWIN"}, {"", "LOOSE"}}));

    // Phone a from port 1-1 to port 1-3, once its run has ended (a phone taken while its run's
    // thread still ends keeps its verdict beside Gone): slot 1 is empty, slot 3 has it and
    // flashes it there.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->Phones().Find(SlotKey("1"))->IsRunning(),
                             TimeoutScale::ms(10000));
    bench.setPhones({{"usb:1-3", "TWIN", a.serial()}, {"usb:1-2", "TWIN", b.serial()}});
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, SlotKey("3")), QStringLiteral("Ready"),
                              TimeoutScale::ms(5000));
    QCOMPARE(State(*dlg, SlotKey("1")), QStringLiteral("Empty"));
    QCOMPARE(State(*dlg, SlotKey("2")), QStringLiteral("PASS"));
    Select(*dlg, SlotKey("3"));
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, SlotKey("3")), QStringLiteral("PASS"),
                              TimeoutScale::ms(30000));
    QCOMPARE(Flashes(a), 2 * IMAGE_COUNT);
    QCOMPARE(bench.calls().filter(QStringLiteral("-s usb:1-3 flash ")).size(), IMAGE_COUNT);
}

// After a round with passes, a failure and an empty slot: each tile's colour, name and count;
// the arrow keys move the choice (and the log with it); Tab leaves the tiles for the commands.
void TestStation::tilesAfterARound() {
    PHONESIM_START(one);
    PHONESIM_START(two, QStringLiteral("--fail-flash"), QStringLiteral("boot"));
    PHONESIM_START(three);
    WriteConfig(m_images, "1=" + Key(one) + "\r\n2=" + Key(two) + "\r\n3=" + Key(three) +
                              "\r\n4=usb:1-9\r\n");
    auto dlg = MakeStation();
    dlg->resize(1280, 800);
    QCOMPARE(dlg->Phones().Count(), 4);
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTRY_COMPARE_WITH_TIMEOUT(Child<QLabel>(*dlg, "IDC_COUNTS")->text(),
                              QStringLiteral("2 PASS \u00B7 1 FAIL \u00B7 0 writing"),
                              TimeoutScale::ms(30000));
    const struct {
        const char* label;
        QString name;
        QString verdict;
        QRgb colour; // 0: the window's own
    } tiles[] = {{"1", "Slot 1: PASS", "PASS", qRgb(0, 255, 0)},
                 {"2", "Slot 2: FAIL", "FAIL", qRgb(255, 0, 0)},
                 {"3", "Slot 3: PASS", "PASS", qRgb(0, 255, 0)},
                 {"4", "Slot 4: Empty", "Empty", 0}};
    CSlotGrid* grid = Grid(*dlg);
    QCOMPARE(grid->ColumnCount(), 4);
    for (const auto& expected : tiles) {
        CSlotTile* tile = grid->TileOf(SlotKey(expected.label));
        QVERIFY(tile);
        QCOMPARE(tile->accessibleName(), expected.name);
        QCOMPARE(tile->VerdictText(), expected.verdict);
        const QRgb colour = VerdictColour(tile);
        if (expected.colour)
            QCOMPARE(colour, expected.colour);
        else
            QVERIFY(colour != qRgb(0, 255, 0) && colour != qRgb(255, 0, 0));
        // The band a third of the tile at least, its letters 20 px and more.
        auto* band = tile->findChild<QLabel*>(QStringLiteral("IDC_SLOT_VERDICT"));
        QVERIFY2(band->height() * 3 >= tile->height(), expected.label);
        QVERIFY(QFontMetrics(band->font()).capHeight() >= 20);
    }

    // The keyboard: arrows from tile to tile, the chosen phone's log below.
    auto* logs = Child<QStackedWidget>(*dlg, "IDC_LOGS");
    dlg->activateWindow();
    grid->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(grid->hasFocus(), TimeoutScale::ms(5000));
    Select(*dlg, SlotKey("1"));
    const auto key = [&](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };
    key(Qt::Key_Right);
    QCOMPARE(grid->CurrentKey(), SlotKey("2"));
    QCOMPARE(grid->SelectedKeys(), QList<QByteArray>{SlotKey("2")});
    QCOMPARE(logs->currentWidget(), dlg->LogOf(SlotKey("2")));
    QVERIFY(dlg->LogOf(SlotKey("2"))->LogText().contains(QLatin1String("FAILED")));
    key(Qt::Key_End);
    QCOMPARE(grid->CurrentKey(), SlotKey("4"));
    key(Qt::Key_Left);
    QCOMPARE(grid->CurrentKey(), SlotKey("3"));
    key(Qt::Key_Down); // one row only: it stays
    QCOMPARE(grid->CurrentKey(), SlotKey("3"));
    QVERIFY(grid->hasFocus());

    // Tab leaves the tiles at once, and reaches Start all (once the runs' threads are done).
    auto* startAll = Child<QPushButton>(*dlg, "IDC_START_ALL");
    QTRY_VERIFY_WITH_TIMEOUT(startAll->isEnabled(), TimeoutScale::ms(10000));
    for (int i = 0; i < 6 && QApplication::focusWidget() != startAll; ++i) {
        key(Qt::Key_Tab);
        QVERIFY(QApplication::focusWidget() != grid);
    }
    QCOMPARE(QApplication::focusWidget(), startAll);
}

// A phone that never answers waits, and says so; a run stopped says Stopped where it was.
void TestStation::statesOfAPhoneThatNeverAnswers() {
    const QByteArray absent = PhoneSim::absentSerial().toLocal8Bit();
    PHONESIM_START(hung, QStringLiteral("--hang-on"), QStringLiteral("modem"));
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(absent));
    QVERIFY(dlg->AddNetworkPhone(Key(hung)));
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, absent), QStringLiteral("Waiting for the phone"),
                              TimeoutScale::ms(10000));
    QCOMPARE(Grid(*dlg)->TileOf(absent)->StateText(), QStringLiteral("Waiting for the phone"));
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(hung)),
                              QString::fromLatin1(OperatorTexts::Writing(RowOf("modem"))),
                              TimeoutScale::ms(10000));
    for (const QByteArray& key : {absent, Key(hung)}) {
        Select(*dlg, key);
        Child<QPushButton>(*dlg, "IDC_STOP_SELECTED")->click();
        QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, key), QStringLiteral("Stopped"),
                                  TimeoutScale::ms(5000));
    }
    QTRY_VERIFY_WITH_TIMEOUT(Child<QLabel>(*dlg, "IDC_LIVE")
                                 ->toolTip()
                                 .startsWith(QLatin1String("Stopped at modem after 0 images")),
                             TimeoutScale::ms(5000));
}

void TestStation::missingImageRefusesTheStation_data() {
    QTest::addColumn<bool>("automatic");
    QTest::newRow("Start all") << false;
    QTest::newRow("Auto-start") << true;
}

// No phone can start: the station says so once, not only in each phone's log.
void TestStation::missingImageRefusesTheStation() {
    QFETCH(bool, automatic);
    QVERIFY(QFile::remove(QDir(m_images).filePath(QStringLiteral("sdi.mbn"))));
    PHONESIM_START(a);
    PHONESIM_START(b);
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(a)));
    QVERIFY(dlg->AddNetworkPhone(Key(b)));
    auto* refusal = Child<QLabel>(*dlg, "IDC_REFUSAL");
    QVERIFY(refusal->isHidden());
    if (automatic)
        dlg->SetAutoStart(true);
    else
        Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QVERIFY(refusal->isVisible());
    QCOMPARE(refusal->text(), QStringLiteral("Nothing was started: sdi File not exist"));
    QCOMPARE(m_dialogs->messages.size(), automatic ? 0 : 1);
    if (!automatic)
        QCOMPARE(m_dialogs->messages[0].text, QStringLiteral("sdi File not exist"));
    for (const PhoneSim* sim : {&a, &b}) {
        QCOMPARE(State(*dlg, Key(*sim)), QStringLiteral("Ready"));
        QVERIFY(dlg->LogOf(Key(*sim))->LogText().contains(QLatin1String("sdi File not exist")));
        QCOMPARE(Flashes(*sim), 0);
    }
    // The set made whole, the next start clears it.
    QVERIFY(ImageSetMaker::write(m_images));
    if (automatic) {
        dlg->SetAutoStart(false);
        dlg->SetAutoStart(true);
    } else {
        Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    }
    QVERIFY(refusal->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(a)), QStringLiteral("PASS"), TimeoutScale::ms(30000));
}

void TestStation::phoneEntryForm_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("taken");
    QTest::newRow("tcp with a port") << "tcp:192.168.1.20:5555" << true;
    QTest::newRow("tcp, the client's port") << "tcp:bench-phone" << true;
    QTest::newRow("udp") << "udp:10.0.0.7:5554" << true;
    QTest::newRow("no transport") << "192.168.1.20:5555" << false;
    QTest::newRow("a serial") << "0123ABCD" << false;
    QTest::newRow("usb place") << "usb:1-4" << false;
    QTest::newRow("no host") << "tcp:" << false;
    QTest::newRow("port out of range") << "tcp:host:70000" << false;
    QTest::newRow("blank inside") << "tcp:my host" << false;
}

// A typo would be a phone that waits without end: only a network address is taken.
void TestStation::phoneEntryForm() {
    QFETCH(QString, typed);
    QFETCH(bool, taken);
    auto dlg = MakeStation();
    auto* entry = Child<QLineEdit>(*dlg, "IDC_PHONE_ENTRY");
    entry->setText(typed);
    Child<QPushButton>(*dlg, "IDC_ADD_PHONE")->click();
    QCOMPARE(dlg->Phones().Count(), taken ? 1 : 0);
    QCOMPARE(entry->text(), taken ? QString() : typed);
    QCOMPARE(m_dialogs->messages.size(), taken ? 0 : 1);
    if (!taken)
        QCOMPARE(m_dialogs->messages[0].text, QLatin1String(OperatorTexts::PHONE_FORM));
}

void TestStation::administratorAssignsSlot_data() {
    QTest::addColumn<bool>("link"); // Config.ini is a symbolic link to the bench's copy
    QTest::newRow("Config.ini") << false;
    QTest::newRow("Config.ini as a link") << true;
}

// Behind the Login password, the chosen phone's place becomes a slot in Config.ini, which is
// never written through a link.
void TestStation::administratorAssignsSlot() {
    QFETCH(bool, link);
    QVERIFY(CLoginPassword::WriteHash(m_work->filePath(QStringLiteral("Login.ini")),
                                      CLoginPassword::Hash(QStringLiteral("Bench7"))));
    WriteConfig(m_images, "1=usb:1-1\r\n");
    const QString config = m_work->filePath(QStringLiteral("Config.ini"));
    const QString target = m_work->filePath(QStringLiteral("bench.ini"));
    if (link) {
        QVERIFY(QFile::rename(config, target));
        QVERIFY(QFile::link(target, config));
    }
    const QByteArray before = [&] {
        QFile file(link ? target : config);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    FakeClient bench;
    bench.setPhones({{"usb:2-9", "LOOSE", PhoneSim::absentSerial()}});
    auto dlg = MakeStation(bench.dir(), std::chrono::milliseconds(50));
    QTRY_VERIFY_WITH_TIMEOUT(dlg->Phones().Find("LOOSE"), TimeoutScale::ms(5000));
    auto* assign = Child<QPushButton>(*dlg, "IDC_ASSIGN_SLOT");
    Select(*dlg, SlotKey("1"));
    QVERIFY(!assign->isEnabled()); // a slot has its place already
    Select(*dlg, "LOOSE");
    QVERIFY(assign->isEnabled());

    m_dialogs->textAnswers = {QStringLiteral("2")};
    TypePasswordInNextModal(QStringLiteral("bench7"));
    assign->click();
    QCOMPARE(m_dialogs->questions, QStringList{QStringLiteral("Slot for usb:2-9:|2")});
    QFile file(link ? target : config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (link) {
        QCOMPARE(file.readAll(), before);
        QCOMPARE(m_dialogs->messages.size(), 1);
        QCOMPARE(m_dialogs->messages[0].text, QLatin1String(OperatorTexts::SLOT_NOT_SAVED) +
                                                  QStringLiteral("it is a symbolic link"));
        QCOMPARE(dlg->Phones().SlotCount(), 1);
        return;
    }
    QCOMPARE(file.readAll(), before + "2=usb:2-9\r\n");
    QCOMPARE(dlg->Phones().SlotCount(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Phones().Find(SlotKey("2"))->name, QByteArray("LOOSE"),
                              TimeoutScale::ms(5000));
    QCOMPARE(Grid(*dlg)->CurrentKey(), SlotKey("2"));
}

void TestStation::TicketsOn() {
    QFile config(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::Append));
    config.write("[STATION]\r\nTICKET=1\r\n");
}

void TestStation::Scan(const QString& text) {
    for (const QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, c.toLatin1());
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

std::vector<RunRecord> TestStation::RecordsWhenWritten(int count) {
    // Written off the window's thread: a slow build may still be at it.
    std::vector<RunRecord> records;
    const auto listed = [&records] {
        CHistoryStore store(HistoryTarget::DefaultLocalFile());
        return store.List(QString(), records).isEmpty() ? int(records.size()) : -1;
    };
    if (!QTest::qWaitFor([&] { return listed() == count; }, TimeoutScale::ms(10000)))
        qWarning("%d records, not %d", listed(), count);
    return records;
}

void TestStation::ticketsGateStarts() {
    TicketsOn();
    PHONESIM_START(first);
    PHONESIM_START(second);
    auto dlg = MakeStation();
    QApplication::setActiveWindow(dlg.get());
    QVERIFY(dlg->AddNetworkPhone(Key(first)));
    QVERIFY(dlg->AddNetworkPhone(Key(second)));
    const QString scan = QString::fromLatin1(OperatorTexts::SCAN_TICKET);
    CSlotGrid* grid = Grid(*dlg);
    for (const PhoneSim* sim : {&first, &second}) {
        QCOMPARE(grid->TileOf(Key(*sim))->StateText(), scan);
        QCOMPARE(grid->TileOf(Key(*sim))->TicketField()->placeholderText(), scan);
    }

    // Neither Start all nor Auto-start takes a phone without its ticket.
    auto* startAll = Child<QPushButton>(*dlg, "IDC_START_ALL");
    QVERIFY(!startAll->isEnabled());
    startAll->click();
    dlg->SetAutoStart(true);
    QTest::qWait(300);
    QCOMPARE(Flashes(first) + Flashes(second), 0);
    QVERIFY(!dlg->Phones().Find(Key(first))->IsRunning());

    // The scanner types while the tile is chosen, then Return: its field takes the ticket and
    // Auto-start the phone.
    Select(*dlg, Key(first));
    QCOMPARE(QApplication::focusWidget(), grid);
    Scan(QStringLiteral("RMA-1001"));
    QLineEdit* field = grid->TileOf(Key(first))->TicketField();
    QCOMPARE(field->text(), QStringLiteral("RMA-1001"));
    QVERIFY(dlg->Phones().Find(Key(first))->IsRunning());
    QVERIFY(field->isReadOnly()); // its run keeps the ticket it started with
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(first)), QStringLiteral("PASS"),
                              TimeoutScale::ms(30000));
    QCOMPARE(State(*dlg, Key(second)), scan);
    QCOMPARE(Flashes(second), 0);

    // The same ticket again leaves the phone alone; another ticket is a second repair of it.
    grid->setFocus();
    Scan(QStringLiteral("RMA-1001"));
    QTest::qWait(300);
    QCOMPARE(Flashes(first), IMAGE_COUNT);
    grid->setFocus();
    Scan(QStringLiteral("RMA-1002"));
    QVERIFY(dlg->Phones().Find(Key(first))->IsRunning());
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, Key(first)), QStringLiteral("PASS"),
                              TimeoutScale::ms(30000));
    QCOMPARE(Flashes(first), 2 * IMAGE_COUNT);
    QCOMPARE(Flashes(second), 0);

    // Each run's record carries the ticket it ran with.
    const std::vector<RunRecord> records = RecordsWhenWritten(2);
    QCOMPARE(records.size(), std::size_t(2));
    QCOMPARE(records[0].ticket, QStringLiteral("RMA-1002")); // newest first
    QCOMPARE(records[1].ticket, QStringLiteral("RMA-1001"));
    QCOMPARE(records[0].serial, first.serial());
    QCOMPARE(m_dialogs->messages.size(), 0);
}

void TestStation::ticketRefused_data() {
    QTest::addColumn<QString>("ticket"); // as pasted into the field
    QTest::newRow("too long") << QString(65, QLatin1Char('8'));
    QTest::newRow("control character") << QStringLiteral("RMA\x1b[2J");
}

void TestStation::ticketRefused() {
    QFETCH(QString, ticket);
    TicketsOn();
    PHONESIM_START(sim);
    auto dlg = MakeStation();
    QVERIFY(dlg->AddNetworkPhone(Key(sim)));
    dlg->SetAutoStart(true);
    QLineEdit* field = Grid(*dlg)->TileOf(Key(sim))->TicketField();
    field->setText(ticket);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(m_dialogs->messages.size(), 1);
    QCOMPARE(m_dialogs->messages[0].text, QString::fromLatin1(OperatorTexts::TICKET_RULE));
    QCOMPARE(dlg->Phones().Find(Key(sim))->ticket, QString());
    QCOMPARE(field->text(), ticket); // neither cut nor taken
    QCOMPARE(State(*dlg, Key(sim)), QString::fromLatin1(OperatorTexts::SCAN_TICKET));
    QTest::qWait(300);
    QCOMPARE(sim.journal(), QStringList()); // never asked anything
}

void TestStation::ticketEmptiedWhenPhoneLeaves() {
    TicketsOn();
    FakeClient client;
    WritesHang(client);
    client.setPhones({{"usb:1-2", "SER1"}});
    auto dlg = MakeStation(client.dir(), std::chrono::milliseconds(50));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->Phones().Count(), 1, TimeoutScale::ms(5000));
    QVERIFY(dlg->EnterTicket("SER1", QStringLiteral(" RMA-5 ")));
    QCOMPARE(dlg->Phones().Find("SER1")->ticket, QStringLiteral("RMA-5")); // blanks trimmed
    QLineEdit* field = Grid(*dlg)->TileOf("SER1")->TicketField();
    QCOMPARE(field->text(), QStringLiteral("RMA-5"));
    QVERIFY(dlg->Phones().CanStart(*dlg->Phones().Find("SER1")));
    QTest::keyClicks(field, QStringLiteral("-7")); // typed, never entered

    // It leaves; whatever comes back needs a ticket of its own before anything starts it.
    client.setPhones({});
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->Phones().Find("SER1")->IsPresent(), TimeoutScale::ms(5000));
    QCOMPARE(dlg->Phones().Find("SER1")->ticket, QString());
    QCOMPARE(field->text(), QString());
    client.setPhones({{"usb:1-2", "SER1"}});
    QTRY_VERIFY_WITH_TIMEOUT(dlg->Phones().Find("SER1")->IsPresent(), TimeoutScale::ms(5000));
    QCOMPARE(State(*dlg, "SER1"), QString::fromLatin1(OperatorTexts::SCAN_TICKET));
    dlg->SetAutoStart(true);
    Child<QPushButton>(*dlg, "IDC_START_ALL")->click();
    QTest::qWait(300);
    QCOMPARE(client.calls(), QStringList());
}

void TestStation::dayCounts() {
    PHONESIM_START(sim);
    WriteConfig(m_images,
                "1=" + Key(sim) + "\r\n2=" + PhoneSim::absentSerial().toLocal8Bit() + "\r\n");
    // Earlier runs on record: today's failure in slot 1, yesterday's pass there, a pass in slot
    // 2 today, another bench's pass in slot 1 today.
    auto record = [](int daysAgo, const char* slot, const char* serial, RunRecord::Verdict verdict,
                     const QString& host) {
        RunRecord r;
        r.serial = QLatin1String(serial);
        r.slot = QLatin1String(slot);
        r.started =
            QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(12, 0), Qt::LocalTime).toUTC();
        r.ended = r.started.addSecs(60);
        r.verdict = verdict;
        r.host = host;
        r.program = QStringLiteral("korvane-station");
        r.runId = RunRecord::NewRunId();
        return r;
    };
    const QString here = RunRecord::ThisHost();
    {
        CHistoryStore store(HistoryTarget::DefaultLocalFile());
        for (const RunRecord& r : {record(0, "1", "A", RunRecord::Verdict::Fail, here),
                                   record(1, "1", "A", RunRecord::Verdict::Pass, here),
                                   record(0, "2", "B", RunRecord::Verdict::Pass, here),
                                   record(0, "1", "C", RunRecord::Verdict::Pass, "other-bench")})
            QCOMPARE(store.Add(r), QString());
    }
    auto dlg = MakeStation();
    CSlotTile* first = Grid(*dlg)->TileOf(SlotKey("1"));
    CSlotTile* second = Grid(*dlg)->TileOf(SlotKey("2"));
    QVERIFY(first && second);
    QTRY_COMPARE_WITH_TIMEOUT(dlg->TodayText(),
                              QStringLiteral("Today: 1 passed, 1 failed, first pass 50%"),
                              TimeoutScale::ms(10000));
    QCOMPARE(Child<QLabel>(*dlg, "IDC_TODAY")->text(), dlg->TodayText());
    QCOMPARE(first->TodayText(), QStringLiteral("Today: 0 passed, 1 failed"));
    QCOMPARE(second->TodayText(), QStringLiteral("Today: 1 passed, 0 failed"));
    // A phone that comes once the day is read shows its own day at once, not "Today: ?".
    const QByteArray late = PhoneSim::absentSerial().toLocal8Bit();
    QVERIFY(dlg->AddNetworkPhone(late));
    QCOMPARE(Grid(*dlg)->TileOf(late)->TodayText(), QStringLiteral("Today: 0 passed, 0 failed"));

    // The run's record, once written, counts too: on the header and on its own tile.
    Select(*dlg, SlotKey("1"));
    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    QTRY_COMPARE_WITH_TIMEOUT(State(*dlg, SlotKey("1")), QStringLiteral("PASS"),
                              TimeoutScale::ms(30000));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->TodayText(),
                              QStringLiteral("Today: 2 passed, 1 failed, first pass 67%"),
                              TimeoutScale::ms(10000));
    QCOMPARE(first->TodayText(), QStringLiteral("Today: 1 passed, 1 failed"));
    QCOMPARE(second->TodayText(), QStringLiteral("Today: 1 passed, 0 failed"));
}

QTEST_MAIN(TestStation)
#include "test_station.moc"
