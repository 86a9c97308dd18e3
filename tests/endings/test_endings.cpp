// How the station ends: the close box, SIGTERM, SIGHUP and SIGINT each close it as the close box
// does, with its records only in the bench's file or with a shop's database that is frozen.
// Every phone that was running or had just ended leaves exactly one record, no rescue reboot
// reaches the phone that was writing, and the program is gone within a second. A file-size
// limit costs the records, never a flash.
#include "engine/run/ImageEntry.h"
#include "history/CHistoryStore.h"
#include "history/HistoryTarget.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/RealRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/XServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <memory>

using XvfbSupport::Run;
using XvfbSupport::XServer;

class TestEndings : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void stationEnds_data();
    void stationEnds();
    void stationUnderFileSizeLimit();

  private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<PostgresServer> m_shop;
    const ImageFolder m_set;
    const QString m_images = m_set.path();
};

void TestEndings::initTestCase() {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    m_x = std::make_unique<XServer>();
    QVERIFY2(m_x->Start(), "Xvfb did not start");
    m_shop = std::make_unique<PostgresServer>();
    QVERIFY2(m_shop->isRunning(), qPrintable(m_shop->errorString()));
    QVERIFY2(m_shop->createDatabase(QStringLiteral("shop")), qPrintable(m_shop->errorString()));
}

void TestEndings::stationEnds_data() {
    QTest::addColumn<int>("signal"); // 0: the close box
    QTest::addColumn<bool>("frozenShop");
    for (const bool frozen : {false, true}) {
        const char* store = frozen ? "shop frozen" : "local file only";
        QTest::addRow("close box, %s", store) << 0 << frozen;
        QTest::addRow("SIGTERM, %s", store) << int(SIGTERM) << frozen;
        QTest::addRow("SIGHUP, %s", store) << int(SIGHUP) << frozen;
        QTest::addRow("SIGINT, %s", store) << int(SIGINT) << frozen;
    }
}

