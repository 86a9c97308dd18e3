// The station's view of a phone's past runs, on the offscreen platform: real SQLite files in a
// temporary folder, the real window, and the real fastboot client into phonesim for a run.
#include "history/CHistoryStore.h"
#include "tests/support/Child.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"
#include "ui/station/CPastRunsView.h"
#include "ui/station/CSlotGrid.h"
#include "ui/station/CStationDlg.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Builds a complete record from the few values a test varies. The run ends 95 seconds after it
// starts and the folder is derived from the serial, so both can be predicted in the comparisons.
RunRecord Record(const QString& serial, const QString& started, RunRecord::Verdict verdict,
                 const QString& failed = QString()) {
    RunRecord record;
    record.serial = serial;
    // ISODateWithMs keeps the milliseconds and reads the trailing Z as UTC; the expected cells are
    // written in the same form.
    record.started = QDateTime::fromString(started, Qt::ISODateWithMs);
    record.ended = record.started.addSecs(95);
    record.folder = QStringLiteral("/srv/images/") + serial;
    record.totalBytes = 123456789;
    record.verdict = verdict;
    record.failedPartition = failed;
    record.host = QStringLiteral("bench-3");
    record.program = QStringLiteral("korvane-station");
    record.version = QStringLiteral("1.0");
    return record;
}

// A cell without an item reads as an empty string, so the comparisons do not distinguish a missing
// item from an empty one.
QStringList Column(const QTableWidget& table, int column) {
    QStringList cells;
    for (int row = 0; row < table.rowCount(); ++row)
        cells << (table.item(row, column) ? table.item(row, column)->text() : QString());
    return cells;
}

// qFatal ends the program here because QVERIFY expands to a bare return, which a function
// returning a reference cannot use.
QTableWidget& TableOf(CPastRunsView& view) {
    auto* table = Child<QTableWidget>(view, "IDC_PAST_RUNS");
    if (!table)
        qFatal("no IDC_PAST_RUNS");
    return *table;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each of its data rows, so every
// case has its own folder, history file and list of messages.
class TestPastRuns : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init();
    void cleanup();

    void selectionShowsThatPhoneNewestFirst();
    void unreadableHistoryOneLine_data();
    void unreadableHistoryOneLine();
    void endedRunJoinsView();
    void waitingRecordsMarked();

  private:
    std::unique_ptr<CStationDlg> MakeStation();
    // Valid only between init() and cleanup(), while m_work exists. Seed, the unreadable history
    // cases and the views all take the path from here, so they mean the same file.
    QString HistoryPath() const {
        return m_work->filePath(QLatin1String(HistoryTarget::FILE_NAME));
    }
    void Seed(const std::vector<RunRecord>& records);

    std::unique_ptr<WorkFolder> m_work;
    // Shared with each station made by MakeStation, so a test can still read the messages that the
    // station's dialogs received.
    std::shared_ptr<FakeDialogs> m_dialogs;
};

void TestPastRuns::init() {
    m_work = std::make_unique<WorkFolder>();
    QVERIFY2(m_work->isValid(), qPrintable(m_work->errorString()));
    // The window reads Config.ini and keeps its history in the current directory.
    m_dialogs = std::make_shared<FakeDialogs>();
}

// Stations and views are local to the test functions, so they are already destroyed when the
// folder goes.
void TestPastRuns::cleanup() {
    m_work.reset();
    m_dialogs.reset();
}

// Writes straight through the store, before any window or view exists. Add() returns an error
// text, empty on success, so a failing write shows its reason in the comparison. The store is
// closed when this returns.
void TestPastRuns::Seed(const std::vector<RunRecord>& records) {
    CHistoryStore store(HistoryTarget::LocalFile(HistoryPath()));
    for (const RunRecord& record : records)
        QCOMPARE(store.Add(record), QString());
}

// The station is shown before it is handed over, and the caller owns it. Whatever it should find
// in the folder, such as Config.ini or a prepared history, has to be written before this call.
std::unique_ptr<CStationDlg> TestPastRuns::MakeStation() {
    StationDlgSeams seams;
    seams.dialogs = m_dialogs;
    seams.loginIniPath = m_work->filePath(QStringLiteral("Login.ini"));
    seams.toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
    seams.discoveryInterval = {}; // network phones only
    auto dlg = std::make_unique<CStationDlg>(nullptr, std::move(seams));
    dlg->show();
    return dlg;
}

