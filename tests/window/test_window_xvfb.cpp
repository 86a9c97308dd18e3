// The real korvane program on a real X server (Xvfb), driven the way an operator drives it:
// key presses through xdotool, the close box as the window manager sends it. Leaves a
// screenshot of the window after each verdict (KORVANE_SCREENSHOT_DIR, else the test folder).
#include "KorvaneVersion.h"
#include "engine/run/ImageEntry.h"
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

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

using XvfbSupport::HasPixel;
using XvfbSupport::Run;
using XvfbSupport::XServer;

} // namespace

class TestWindowXvfb : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void verdictOnScreen_data();
    void verdictOnScreen();
    void closeBoxDuringRun_data();
    void closeBoxDuringRun();
    void signalAtPrompt();
    void waitingForPhone();
    void keyboardAlone();

  private:
    // Starts korvane in the work folder against phone, waits for its window; its X id.
    quint32 StartProgram(const QString& serial);
    QString ScreenshotDir() const;
    // Escape and Enter first (they must do nothing), then Space on Upgrade and Enter on the prompt.
    void PressUpgradeAndConfirm(quint32 window);
    // Space on the window's focus, then Enter on the bootloader prompt.
    void PressSpaceAndConfirm(quint32 window);
    // The X id of the visible window whose whole name is name, waited for; 0 if none came.
    QString WaitForWindow(const QString& name);
    // Keys (xdotool names) into the window, focused first as a desktop would have it.
    void Keys(quint32 window, const QStringList& keys);
    bool WaitForColour(quint32 window, QRgb colour, QImage* shot = nullptr);
    QImage Screenshot(quint32 window);
    QByteArray Xdotool(const QStringList& arguments, bool* ok = nullptr) {
        return Run(m_x->Display(), QStringLiteral("xdotool"), arguments, 15000, ok);
    }

    std::unique_ptr<XServer> m_x;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QProcess> m_program;
    QString m_userImages; // made for the pictures, removed after each test
};

void TestWindowXvfb::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    m_x = std::make_unique<XServer>();
    QVERIFY2(m_x->Start(), "Xvfb did not start");
}

void TestWindowXvfb::init() {
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QString images = m_work->filePath(QStringLiteral("images"));
    if (!qEnvironmentVariableIsEmpty("KORVANE_SCREENSHOT_DIR")) {
        // The README's pictures show a folder such as a bench keeps, not a temporary one; the
        // process id keeps two runs apart.
        m_userImages = QStringLiteral("/home/bench/images/X7-user-%1").arg(getpid());
        images = m_userImages;
    }
    QVERIFY(QDir().mkpath(images));
    QVector<qint64> sizes;
    if (!m_userImages.isEmpty()) {
        // Sizes with the proportions of a real set, so the bar in the pictures moves as it would.
        for (int row = 0; row < IMAGE_COUNT; ++row)
            sizes << ImageSetMaker::defaultSize(row) * 16;
        sizes[11] = qint64(8) << 20;  // boot
        sizes[12] = qint64(48) << 20; // system
    }
    QVERIFY(ImageSetMaker::write(images, sizes));
    QFile config(m_work->filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + images.toUtf8() + "\r\n");
}

void TestWindowXvfb::cleanup() {
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(TimeoutScale::ms(15000));
    }
    if (m_program) {
        const QByteArray errors = m_program->readAllStandardError();
        QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
                 errors.constData());
    }
    m_program.reset();
    m_work.reset();
    if (!m_userImages.isEmpty()) {
        QDir(m_userImages).removeRecursively();
        QDir().rmpath(QStringLiteral("/home/bench/images")); // only as far as it is empty
        m_userImages.clear();
    }
}

quint32 TestWindowXvfb::StartProgram(const QString& serial) {
    m_program = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x->Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ANDROID_SERIAL"), serial);
    m_program->setProcessEnvironment(env);
    m_program->setWorkingDirectory(m_work->path());
    m_program->start(TestPaths::executable(QStringLiteral("korvane")), QStringList());
    if (!m_program->waitForStarted(TimeoutScale::ms(10000)))
        return 0;
    bool ok = false;
    const QByteArray id = Xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^Korvane_V1\\.01$")},
                                  &ok);
    return ok ? id.trimmed().split('\n').first().toUInt() : 0;
}

void TestWindowXvfb::PressUpgradeAndConfirm(quint32 window) {
    const QString id = QString::number(window);
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), id});
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape"), QStringLiteral("Return")});
    QTest::qWait(200);
    QCOMPARE(m_program->state(), QProcess::Running);
    QCOMPARE(Xdotool({QStringLiteral("getwindowname"), id}).trimmed(),
             QByteArray("Korvane_V" KORVANE_VERSION));

    // Upgrade has the focus; Space presses it, and the prompt, captioned with the program's
    // name, takes Enter as its OK.
    PressSpaceAndConfirm(window);
}

