// The shared support keeps one case's leftovers out of the next: the work folder, a variable,
// a watch for a modal window; and a program run past its limit is ended and said so.
#include "tests/support/ModalAnswer.h"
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

QTEST_MAIN(TestTestSupport)
#include "test_testsupport.moc"
