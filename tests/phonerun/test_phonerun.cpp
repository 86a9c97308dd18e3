// One pinned phone's run on its own thread: the prompt answered at once, the sequence's
// endings, Stop without a rescue reboot, and the lock it holds, through the real client into
// phonesim.
#include "engine/run/CRunLock.h"
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "engine/station/CPhoneRun.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <system_error>
#include <unistd.h>

namespace {

using State = CPhoneRun::State;

// Folder handed to each CPhoneRun here as the place of its tools, resolved from the test binaries
// and not from PATH.
QString ToolDir() {
    return TestPaths::binDir() + QStringLiteral("/cmd");
}

} // namespace

class TestPhoneRun : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void endings_data();
    void endings();
    void stopEndsToolWithoutReboot();
    void noThread();

  private:
    // Holds the image set that m_plan was checked from. As a member it lasts through all the
    // tests, and its folder is deleted with the test object.
    QTemporaryDir m_work;
    RunStartResult m_plan;
};

// A failed check here makes QtTest skip the tests that follow, so none of them starts a run from a
// plan that is not ready.
void TestPhoneRun::initTestCase() {
    const QString images = m_work.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    QVERIFY(ImageSetMaker::write(images));
    m_plan = CRunStart().Check(QFile::encodeName(images));
    QVERIFY(m_plan.IsReady());
}

void TestPhoneRun::endings_data() {
    QTest::addColumn<QStringList>("simArgs");
    // The state travels as an int, since a column of the enum's own type would need it registered
    // as a metatype.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("PASS") << QStringList{} << int(State::Passed) << "pass";
    QTest::newRow("FAIL and the rescue reboot")
        << QStringList{QStringLiteral("--fail-flash"), QStringLiteral("sdi")} << int(State::Failed)
        << "fail";
}

void TestPhoneRun::endings() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, state);
    QFETCH(QString, verdict);
    PhoneSim sim(simArgs);
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    auto host = std::make_shared<FakeUpgradeHost>();
    // Set before Start, ahead of the first call that the run's own thread can make on the host.
    host->recordNotifications = true;
    CPhoneRun run(sim.serial().toLatin1(), m_plan, host, nullptr, ToolDir());
    QCOMPARE(run.GetState(), State::Idle);
    QVERIFY(run.Start());
    QVERIFY(!run.Start()); // never two sequences for one phone
    QVERIFY(run.WaitForEnd(TimeoutScale::duration(30000)));
    QCOMPARE(int(run.GetState()), state);

    const QStringList calls = host->Calls();
    QVERIFY(!calls.contains(QStringLiteral("prompt"))); // answered at once
    QCOMPARE(calls.first(), QStringLiteral("upgrade:off"));
    QVERIFY(calls.contains(QStringLiteral("started:0")));
    QVERIFY(calls.contains(QStringLiteral("confirmed:0")));
    // Counted before the second Start below, which reports to the same host and adds a verdict of
    // its own.
    QCOMPARE(calls.count(verdict), 1);
    if (state == int(State::Passed)) {
        QCOMPARE(sim.journal().size(), IMAGE_COUNT);
    } else {
        // mid(4) drops the first four lines, so the journal must have exactly six: the failed sdi
        // fifth and the reboot last.
        QCOMPARE(sim.journal().mid(4),
                 (QStringList{QStringLiteral("fail sdi"), QStringLiteral("reboot")}));
    }

    // Ended, it starts again from the first row.
    QVERIFY(run.Start());
    QVERIFY(run.WaitForEnd(TimeoutScale::duration(30000)));
    QCOMPARE(int(run.GetState()), state);
}

// The simulator hangs on sdi, so Stop meets a tool in the middle of a flash that would not end by
// itself.
void TestPhoneRun::stopEndsToolWithoutReboot() {
    PhoneSim sim({QStringLiteral("--hang-on"), QStringLiteral("sdi")});
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    auto host = std::make_shared<FakeUpgradeHost>();
    const QByteArray serial = sim.serial().toLatin1();
    CPhoneRun run(serial, m_plan, host, nullptr, ToolDir());
    auto lock = std::make_shared<CRunLock>(CRunLock::TakePhones({serial}));
    QVERIFY(lock->IsHeld());
    QVERIFY(run.Start(lock));
    lock.reset(); // the run's copy keeps it
    QTRY_VERIFY_WITH_TIMEOUT(host->Calls().contains(QStringLiteral("log:Write sdi file...")),
                             TimeoutScale::ms(10000));
    QTest::qWait(200);
    // The local pointer is already reset, so Busy can only come from the copy that the run holds.
    QCOMPARE(CRunLock::TakePhones({serial}).GetStatus(), CRunLock::Status::Busy);

    run.Stop();
    // The state changes within Stop itself, before WaitForEnd has seen the thread out.
    QCOMPARE(run.GetState(), State::Stopped);
    // Taken once Stop has returned, so a call that reaches the host during the wind-down shows up
    // as a difference.
    const QStringList before = host->Calls();
    QVERIFY(run.WaitForEnd(TimeoutScale::ending()));
    QCOMPARE(run.GetState(), State::Stopped);
    QCOMPARE(host->Calls(), before); // no verdict, nothing more
    // The run object still exists here, so it is the end of the sequence that frees the phone, not
    // the destructor.
    QVERIFY(CRunLock::TakePhones({serial}).IsHeld());
    QCOMPARE(ProcessProbe::Children(::getpid(), "fastboot"), 0);
    // Leaves time for a late reboot to reach the journal before its absence is checked.
    QTest::qWait(200);
    QVERIFY(!sim.journal().contains(QStringLiteral("reboot")));
}

void TestPhoneRun::noThread() {
    auto host = std::make_shared<FakeUpgradeHost>();
    // The last argument replaces the thread's creation and throws what std::thread throws when the
    // system has no thread to give. No simulator is needed, as the sequence never begins.
    CPhoneRun run("0123ABCD", m_plan, host, nullptr, ToolDir(),
                  [](std::function<void()>) -> std::thread {
                      throw std::system_error(
                          std::make_error_code(std::errc::resource_unavailable_try_again));
                  });
    auto lock = std::make_shared<CRunLock>(CRunLock::TakePhones({"0123ABCD"}));
    QVERIFY(!run.Start(lock));
    QCOMPARE(run.GetState(), State::Idle);
    // A count of 1 means the failed Start dropped its copy, so the phone is free once this pointer
    // goes.
    QCOMPARE(lock.use_count(), 1); // nothing of the run keeps it
    QVERIFY(host->Calls().isEmpty());
}

QTEST_GUILESS_MAIN(TestPhoneRun)
#include "test_phonerun.moc"