void TestWindowXvfb::PressSpaceAndConfirm(quint32 window) {
    Keys(window, {QStringLiteral("space")});
    const QString promptId = WaitForWindow(QStringLiteral("korvane"));
    QVERIFY2(!promptId.isEmpty(), "the bootloader prompt did not appear");
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), promptId});
    Xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

QString TestWindowXvfb::WaitForWindow(const QString& name) {
    bool ok = false;
    const QByteArray found =
        Xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                 QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$')},
                &ok)
            .trimmed();
    return ok && !found.isEmpty() ? QString::fromLatin1(found.split('\n').first()) : QString();
}

void TestWindowXvfb::Keys(quint32 window, const QStringList& keys) {
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
    for (const QString& key : keys) {
        Xdotool({QStringLiteral("key"), key});
        QTest::qWait(50); // each key handled before the next, as a person types
    }
}

bool TestWindowXvfb::WaitForColour(quint32 window, QRgb colour, QImage* shot) {
    QImage image;
    QElapsedTimer clock;
    clock.start();
    do {
        QTest::qWait(200);
        image = Screenshot(window);
    } while (!HasPixel(image, colour) && clock.elapsed() < TimeoutScale::ms(60000));
    if (shot)
        *shot = image;
    return HasPixel(image, colour);
}

QImage TestWindowXvfb::Screenshot(quint32 window) {
    const QByteArray png =
        Run(m_x->Display(), QStringLiteral("import"),
            {QStringLiteral("-window"), QString::number(window), QStringLiteral("png:-")});
    return QImage::fromData(png, "PNG");
}

void TestWindowXvfb::verdictOnScreen_data() {
    QTest::addColumn<QStringList>("phoneArgs");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QString>("picture");
    QTest::newRow("PASS") << QStringList() << qRgb(0, 255, 0) << "window-pass.png";
    QTest::newRow("FAIL") << QStringList({"--fail-flash", "sdi"}) << qRgb(255, 0, 0)
                          << "window-fail.png";
}

void TestWindowXvfb::verdictOnScreen() {
    QFETCH(QStringList, phoneArgs);
    QFETCH(QRgb, colour);
    QFETCH(QString, picture);
    PHONESIM_START(phone, phoneArgs);
    const quint32 window = StartProgram(phone.serial());
    QVERIFY2(window != 0, "the window did not appear");
    PressUpgradeAndConfirm(window);
    if (QTest::currentTestFailed())
        return;

    QImage shot;
    QVERIFY2(WaitForColour(window, colour, &shot), "the verdict's colour never appeared");
    QVERIFY(!HasPixel(shot, colour == qRgb(0, 255, 0) ? qRgb(255, 0, 0) : qRgb(0, 255, 0)));

    QVERIFY(shot.save(ScreenshotDir() + QLatin1Char('/') + picture));

    QVERIFY(m_x->SendCloseBox(window));
    QVERIFY(m_program->waitForFinished(TimeoutScale::ms(15000)));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
}

QString TestWindowXvfb::ScreenshotDir() const {
    QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    if (dir.isEmpty())
        dir = TestPaths::testBinDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

void TestWindowXvfb::waitingForPhone() {
    // No phone: the client waits for one, and the live line says so.
    const quint32 window = StartProgram(PhoneSim::absentSerial());
    QVERIFY2(window != 0, "the window did not appear");
    PressUpgradeAndConfirm(window);
    if (QTest::currentTestFailed())
        return;
    qint64 tool = 0;
    QElapsedTimer clock;
    clock.start();
    while (!tool && clock.elapsed() < TimeoutScale::ms(10000)) {
        tool = ProcessProbe::LiveChild(m_program->processId(), "fastboot");
        QTest::qWait(50);
    }
    QVERIFY2(tool, "no fastboot was running");
    QTest::qWait(2500); // the row's seconds have moved on
    const QImage shot = Screenshot(window);
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(ScreenshotDir() + QStringLiteral("/window-waiting.png")));

    QVERIFY(m_x->SendCloseBox(window));
    QVERIFY2(m_program->waitForFinished(TimeoutScale::ms(15000)),
             "the program did not end after its window closed");
    QVERIFY2(!ProcessProbe::Alive(tool), "fastboot outlived the program");
}

