// The real korvane-station on a real X server (Xvfb): four slots, three phones started by
// Auto-start from the command line, their verdicts on screen in the status field's colours, and the
// close box while one phone still writes; the menu bar from the keyboard alone. Leaves a screenshot
// (KORVANE_SCREENSHOT_DIR, else the test folder).
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using XvfbSupport::HasPixel;
using XvfbSupport::Run;
using XvfbSupport::XServer;

class TestStationXvfb : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void verdictsThenCloseBox();
    void menuBarFromKeyboard();
};

namespace {

// The X id of the visible window whose name matches pattern, waited for; empty if none came.
QString WaitForWindow(const QString& display, const QString& pattern) {
    bool ok = false;
    const QByteArray found =
        Run(display, QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), pattern},
            15000, &ok)
            .trimmed();
    return ok && !found.isEmpty() ? QString::fromLatin1(found.split('\n').first()) : QString();
}

// Keys (xdotool names) into window, focused first as a desktop would have it.
void Keys(const QString& display, const QString& window, const QStringList& keys) {
    Run(display, QStringLiteral("xdotool"),
        {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    for (const QString& key : keys) {
        Run(display, QStringLiteral("xdotool"), {QStringLiteral("key"), key});
        QTest::qWait(50); // each key handled before the next, as a person types
    }
}

} // namespace

void TestStationXvfb::verdictsThenCloseBox() {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    XServer x;
    QVERIFY2(x.Start(), "Xvfb did not start");

    QTemporaryDir work;
    QString images = work.filePath(QStringLiteral("images"));
    const bool forReadme = !qEnvironmentVariableIsEmpty("KORVANE_SCREENSHOT_DIR");
    if (forReadme) // a folder such as a bench keeps, not a temporary one
        images =
            QStringLiteral("/home/bench/images/X7-user-%1").arg(QCoreApplication::applicationPid());
    QVERIFY(QDir().mkpath(images));
    QVERIFY(ImageSetMaker::write(images));
    struct Cleanup {
        QString dir;
        ~Cleanup() {
            if (dir.isEmpty())
                return;
            QDir(dir).removeRecursively();
            QDir().rmpath(QStringLiteral("/home/bench/images")); // only as far as it is empty
        }
    } cleanup{forReadme ? images : QString()};
    PhoneSim good;
    PhoneSim bad{{QStringLiteral("--fail-flash"), QStringLiteral("boot")}};
    PhoneSim hung{{QStringLiteral("--hang-on"), QStringLiteral("system")}};
    for (const PhoneSim* sim : {&good, &bad, &hung})
        QVERIFY2(sim->isRunning(), qPrintable(sim->errorString()));
    // Four slots of a training bench: three simulated phones and a USB port with none.
    QFile config(work.filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + images.toUtf8() +
                 "\r\n[SLOTS]\r\n1=" + good.serial().toUtf8() + "\r\n2=" + bad.serial().toUtf8() +
                 "\r\n3=" + hung.serial().toUtf8() + "\r\n4=usb:1-4.4\r\n");
    config.close();

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work.path());
    program.start(TestPaths::executable(QStringLiteral("korvane-station")),
                  {QStringLiteral("--auto-start")});
    QVERIFY(program.waitForStarted(TimeoutScale::ms(10000)));
    bool found = false;
    const QByteArray id =
        Run(x.Display(), QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral("^Korvane station_V")},
            15000, &found)
            .trimmed();
    QVERIFY2(found && !id.isEmpty(), "the station window did not appear");
    const quint32 window = id.split('\n').first().toUInt();

    // PASS on green and FAIL on red, while the third phone's last write waits.
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    do {
        QTest::qWait(200);
        shot = QImage::fromData(
            Run(x.Display(), QStringLiteral("import"),
                {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")}),
            "PNG");
    } while (!(HasPixel(shot, qRgb(0, 255, 0)) && HasPixel(shot, qRgb(255, 0, 0))) &&
             clock.elapsed() < TimeoutScale::ms(60000));
    QVERIFY2(HasPixel(shot, qRgb(0, 255, 0)), "no PASS on green");
    QVERIFY2(HasPixel(shot, qRgb(255, 0, 0)), "no FAIL on red");
    // The writing phone's tool, told by its image: the station lists the phones beside it.
    QTRY_COMPARE_WITH_TIMEOUT(
        ProcessProbe::Children(program.processId(), "fastboot", false, images), 1,
        TimeoutScale::ms(30000));
    QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = TestPaths::testBinDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(shot.save(dir + QStringLiteral("/station.png")));

    // The close box ends the writing phone's tool with the program, within a second, and no
    // rescue reboot reaches it.
    const qint64 tool = ProcessProbe::LiveChild(program.processId(), "fastboot", images);
    clock.restart();
    QVERIFY(x.SendCloseBox(window));
    QVERIFY2(program.waitForFinished(TimeoutScale::ms(15000)),
             "the program did not end after its window closed");
    const qint64 took = clock.elapsed();
    qInfo("close box to process end: %lld ms", static_cast<long long>(took));
    QVERIFY2(took < TimeoutScale::endingMs(), "the program took seconds to end");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(!ProcessProbe::Alive(tool), "fastboot outlived the program");
    QTest::qWait(300);
    QVERIFY(!hung.journal().contains(QStringLiteral("reboot")));
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

// No mouse: F10 and Return open Login, Alt alone, Right and Return open About, and each
// dialog's Escape hands the keyboard back to the station, which stays open.
void TestStationXvfb::menuBarFromKeyboard() {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    XServer x;
    QVERIFY2(x.Start(), "Xvfb did not start");
    QTemporaryDir work;
    // One slot with a phone, for the commands' letters at the end.
    const QString images = work.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images) && ImageSetMaker::write(images));
    PhoneSim sim;
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    QFile config(work.filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + images.toUtf8() +
                 "\r\n[SLOTS]\r\n1=" + sim.serial().toUtf8() + "\r\n");
    config.close();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), x.Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(work.path());
    program.start(TestPaths::executable(QStringLiteral("korvane-station")), QStringList());
    QVERIFY(program.waitForStarted(TimeoutScale::ms(10000)));
    const QString window = WaitForWindow(x.Display(), QStringLiteral("^Korvane station_V"));
    QVERIFY2(!window.isEmpty(), "the station window did not appear");

    Keys(x.Display(), window, {QStringLiteral("F10"), QStringLiteral("Return")});
    const QString login = WaitForWindow(x.Display(), QStringLiteral("^Login$"));
    QVERIFY2(!login.isEmpty(), "F10, Return did not open Login");
    Keys(x.Display(), login, {QStringLiteral("Escape")});

    Keys(x.Display(), window,
         {QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Return")});
    const QString about = WaitForWindow(x.Display(), QStringLiteral("^About Korvane$"));
    QVERIFY2(!about.isEmpty(), "Alt, Right, Return did not open About");
    Keys(x.Display(), about, {QStringLiteral("Escape")});

    // Escape in the bar leaves it; the station itself never closes on Escape.
    Keys(x.Display(), window, {QStringLiteral("F10"), QStringLiteral("Escape")});
    QTest::qWait(200);
    QCOMPARE(program.state(), QProcess::Running);

    // A command by its letter: Alt and L is Start all, and the slot's phone is written.
    Keys(x.Display(), window, {QStringLiteral("alt+l")});
    QTRY_VERIFY_WITH_TIMEOUT(
        !sim.journal().filter(QRegularExpression(QStringLiteral("^flash "))).isEmpty(),
        TimeoutScale::ms(15000));
    QVERIFY(x.SendCloseBox(window.toUInt()));
    QVERIFY2(program.waitForFinished(TimeoutScale::ms(15000)),
             "the program did not end after its window closed");
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

QTEST_MAIN(TestStationXvfb)
#include "test_station_xvfb.moc"