void TestPastRuns::selectionShowsThatPhoneNewestFirst() {
    // Two phones' records, each written out of time order.
    Seed({Record(QStringLiteral("A1"), QStringLiteral("2026-12-17T09:00:00.000Z"),
                 RunRecord::Verdict::Pass),
          Record(QStringLiteral("B2"), QStringLiteral("2026-12-18T08:00:00.000Z"),
                 RunRecord::Verdict::Pass),
          Record(QStringLiteral("A1"), QStringLiteral("2026-12-18T10:30:00.250Z"),
                 RunRecord::Verdict::Fail, QStringLiteral("boot")),
          Record(QStringLiteral("A1"), QStringLiteral("2026-12-16T15:00:00.000Z"),
                 RunRecord::Verdict::Stopped),
          Record(QStringLiteral("B2"), QStringLiteral("2026-12-15T08:00:00.000Z"),
                 RunRecord::Verdict::Fail, QStringLiteral("system"))});
    const HistoryTarget file = HistoryTarget::LocalFile(HistoryPath());
    // Both targets are the same local file here, with no database apart from it;
    // waitingRecordsMarked passes two different ones.
    CPastRunsView view(CRunHistory(file, file), nullptr);
    view.show();
    QTableWidget& table = TableOf(view);

    view.ShowPhone(QStringLiteral("A1"));
    // ShowPhone only starts the loading, so the cells are not read until IsLoading() turns false.
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading(), TimeoutScale::ms(5000));
    // Phone A1 was written as the 17th, the 18th and the 16th and must come out as 18, 17, 16.
    // Neither of B2's records may appear among them.
    QCOMPARE(Column(table, CPastRunsView::StartedColumn),
             (QStringList{"2026-12-18T10:30:00.250Z", "2026-12-17T09:00:00.000Z",
                          "2026-12-16T15:00:00.000Z"}));
    QCOMPARE(Column(table, CPastRunsView::VerdictColumn), (QStringList{"FAIL", "PASS", "STOPPED"}));
    QCOMPARE(Column(table, CPastRunsView::FailedColumn), (QStringList{"boot", "", ""}));
    // 10:30:00.250 plus the 95 seconds set in Record is 10:31:35.250.
    QCOMPARE(table.item(0, CPastRunsView::EndedColumn)->text(),
             QStringLiteral("2026-12-18T10:31:35.250Z"));
    QCOMPARE(table.item(0, CPastRunsView::BytesColumn)->text(), QStringLiteral("123456789"));
    QCOMPARE(table.item(0, CPastRunsView::FolderColumn)->text(), QStringLiteral("/srv/images/A1"));

    // Chosen one after the other at once: the last choice is what stays shown.
    view.ShowPhone(QStringLiteral("A1x"));
    view.ShowPhone(QStringLiteral("B2"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading(), TimeoutScale::ms(5000));
    // The extra 200 ms give a late answer for A1x time to arrive. If such an answer replaced the
    // later choice, the serial or the rows below would show it.
    QTest::qWait(200);
    QCOMPARE(view.Serial(), QStringLiteral("B2"));
    QCOMPARE(Column(table, CPastRunsView::StartedColumn),
             (QStringList{"2026-12-18T08:00:00.000Z", "2026-12-15T08:00:00.000Z"}));

    // A phone with no runs yet, and none chosen.
    view.ShowPhone(QStringLiteral("C3"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading(), TimeoutScale::ms(5000));
    QCOMPARE(table.rowCount(), 0);
    QVERIFY2(view.StatusText().contains(QLatin1String("none")), qPrintable(view.StatusText()));
    // An empty serial means that no phone is chosen. There is nothing to load, so the table must
    // be empty and idle as soon as the call returns, without a wait.
    view.ShowPhone(QString());
    QCOMPARE(table.rowCount(), 0);
    QVERIFY(!view.IsLoading());
}

// Two ways for the history to be unreadable: the path cannot be opened as a file, or it opens but
// its content is not a SQLite database.
void TestPastRuns::unreadableHistoryOneLine_data() {
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder in its place") << true;
    QTest::newRow("a file of garbage") << false;
}

void TestPastRuns::unreadableHistoryOneLine() {
    QFETCH(bool, folder);
    // The obstacle has to be in place before MakeStation, so the station meets it from the start.
    if (folder) {
        QVERIFY(QDir().mkdir(HistoryPath()));
    } else {
        QFile garbage(HistoryPath());
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, '\x5a'));
    }
    auto dlg = MakeStation();
    auto* view = Child<CPastRunsView>(*dlg);
    QVERIFY(view);
    // Two addresses give two rows to choose between. No run is started, so no phone has to answer
    // on either port.
    QVERIFY(dlg->AddNetworkPhone("tcp:127.0.0.1:1"));
    QVERIFY(dlg->AddNetworkPhone("tcp:127.0.0.1:2"));
    auto* phones = Child<CSlotGrid>(*dlg, "IDC_PHONES");
    // Every choice says it in the view's line, and no box opens for any of them.
    for (int row : {0, 1, 0}) {
        phones->SelectKey(dlg->Phones().At(row).key);
        QCOMPARE(view->Serial(), QString::fromLatin1(dlg->Phones().At(row).pin));
        QTRY_VERIFY_WITH_TIMEOUT(!view->IsLoading(), TimeoutScale::ms(5000));
        const QString told = view->StatusText();
        // The text must name the failure and contain no line break, since the view has a single
        // line for it.
        QVERIFY2(told.contains(QLatin1String("cannot be read")) && !told.contains('\n'),
                 qPrintable(told));
        QCOMPARE(TableOf(*view).rowCount(), 0);
    }
    // Checked after all three choices, so it also covers boxes opened while the station started or
    // the phones were added.
    QCOMPARE(m_dialogs->messages.size(), 0);
}

