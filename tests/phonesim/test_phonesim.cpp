#include "tests/phonesim/RawFastbootClient.h"
#include "tests/support/FastbootCall.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString sha256(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QString journalLine(const QString& partition, const QByteArray& data) {
    return QStringLiteral("flash %1 %2 %3").arg(partition).arg(data.size()).arg(sha256(data));
}

// Writes data to a file in dir and returns its path.
QString imageFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

// An image with a run of zero blocks in it, so that the client's sparse pieces hold raw, fill
// and don't-care chunks alike.
QByteArray imageWithHole(int row, int blocksBefore, int zeroBlocks, int blocksAfter) {
    return ImageSetMaker::content(row, qint64(blocksBefore) * 4096) +
           QByteArray(zeroBlocks * 4096, '\0') +
           ImageSetMaker::content(row + 1, qint64(blocksAfter) * 4096);
}

// phonesim still serves: a fresh connection gets an answer to a getvar.
bool stillServes(const PhoneSim& sim) {
    RawFastbootClient client(sim.port());
    return client.handshake() && client.sendFrame("getvar:max-download-size") &&
           client.reply().startsWith("OKAY");
}

} // namespace

class TestPhoneSim : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void flashStoresImageAndJournal();
    void sparseImageIsStoredWhole();
    void discardTakesButKeepsNothing();
    void malformedInputIsRefused_data();
    void malformedInputIsRefused();
    void badPartitionNameNeverReachesAPath_data();
    void badPartitionNameNeverReachesAPath();
    void faultFlags_data();
    void faultFlags();
    void hangKeepsConnectionUntilClientGoesAndStopStillWorks();
    void portLineIsFlushedToAFile();
    void rateSlowsTheDownload();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
};

void TestPhoneSim::flashStoresImageAndJournal() {
    PHONESIM_START(sim);
    QTemporaryDir dir;
    const QByteArray modem = ImageSetMaker::content(0, 97 * 1024 + 3); // not a block multiple
    const QByteArray boot = ImageSetMaker::content(11, 8192);

    FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "modem", imageFile(dir, "m.bin", modem)});
    QVERIFY2(call.succeeded(), call.output.constData());
    // The file and its line are there as soon as the client has exited.
    QCOMPARE(sim.stored("modem"), modem);
    call = FastbootCall::run(sim.serial(), {"flash", "boot", imageFile(dir, "b.img", boot)});
    QVERIFY2(call.succeeded(), call.output.constData());
    call = FastbootCall::run(sim.serial(), {"flash", "modem", imageFile(dir, "m2.bin", boot)});
    QVERIFY2(call.succeeded(), call.output.constData());
    call = FastbootCall::run(sim.serial(), {"reboot"});
    QVERIFY2(call.succeeded(), call.output.constData());

    QCOMPARE(sim.stored("boot"), boot);
    QCOMPARE(sim.stored("modem"), boot); // a second write replaces the first
    QCOMPARE(sim.journal(), QStringList({journalLine("modem", modem), journalLine("boot", boot),
                                         journalLine("modem", boot), "reboot"}));
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"boot.img", "journal.txt", "modem.img"}));
    QVERIFY(sim.stop());
}

void TestPhoneSim::discardTakesButKeepsNothing() {
    // For benchmarks: every byte is taken and answered, none is stored or hashed; the faults
    // still play.
    PHONESIM_START(sim, "--discard", "--fail-flash", "sdi");
    QTemporaryDir dir;
    const QByteArray modem = ImageSetMaker::content(0, 3 * 1024 * 1024 + 5);
    FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "modem", imageFile(dir, "m.bin", modem)});
    QVERIFY2(call.succeeded(), call.output.constData());
    call = FastbootCall::run(sim.serial(), {"flash", "sdi", imageFile(dir, "s.mbn", modem)});
    QCOMPARE(call.exitCode, 1);
    QCOMPARE(sim.journal(), QStringList({"flash modem 3145733 -", "fail sdi"}));
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"journal.txt"}));
    QVERIFY(stillServes(sim));
}

void TestPhoneSim::sparseImageIsStoredWhole() {
    // 1 MiB per download: the 3.5 MiB image travels as several sparse pieces.
    PHONESIM_START(sim, "--max-download-size", "1048576");
    QTemporaryDir dir;
    const QByteArray big = imageWithHole(12, 400, 200, 296);
    FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "system", imageFile(dir, "s1.img", big)});
    QVERIFY2(call.succeeded(), call.output.constData());
    QVERIFY2(call.output.contains("Sending sparse 'system' 1/"), call.output.constData());
    QCOMPARE(sim.stored("system"), big);
    QStringList journal = sim.journal();
    QVERIFY(journal.size() > 1);
    // One line per piece, each with the image as it stands after that piece.
    for (const QString& line : journal)
        QVERIFY2(line.startsWith(QStringLiteral("flash system %1 ").arg(big.size())),
                 qPrintable(line));
    QCOMPARE(journal.last(), journalLine("system", big));

    // A later, smaller sparse write starts afresh: nothing of the first image remains.
    const QByteArray small = imageWithHole(3, 300, 100, 100);
    call = FastbootCall::run(sim.serial(), {"flash", "system", imageFile(dir, "s2.img", small)});
    QVERIFY2(call.succeeded(), call.output.constData());
    QCOMPARE(sim.stored("system"), small);
    QCOMPARE(sim.journal().last(), journalLine("system", small));
}