void TestEndings::stationEnds() {
    QFETCH(int, signal);
    QFETCH(bool, frozenShop);
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    QFile config(bench.filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + m_images.toUtf8() + "\r\n");
    if (frozenShop)
        config.write("[HISTORY]\r\nDATABASE=" + m_shop->url(QStringLiteral("shop")).toUtf8() +
                     "\r\n");
    config.close();

    PhoneSim done;
    PhoneSim writing{{QStringLiteral("--hang-on"), QStringLiteral("sdi")}};
    QVERIFY(done.isRunning() && writing.isRunning());
    // Frozen before the program starts: its forward at start waits for it from the first moment.
    if (frozenShop)
        QVERIFY(m_shop->freeze(true));
    struct Thaw {
        PostgresServer* shop;
        ~Thaw() {
            if (shop)
                shop->freeze(false);
        }
    } thaw{frozenShop ? m_shop.get() : nullptr};

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x->Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("PGPASSWORD"), m_shop->password());
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(bench.path());
    program.start(TestPaths::executable(QStringLiteral("korvane-station")),
                  {QStringLiteral("--auto-start"), QStringLiteral("--phone"), done.serial(),
                   QStringLiteral("--phone"), writing.serial()});
    QVERIFY(program.waitForStarted(TimeoutScale::ms(10000)));
    bool found = false;
    const QByteArray id =
        Run(m_x->Display(), QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral("^Korvane station_V")},
            15000, &found)
            .trimmed();
    QVERIFY2(found && !id.isEmpty(), "the station window did not appear");
    const quint32 window = id.split('\n').first().toUInt();

    // One phone has just passed, the other is in its write of sdi, which never ends.
    QTRY_VERIFY_WITH_TIMEOUT(Flashed(done).size() == IMAGE_COUNT && Flashed(writing).size() == 4,
                             TimeoutScale::ms(30000));
    // The writing phone's tool, told by its image: the station lists the phones beside it.
    QTRY_COMPARE_WITH_TIMEOUT(
        ProcessProbe::Children(program.processId(), "fastboot", false, m_images), 1,
        TimeoutScale::ms(10000));
    const qint64 tool = ProcessProbe::LiveChild(program.processId(), "fastboot", m_images);
    QTest::qWait(300);

    QElapsedTimer clock;
    clock.start();
    if (signal == 0)
        QVERIFY(m_x->SendCloseBox(window));
    else
        QCOMPARE(::kill(pid_t(program.processId()), signal), 0);
    QVERIFY2(program.waitForFinished(TimeoutScale::ms(15000)), "the program did not end");
    const qint64 took = clock.elapsed();
    qInfo("to the program's end: %lld ms", static_cast<long long>(took));
    QVERIFY2(took < TimeoutScale::endingMs(), qPrintable(QString::number(took)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(!ProcessProbe::Alive(tool), "fastboot outlived the program");
    QTest::qWait(300);
    QVERIFY(!writing.journal().contains(QStringLiteral("reboot")));

    // One record per phone, in the bench's file: for the shop, waiting there to be forwarded.
    CHistoryStore store(
        HistoryTarget::LocalFile(bench.filePath(QLatin1String(HistoryTarget::FILE_NAME))));
    std::vector<RunRecord> records;
    QCOMPARE(store.List(QString(), records,
                        frozenShop ? CHistoryStore::Table::Outbox : CHistoryStore::Table::Runs),
             QString());
    QMap<QString, QString> verdicts;
    for (const RunRecord& record : records)
        verdicts.insert(record.serial, RunRecord::VerdictText(record.verdict));
    QCOMPARE(int(records.size()), 2);
    QCOMPARE(verdicts.value(done.serial()), QStringLiteral("PASS"));
    QCOMPARE(verdicts.value(writing.serial()), QStringLiteral("STOPPED"));
    const QByteArray errors = program.readAllStandardError();
    QVERIFY2(!errors.contains("Sanitizer") && !errors.contains("runtime error"),
             errors.constData());
}

void TestEndings::stationUnderFileSizeLimit() {
    // A record that cannot be written (a file-size limit) while another phone still writes: the
    // station and that phone's tool go on, and the close still ends the program as it should.
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    QFile config(bench.filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + m_images.toUtf8() + "\r\n");
    config.close();
    PhoneSim done;
    PhoneSim writing{{QStringLiteral("--hang-on"), QStringLiteral("system")}};
    QVERIFY(done.isRunning() && writing.isRunning());

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_x->Display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(bench.path());
    program.start(QStringLiteral("prlimit"),
                  {QStringLiteral("--fsize=8192"), QStringLiteral("--"),
                   TestPaths::executable(QStringLiteral("korvane-station")),
                   QStringLiteral("--auto-start"), QStringLiteral("--phone"), done.serial(),
                   QStringLiteral("--phone"), writing.serial()});
    QVERIFY(program.waitForStarted(TimeoutScale::ms(10000)));
    QTRY_VERIFY_WITH_TIMEOUT(Flashed(done).size() == IMAGE_COUNT &&
                                 Flashed(writing).size() == IMAGE_COUNT - 1,
                             TimeoutScale::ms(30000));
    // The writing phone's tool, told by its image: the station lists the phones beside it.
    QTRY_COMPARE_WITH_TIMEOUT(
        ProcessProbe::Children(program.processId(), "fastboot", false, m_images), 1,
        TimeoutScale::ms(10000));
    const qint64 tool = ProcessProbe::LiveChild(program.processId(), "fastboot", m_images);
    // The finished phone's record has met the limit by now.
    QTest::qWait(1000);
    QCOMPARE(program.state(), QProcess::Running);
    QVERIFY2(ProcessProbe::Alive(tool), "the writing phone's tool was cut");
    for (int row = 0; row < IMAGE_COUNT; ++row)
        QCOMPARE(done.stored(QLatin1String(g_imageTable[row].pszPartition)),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));

    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    QVERIFY(program.waitForFinished(TimeoutScale::ms(15000)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QTest::qWait(300);
    QVERIFY(!writing.journal().contains(QStringLiteral("reboot")));
}

QTEST_GUILESS_MAIN(TestEndings)
#include "test_endings.moc"
