// The shared support keeps one case's leftovers out of the next: the work folder, a variable,
// a watch for a modal window; a program run past its limit is ended and said so; and the fake
// client sends each call where its table says, since a suite that trusts a route that never
// matches would check nothing.
#include "tests/support/FakeClient.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WorkFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace {
// Set for the copy of this suite that the first case runs, so that its failing case runs there.
const char CHILD[] = "KORVANE_TESTSUPPORT_CHILD";
const char LEFT_OVER[] = "KORVANE_TESTSUPPORT_LEFT_OVER";
} // namespace

class TestTestSupport : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void failedCaseLeavesNothingBehind();
    void failingInsideWorkFolder();
    void afterTheFailedCase();
    void staleModalAnswerStaysOut();
    void programPastItsLimit_data();
    void programPastItsLimit();
    void programThatCannotStart();
    void fakeClientRoutes_data();
    void fakeClientRoutes();
};

void TestTestSupport::failedCaseLeavesNothingBehind() {
    if (qEnvironmentVariableIsSet(CHILD))
        return;
    ProgramOptions options;
    options.env.insert(QString::fromLatin1(CHILD), QStringLiteral("1"));
    options.env.remove(QString::fromLatin1(LEFT_OVER));
    options.workDir = QDir::tempPath();
    const ProgramRun run = runProgram(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("failingInsideWorkFolder"), QStringLiteral("afterTheFailedCase")}, options);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QCOMPARE(run.exitCode, 1); // the one failing case
    QVERIFY2(run.out.contains("FAIL!  : TestTestSupport::failingInsideWorkFolder"), run.out);
    QVERIFY2(run.out.contains("PASS   : TestTestSupport::afterTheFailedCase"), run.out);
}

void TestTestSupport::failingInsideWorkFolder() {
    if (!qEnvironmentVariableIsSet(CHILD))
        QSKIP("runs in the copy that failedCaseLeavesNothingBehind starts");
    WorkFolder work;
    QVERIFY(work.isValid());
    work.setEnv(LEFT_OVER, "first");
    work.setEnv(LEFT_OVER, "second");
    QVERIFY(work.writeConfig(QStringLiteral("/images")));
    QFAIL("a check fails while the work folder is current");
}

void TestTestSupport::afterTheFailedCase() {
    if (!qEnvironmentVariableIsSet(CHILD))
        QSKIP("runs in the copy that failedCaseLeavesNothingBehind starts");
    QCOMPARE(QDir::currentPath(), QDir(QDir::tempPath()).canonicalPath());
    QVERIFY(QFileInfo(QDir::currentPath()).isDir());
    QVERIFY(!QFile::exists(QStringLiteral("Config.ini")));
    QVERIFY(!qEnvironmentVariableIsSet(LEFT_OVER));
}

void TestTestSupport::staleModalAnswerStaysOut() {
    // A watch from a case whose box never came...
    {
        ModalAnswer stale([](QWidget* modal) { static_cast<QMessageBox*>(modal)->reject(); });
        QTest::qWait(20);
        QVERIFY(!stale.fired());
    }
    // ...leaves a later box to its own answer.
    QMessageBox box(QMessageBox::Information, QStringLiteral("later"), QStringLiteral("later"));
    QTimer::singleShot(300, &box, [&box] { box.done(42); });
    QCOMPARE(box.exec(), 42);
}

void TestTestSupport::programPastItsLimit_data() {
    QTest::addColumn<int>("scale");
    QTest::newRow("ordinary build") << 1;
    QTest::newRow("sanitizer build") << 4;
}

void TestTestSupport::programPastItsLimit() {
    QFETCH(int, scale);
    ScopedEnv scaled("KORVANE_TIMEOUT_SCALE", QByteArray::number(scale));
    ProgramOptions options;
    options.limitMs = 150;
    QElapsedTimer clock;
    clock.start();
    const ProgramRun run =
        runProgram(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, options);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(run.exitCode, -1);
    QVERIFY2(run.error.contains(QLatin1String("still running")), qPrintable(run.error));
    QVERIFY2(elapsed >= 150 * scale, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed))); // ended, not waited for
}

void TestTestSupport::programThatCannotStart() {
    const ProgramRun run = runProgram(QStringLiteral("/nonexistent/program"), {});
    QCOMPARE(run.exitCode, -1);
    QVERIFY2(run.error.contains(QLatin1String("did not start")), qPrintable(run.error));
}

void TestTestSupport::fakeClientRoutes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode"); // -1: still running at its limit
    QTest::addColumn<QByteArray>("out");
    // A phone with a phonesim behind it at usb:1-1 (its address stands for $SIM), one without at
    // usb:1-2, and these routes: the first that matches is taken.
    QTest::newRow("a route by its words")
        << QStringList{"-s", "usb:1-2", "getvar", "all"} << 0 << QByteArray();
    QTest::newRow("words whole, not a prefix")
        << QStringList{"-s", "usb:1-2", "flash", "sdi2", "f"} << 0 << QByteArray("OKAY\n");
    QTest::newRow("hangs") << QStringList{"-s", "usb:1-2", "flash", "sdi", "f"} << -1
                           << QByteArray();
    QTest::newRow("a script has the call's arguments whole")
        << QStringList{"-s", " a b ", "oem", "x y"} << 0 << QByteArray("[-s][ a b ][oem][x y]");
    QTest::newRow("a listing is the table's, whatever matches any call")
        << QStringList{"devices", "-l"} << 0
        << QByteArray("SER1                   fastboot usb:1-1\n"
                      "????????????           fastboot usb:1-2\n");
    QTest::newRow("a place with a phone: the real client, pinned to its phonesim")
        << QStringList{"-s", "usb:1-1", "getvar", "product"} << 0 << QByteArray("product: X7");
    QTest::newRow("the same by its serial")
        << QStringList{"-s", "SER1", "getvar", "product"} << 0 << QByteArray("product: X7");
    QTest::newRow("a place with none: waits, as the client waits")
        << QStringList{"-s", "usb:9-9", "getvar", "product"} << -1
        << QByteArray("< waiting for usb:9-9 >");
}

void TestTestSupport::fakeClientRoutes() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    PhoneSim sim({QStringLiteral("--product"), QStringLiteral("X7")});
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    FakeClient client;
    QVERIFY(client.isValid());
    client.setPhones({{"usb:1-1", "SER1", sim.serial()}, {"usb:1-2", ""}});
    client.setRoutes({{FakeClient::ANY, "getvar", FakeClient::To::Quiet},
                      {FakeClient::ANY, "flash sdi", FakeClient::To::Hang},
                      {" a b ", "", FakeClient::To::Script, "printf '[%s]' \"$@\""},
                      {FakeClient::ANY, "", FakeClient::To::Okay}});
    if (args.contains(QStringLiteral("product"))) // only the real client answers it
        client.setRoutes({});

    ProgramOptions options;
    options.limitMs = exitCode < 0 ? 1500 : 30000;
    const ProgramRun run = runProgram(client.dir() + QStringLiteral("/fastboot"), args, options);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(out), (run.out + run.err).constData());
    // Every call is noted with its arguments whole, the listing apart.
    const bool listing = args.first() == QLatin1String("devices");
    QCOMPARE(client.callArguments(), listing ? QList<QStringList>() : QList<QStringList>{args});
    QCOMPARE(client.listings(), listing ? QStringList{args.join(QLatin1Char(' '))} : QStringList());
}

QTEST_MAIN(TestTestSupport)
#include "test_testsupport.moc"