void TestPhoneSim::malformedInputIsRefused_data() {
    QTest::addColumn<bool>("handshake");
    QTest::addColumn<QByteArray>("bytes");

    auto frameHeader = [](quint64 length) {
        QByteArray h(8, '\0');
        for (int i = 7; i >= 0; --i, length >>= 8)
            h[i] = char(length & 0xFF);
        return h;
    };
    QTest::newRow("bad handshake") << false << QByteArray("GET / HTTP/1.0\r\n\r\n");
    QTest::newRow("handshake version 00") << false << QByteArray("FB00");
    QTest::newRow("absurd command length") << true << frameHeader(~0ull);
    QTest::newRow("command longer than any")
        << true << frameHeader(1 << 20) + QByteArray(1 << 20, 'x');
    QTest::newRow("empty command frame") << true << frameHeader(0);
    QTest::newRow("data frame beyond the download")
        << true << frameHeader(17) + "download:00000010" + frameHeader(1 << 30);
}

void TestPhoneSim::malformedInputIsRefused() {
    QFETCH(bool, handshake);
    QFETCH(QByteArray, bytes);
    PHONESIM_START(sim);
    {
        RawFastbootClient client(sim.port());
        QVERIFY(client.isConnected());
        if (handshake)
            QVERIFY(client.handshake());
        client.sendRaw(bytes); // may fail part-way once phonesim has closed
        QVERIFY(client.closedByPeer());
    }
    QVERIFY(stillServes(sim));
    QVERIFY(sim.isRunning());
    QVERIFY(!QFile::exists(sim.storeDir() + "/.incoming"));
}

void TestPhoneSim::badPartitionNameNeverReachesAPath_data() {
    QTest::addColumn<QByteArray>("partition");
    QTest::newRow("parent") << QByteArray("..");
    QTest::newRow("climbs out") << QByteArray("../outside");
    QTest::newRow("slash") << QByteArray("sub/boot");
    QTest::newRow("absolute") << QByteArray("/tmp/boot");
    QTest::newRow("dot") << QByteArray("boot.img");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("newline") << QByteArray("boot\nreboot");
}

void TestPhoneSim::badPartitionNameNeverReachesAPath() {
    QFETCH(QByteArray, partition);
    PHONESIM_START(sim);
    const QString sub = sim.storeDir() + "/sub";
    QVERIFY(QDir().mkpath(sub));
    RawFastbootClient client(sim.port());
    QVERIFY(client.handshake());
    QVERIFY(client.sendFrame("download:00000004"));
    QCOMPARE(client.reply(), QByteArray("DATA00000004"));
    QVERIFY(client.sendFrame("abcd"));
    QCOMPARE(client.reply(), QByteArray("OKAY"));
    QVERIFY(client.sendFrame("flash:" + partition));
    QVERIFY(client.reply().startsWith("FAIL"));
    // The same connection goes on.
    QVERIFY(client.sendFrame("getvar:max-download-size"));
    QVERIFY(client.reply().startsWith("OKAY"));

    QCOMPARE(sim.journal(), QStringList());
    QCOMPARE(QDir(sub).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"journal.txt"}));
    QVERIFY(!QFile::exists(QDir(sim.storeDir()).filePath("../outside.img")));
}

void TestPhoneSim::faultFlags_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("journal");

    QTest::newRow("fail-flash") << QStringList{"--fail-flash", "sdi"} << QStringList{"flash", "sdi"}
                                << QByteArray("FAILED (remote: 'writing 'sdi' failed")
                                << QStringList{"fail sdi"};
    QTest::newRow("drop-during-download")
        << QStringList{"--drop-during-download", "sdi"} << QStringList{"flash", "sdi"}
        << QByteArray("FAILED (") << QStringList{};
    QTest::newRow("fail-reboot") << QStringList{"--fail-reboot"} << QStringList{"reboot"}
                                 << QByteArray("FAILED (remote: 'reboot failed") << QStringList{};
    // Faults of other partitions leave this one alone.
    QTest::newRow("flags for others")
        << QStringList{"--fail-flash", "boot", "--drop-during-download", "modem", "--hang-on", "tz"}
        << QStringList{"flash", "sdi"} << QByteArray("Finished.") << QStringList{"ok"};
}