void TestWindowXvfb::closeBoxDuringRun_data() {
    // A logout, a shutdown or Ctrl-C in the terminal that started it end it as the close box.
    QTest::addColumn<int>("signal"); // 0: the close box
    QTest::newRow("close box") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestWindowXvfb::closeBoxDuringRun() {
    QFETCH(int, signal);
    PHONESIM_START(phone, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
    const quint32 window = StartProgram(phone.serial());
    QVERIFY2(window != 0, "the window did not appear");
    PressUpgradeAndConfirm(window);
    if (QTest::currentTestFailed())
        return;

    // Wait until the write of sbl1 is under way (the phone never answers it).
    qint64 tool = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < TimeoutScale::ms(30000)) {
        tool = ProcessProbe::LiveChild(m_program->processId(), "fastboot");
        bool onSbl1 = false;
        for (const QString& line : phone.journal())
            onSbl1 = onSbl1 || line.startsWith(QStringLiteral("flash modem"));
        if (tool && onSbl1)
            break;
        QTest::qWait(50);
    }
    QVERIFY2(tool, "no fastboot was running");
    QTest::qWait(300);

    clock.restart();
    if (signal == 0)
        QVERIFY(m_x->SendCloseBox(window));
    else
        QCOMPARE(::kill(pid_t(m_program->processId()), signal), 0);
    QVERIFY2(m_program->waitForFinished(TimeoutScale::ms(15000)),
             "the program did not end after its window closed");
    const qint64 took = clock.elapsed();
    qInfo("to the program's end: %lld ms", static_cast<long long>(took));
    QVERIFY2(took < TimeoutScale::endingMs(), qPrintable(QString::number(took)));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QVERIFY2(!ProcessProbe::Alive(tool), "fastboot outlived the program");
    QTest::qWait(300);
    QVERIFY(!phone.journal().contains(QStringLiteral("reboot")));
}

void TestWindowXvfb::signalAtPrompt() {
    // The bootloader prompt holds a loop of its own: a signal closes it first, then the window;
    // no run began, so the phone hears nothing and no record is left.
    PHONESIM_START(phone);
    const quint32 window = StartProgram(phone.serial());
    QVERIFY2(window != 0, "the window did not appear");
    Keys(window, {QStringLiteral("space")});
    QVERIFY2(!WaitForWindow(QStringLiteral("korvane")).isEmpty(),
             "the bootloader prompt did not appear");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(m_program->processId()), SIGTERM), 0);
    QVERIFY2(m_program->waitForFinished(TimeoutScale::ms(15000)), "the program did not end");
    QVERIFY2(clock.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    QVERIFY(phone.journal().isEmpty());
    QVERIFY(!QFile::exists(m_work->filePath(QStringLiteral("korvane-history.sqlite"))));
}

void TestWindowXvfb::keyboardAlone() {
    PHONESIM_START(phone);
    const quint32 window = StartProgram(phone.serial());
    QVERIFY2(window != 0, "the window did not appear");

    // Phone after phone by Space alone: each run's end gives the focus back to Upgrade.
    for (int run = 1; run <= 3; ++run) {
        PressSpaceAndConfirm(window);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(phone.journal().filter(QStringLiteral("flash system")).size(),
                                  run, TimeoutScale::ms(60000));
        QVERIFY(WaitForColour(window, qRgb(0, 255, 0)));
    }

    // The menu bar by keyboard: F10 then Enter opens Login, Escape closes it; Alt alone,
    // Right, Enter opens About.
    Keys(window, {QStringLiteral("F10"), QStringLiteral("Return")});
    const QString login = WaitForWindow(QStringLiteral("Login"));
    QVERIFY2(!login.isEmpty(), "F10, Enter did not open Login");
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login});
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    Keys(window, {QStringLiteral("alt"), QStringLiteral("Right"), QStringLiteral("Return")});
    const QString about = WaitForWindow(QStringLiteral("About Korvane"));
    QVERIFY2(!about.isEmpty(), "Alt, Right, Enter did not open About");
    Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), about});
    Xdotool({QStringLiteral("key"), QStringLiteral("Escape")});

    // Back in the window, Space still presses Upgrade: the keyboard left the bar.
    PressSpaceAndConfirm(window);
    QTRY_COMPARE_WITH_TIMEOUT(phone.journal().filter(QStringLiteral("flash system")).size(), 4,
                              TimeoutScale::ms(60000));
    QVERIFY(m_x->SendCloseBox(window));
    QVERIFY(m_program->waitForFinished(TimeoutScale::ms(15000)));
}

QTEST_MAIN(TestWindowXvfb)
#include "test_window_xvfb.moc"