void TestPastRuns::endedRunJoinsView() {
    const QString images = m_work->filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images) && ImageSetMaker::write(images));
    QFile config(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + images.toUtf8() + "\r\n");
    // Closing flushes the buffered bytes to disk, so the station finds the complete Config.ini
    // when it is made below.
    config.close();

    PHONESIM_START(sim);
    const QString serial = sim.serial();
    // One earlier failure belongs to the simulated phone and one pass to another. If the view
    // mixed phones, the first comparison would show a PASS beside the FAIL.
    Seed({Record(serial, QStringLiteral("2026-12-01T09:00:00.000Z"), RunRecord::Verdict::Fail,
                 QStringLiteral("modem")),
          Record(QStringLiteral("other"), QStringLiteral("2026-12-02T09:00:00.000Z"),
                 RunRecord::Verdict::Pass)});
    auto dlg = MakeStation();
    auto* view = Child<CPastRunsView>(*dlg);
    QVERIFY(view);
    QVERIFY(dlg->AddNetworkPhone(serial.toLocal8Bit()));
    // Nothing selects the phone here: adding it is enough to make it the one the view shows.
    QCOMPARE(view->Serial(), serial);
    QTableWidget& table = TableOf(*view);
    QTRY_VERIFY_WITH_TIMEOUT(!view->IsLoading(), TimeoutScale::ms(5000));
    QCOMPARE(Column(table, CPastRunsView::VerdictColumn), QStringList{"FAIL"});

    Child<QPushButton>(*dlg, "IDC_START_SELECTED")->click();
    // Waits for the row count to go from 1 to 2 rather than for IsLoading(), which is already
    // false before the run has ended. The long limit covers the whole run against the simulator.
    QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), 2, TimeoutScale::ms(30000));
    QCOMPARE(Column(table, CPastRunsView::VerdictColumn), (QStringList{"PASS", "FAIL"}));
    QCOMPARE(table.item(0, CPastRunsView::FolderColumn)->text(), images);
    // A passed run has no failed partition, so this cell stays empty while the seeded row below
    // names "modem".
    QCOMPARE(table.item(0, CPastRunsView::FailedColumn)->text(), QString());
}

void TestPastRuns::waitingRecordsMarked() {
    // Records that wait on the bench for a shop's database that is away are shown all the same,
    // marked, beside the line that says the shop could not be read.
    {
        // The inner block closes the store before the view opens the same file. The record goes
        // into the Outbox table, not the one that Add() uses when none is named, and that is what
        // makes it a waiting record.
        CHistoryStore store(HistoryTarget::LocalFile(HistoryPath()));
        QCOMPARE(store.Add(Record(QStringLiteral("A1"), QStringLiteral("2026-12-18T10:00:00.000Z"),
                                  RunRecord::Verdict::Pass),
                           CHistoryStore::Table::Outbox),
                 QString());
    }
    HistoryTarget shop;
    QString error;
    // Nothing listens on port 1 of loopback: the shop answers at once that it is away.
    QVERIFY(
        HistoryTarget::Parse(QStringLiteral("postgresql://bench@127.0.0.1:1/runs"), shop, error));
    // The first target is the shop's database and the second the local file with the waiting
    // records, so one load meets a failure and a success together.
    CPastRunsView view(CRunHistory(shop, HistoryTarget::LocalFile(HistoryPath())), nullptr);
    view.show();
    view.ShowPhone(QStringLiteral("A1"));
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading(), TimeoutScale::ms(5000));
    // The mark is appended to the verdict in the same cell. The row must appear although the shop
    // could not be read, and the status line must still report that failure.
    QCOMPARE(Column(TableOf(view), CPastRunsView::VerdictColumn),
             QStringList{QStringLiteral("PASS (not yet forwarded)")});
    QVERIFY2(view.StatusText().contains(QLatin1String("cannot be read")),
             qPrintable(view.StatusText()));
}

// The .moc include after this is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code would be absent at link time.
QTEST_MAIN(TestPastRuns)
#include "test_pastruns.moc"