void TestPhoneSim::faultFlags() {
    QFETCH(QStringList, flags);
    QFETCH(QStringList, command);
    QFETCH(QByteArray, output);
    QFETCH(QStringList, journal);
    PHONESIM_START(sim, flags);
    QTemporaryDir dir;
    const QByteArray image = ImageSetMaker::content(4, 256 * 1024);
    if (command.first() == "flash")
        command << imageFile(dir, "sdi.mbn", image);
    const FastbootCall call = FastbootCall::run(sim.serial(), command);
    QVERIFY2(call.finished, call.output.constData());
    QVERIFY2(call.output.contains(output), call.output.constData());
    if (journal == QStringList{"ok"}) {
        QCOMPARE(call.exitCode, 0);
        QCOMPARE(sim.journal(), QStringList{journalLine("sdi", image)});
        QCOMPARE(sim.stored("sdi"), image);
    } else {
        QCOMPARE(call.exitCode, 1);
        QCOMPARE(sim.journal(), journal);
        QVERIFY(!sim.hasStored("sdi"));
    }
    QVERIFY(stillServes(sim));
}

void TestPhoneSim::hangKeepsConnectionUntilClientGoesAndStopStillWorks() {
    PHONESIM_START(sim, "--hang-on", "boot");
    QTemporaryDir dir;
    const QString path = imageFile(dir, "boot.img", ImageSetMaker::content(11, 4096));
    const FastbootCall hung = FastbootCall::run(sim.serial(), {"flash", "boot", path}, 1500);
    QVERIFY2(!hung.finished, hung.output.constData());
    QVERIFY(!sim.hasStored("boot"));
    // The killed client's connection ends, and the next one is served.
    QVERIFY(stillServes(sim));

    // SIGTERM ends phonesim with status 0 even while a connection hangs.
    RawFastbootClient client(sim.port());
    QVERIFY(client.handshake());
    QVERIFY(client.sendFrame("download:00000004") && client.reply() == "DATA00000004");
    QVERIFY(client.sendFrame("abcd") && client.reply() == "OKAY");
    QVERIFY(client.sendFrame("flash:boot"));
    QVERIFY(client.reply(300).isEmpty());
    QVERIFY(sim.stop());
}

void TestPhoneSim::portLineIsFlushedToAFile() {
    QTemporaryDir dir;
    QProcess process;
    process.setStandardOutputFile(dir.filePath("out.txt"));
    process.start(TestPaths::executable("phonesim"),
                  {"--port", "0", "--store", dir.filePath("store")});
    QVERIFY(process.waitForStarted());
    QByteArray text;
    QElapsedTimer timer;
    timer.start();
    while (!text.contains('\n') && timer.elapsed() < 10000) {
        QTest::qWait(20);
        QFile out(dir.filePath("out.txt"));
        if (out.open(QIODevice::ReadOnly))
            text = out.readAll();
    }
    process.terminate();
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(QRegularExpression("^PORT [1-9][0-9]*\n$").match(QString::fromLatin1(text)).hasMatch(),
             text.constData());
}

void TestPhoneSim::rateSlowsTheDownload() {
    // 2 MB at 10 MB/s cannot arrive in less than 0.2 s; only that lower bound is checked.
    PHONESIM_START(sim, "--rate", "10");
    QTemporaryDir dir;
    const QByteArray image = ImageSetMaker::content(8, 2000000);
    QElapsedTimer timer;
    timer.start();
    const FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "userdata", imageFile(dir, "u.img", image)});
    QVERIFY2(call.succeeded(), call.output.constData());
    QVERIFY2(timer.elapsed() >= 180, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(sim.stored("userdata"), image);
}

void TestPhoneSim::badArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no store") << QStringList{"--port", "0"};
    QTest::newRow("port too large") << QStringList{"--port", "65536"};
    QTest::newRow("negative size") << QStringList{"--max-download-size", "-1"};
    QTest::newRow("size beyond 32 bits") << QStringList{"--max-download-size", "0x100000000"};
    QTest::newRow("zero rate") << QStringList{"--rate", "0"};
    QTest::newRow("path as fault partition") << QStringList{"--fail-flash", "../boot"};
    QTest::newRow("missing value") << QStringList{"--hang-on"};
    QTest::newRow("unknown flag") << QStringList{"--fail-everything"};
    QTest::newRow("variable without a value") << QStringList{"--variable", "product"};
    QTest::newRow("variable answering a line break") << QStringList{"--variable", "a=b\nOKAY"};
    QTest::newRow("partition size that is no number")
        << QStringList{"--partition-size", "boot=lots"};
    QTest::newRow("path as a sized partition") << QStringList{"--partition-size", "../boot=1"};
}

void TestPhoneSim::badArgumentsAreRefused() {
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    if (!args.contains("--port"))
        args << "--store" << dir.filePath("store");
    QProcess process;
    process.start(TestPaths::executable("phonesim"), args);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("phonesim: "));
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestPhoneSim)
#include "test_phonesim.moc"
