/*
 * Drives the phonesim process over TCP and checks what it answers, stores and journals. The tests
 * run the real fastboot client through FastbootCall, then compare its exit code and output with
 * the stored images and the journal. Where the bytes must be exact, or the client would never send
 * them, RawFastbootClient talks to the port directly. The journal is compared in order, so the
 * order of the calls within a test is part of what it checks.
 */
#include "tests/phonesim/RawFastbootClient.h"
#include "tests/support/FastbootCall.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/SuperEmptyImage.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// toHex writes lower-case digits, and the journal is compared with them letter by letter.
QString sha256(const QByteArray& data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// The line expected for a finished write. Size and hash are those of the whole partition as
// stored, not of the bytes sent: 8192 bytes in boot give "flash boot 8192 " and 64 hex digits.
QString journalLine(const QString& partition, const QByteArray& data) {
    return QStringLiteral("flash %1 %2 %3").arg(partition).arg(data.size()).arg(sha256(data));
}

// Writes data to a file in dir and returns its path.
QString imageFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure just like a file that would not open, and both give an
    // empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

// An image with a run of zero blocks in it, so that the client's sparse pieces hold raw, fill
// and don't-care chunks alike.
QByteArray imageWithHole(int row, int blocksBefore, int zeroBlocks, int blocksAfter) {
    // The arguments count blocks of 4096 bytes. The two data parts come from different rows, so a
    // piece stored at the wrong place changes the result.
    return ImageSetMaker::content(row, qint64(blocksBefore) * 4096) +
           QByteArray(zeroBlocks * 4096, '\0') +
           ImageSetMaker::content(row + 1, qint64(blocksAfter) * 4096);
}

// A sparse image of totalBlocks blocks of 4096 bytes whose only data is raw, from block
// firstBlock on; the rest is don't-care, left as the partition holds it.
QByteArray sparseImage(int totalBlocks, int firstBlock, const QByteArray& raw) {
    // Appends the lowest bytes of v, least significant first, as the sparse format wants its
    // fields: 28 in two bytes becomes 1C 00.
    auto le = [](QByteArray& out, quint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i, v >>= 8)
            out.append(char(v & 0xFF));
    };
    // Writes a 12-byte chunk header and the body. The last field counts the header too: two raw
    // blocks give 12 + 8192 = 8204, and a don't-care chunk, which has no body, gives 12.
    auto chunk = [&](QByteArray& out, quint16 type, int blocks, const QByteArray& body) {
        le(out, type, 2);
        le(out, 0, 2);
        le(out, quint32(blocks), 4);
        le(out, quint32(12 + body.size()), 4);
        out += body;
    };
    // raw must be a whole number of blocks, since the division drops a remainder and the chunk
    // would then announce fewer blocks than its body holds.
    const int rawBlocks = int(raw.size() / 4096);
    // Blocks left behind the raw data: a total of 6 with two raw blocks from block 0 leaves 4,
    // with three from block 3 it leaves 0. The data must fit within totalBlocks, or the chunks no
    // longer add up to the header's total.
    const int after = totalBlocks - firstBlock - rawBlocks;
    QByteArray out;
    le(out, 0xED26FF3A, 4);
    le(out, 1, 2); // version 1.0
    le(out, 0, 2);
    le(out, 28, 2); // header and chunk header sizes
    le(out, 12, 2);
    le(out, 4096, 4);
    le(out, quint32(totalBlocks), 4);
    // Must equal the number of chunks appended below: one raw chunk, plus a don't-care chunk on
    // each side that has blocks to skip. Both conditions therefore have to match the ifs that
    // follow.
    le(out, quint32((firstBlock > 0) + 1 + (after > 0)), 4);
    le(out, 0, 4);
    if (firstBlock > 0)
        chunk(out, 0xCAC3, firstBlock, {});
    chunk(out, 0xCAC1, rawBlocks, raw);
    if (after > 0)
        chunk(out, 0xCAC3, after, {});
    return out;
}

// What `fastboot getvar NAME` tells: the value, or FAIL when the phone refused.
QString getvar(const PhoneSim& sim, const QString& name) {
    const FastbootCall call = FastbootCall::run(sim.serial(), {"getvar", name});
    const QString prefix = name + QStringLiteral(": ");
    // The client prints status lines around the value, so the answer is searched line by line and
    // has to stand at the start of its line.
    for (const QString& line : QString::fromLocal8Bit(call.output).split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    // With neither a value nor FAILED the result is a null string, which keeps a client that got
    // no answer apart from a phone that refused.
    return call.output.contains("FAILED") ? QStringLiteral("FAIL") : QString();
}

// phonesim still serves: a fresh connection gets an answer to a getvar.
bool stillServes(const PhoneSim& sim) {
    // Uses no fastboot client, so a false result points at the simulator. The connection closes on
    // return and leaves the port to the next caller.
    RawFastbootClient client(sim.port());
    return client.handshake() && client.sendFrame("getvar:max-download-size") &&
           client.reply().startsWith("OKAY");
}

} // namespace

// Has no data members, so nothing passes from one test to the next. QtTest calls a _data slot
// before the slot of the same name and runs that one once per row.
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
    void abPhoneWritesTheSlotTheClientNames_data();
    void abPhoneWritesTheSlotTheClientNames();
    void abPhoneAnswersForEachSlot();
    void fastbootdLaysOutSuper();
    void rebootKeepsThePhoneAwayForThePause_data();
    void rebootKeepsThePhoneAwayForThePause();
    void phoneThatNeverComesBack_data();
    void phoneThatNeverComesBack();
    void pendingSnapshotUpdateHoldsSuperUntilCancelled();
    void sparseChunksFlashedCallAfterCallAddUp();
};

void TestPhoneSim::flashStoresImageAndJournal() {
    PHONESIM_START(sim);
    QTemporaryDir dir;
    // 99331 bytes are 24 whole blocks and 1027 bytes more, so a store that padded to blocks would
    // differ in length.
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
    // The journal keeps both writes of modem in order, although the store holds only the second.
    QCOMPARE(sim.journal(), QStringList({journalLine("modem", modem), journalLine("boot", boot),
                                         journalLine("modem", boot), "reboot"}));
    // Hidden files are listed as well, so a temporary file left behind in the store would fail the
    // comparison.
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"boot.img", "journal.txt", "modem.img"}));
    QVERIFY(sim.stop());
}

void TestPhoneSim::discardTakesButKeepsNothing() {
    // For benchmarks: every byte is taken and answered, none is stored or hashed; the faults
    // still play.
    PHONESIM_START(sim, "--discard", "--fail-flash", "sdi");
    QTemporaryDir dir;
    // 3 MiB and 5 bytes are the 3145733 of the journal line below, where "-" takes the place of
    // the hash.
    const QByteArray modem = ImageSetMaker::content(0, 3 * 1024 * 1024 + 5);
    FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "modem", imageFile(dir, "m.bin", modem)});
    QVERIFY2(call.succeeded(), call.output.constData());
    call = FastbootCall::run(sim.serial(), {"flash", "sdi", imageFile(dir, "s.mbn", modem)});
    QCOMPARE(call.exitCode, 1);
    QCOMPARE(sim.journal(), QStringList({"flash modem 3145733 -", "fail sdi"}));
    // Neither the accepted image nor the refused one may leave a file, not even a hidden one.
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"journal.txt"}));
    QVERIFY(stillServes(sim));
}

void TestPhoneSim::sparseImageIsStoredWhole() {
    // 1 MiB per download: the 3.5 MiB image travels as several sparse pieces.
    PHONESIM_START(sim, "--max-download-size", "1048576");
    QTemporaryDir dir;
    // 400 + 200 + 296 blocks make 896, or 3670016 bytes, with a hole of 800 KiB in the middle.
    const QByteArray big = imageWithHole(12, 400, 200, 296);
    FastbootCall call =
        FastbootCall::run(sim.serial(), {"flash", "system", imageFile(dir, "s1.img", big)});
    QVERIFY2(call.succeeded(), call.output.constData());
    // Shows that the client really split the image. Sent in one download, it would be stored just
    // as well and the joining of pieces would go untested.
    QVERIFY2(call.output.contains("Sending sparse 'system' 1/"), call.output.constData());
    QCOMPARE(sim.stored("system"), big);
    QStringList journal = sim.journal();
    // More than one line is needed for the loop below to say anything about the pieces before the
    // last.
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
    // Tells whether a valid FB01 exchange comes first. With it the bytes are read as frames,
    // without it they are the handshake.
    QTest::addColumn<bool>("handshake");
    QTest::addColumn<QByteArray>("bytes");

    // Builds a length header alone, because these rows need lengths that do not match what
    // follows; sendFrame always writes the true one.
    auto frameHeader = [](quint64 length) {
        QByteArray h(8, '\0');
        for (int i = 7; i >= 0; --i, length >>= 8)
            h[i] = char(length & 0xFF);
        return h;
    };
    QTest::newRow("bad handshake") << false << QByteArray("GET / HTTP/1.0\r\n\r\n");
    QTest::newRow("handshake version 00") << false << QByteArray("FB00");
    // Eight 0xFF bytes and no payload: the connection must close on the length alone, without
    // waiting for the rest.
    QTest::newRow("absurd command length") << true << frameHeader(~0ull);
    // The 1 MiB of payload really follows, so the refusal is for the length and not for missing
    // bytes.
    QTest::newRow("command longer than any")
        << true << frameHeader(1 << 20) + QByteArray(1 << 20, 'x');
    QTest::newRow("empty command frame") << true << frameHeader(0);
    // The command is 17 characters long and announces 0x10, or 16 bytes. The data frame after it
    // claims 1 GiB, so its header must be checked against the announced size.
    QTest::newRow("data frame beyond the download")
        << true << frameHeader(17) + "download:00000010" + frameHeader(1 << 30);
}

void TestPhoneSim::malformedInputIsRefused() {
    QFETCH(bool, handshake);
    QFETCH(QByteArray, bytes);
    PHONESIM_START(sim);
    {
        // The inner block closes this client before stillServes opens its own connection.
        RawFastbootClient client(sim.port());
        QVERIFY(client.isConnected());
        if (handshake)
            QVERIFY(client.handshake());
        client.sendRaw(bytes); // may fail part-way once phonesim has closed
        // Reads past what was answered before the close, such as the DATA reply to the row that
        // starts a valid download.
        QVERIFY(client.closedByPeer());
    }
    QVERIFY(stillServes(sim));
    QVERIFY(sim.isRunning());
    // A download cut short by the refusal must not leave its partial file in the store.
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
    // Written to the journal as it stands, this name would add a second line that reads like a
    // real reboot.
    QTest::newRow("newline") << QByteArray("boot\nreboot");
}

void TestPhoneSim::badPartitionNameNeverReachesAPath() {
    QFETCH(QByteArray, partition);
    PHONESIM_START(sim);
    // The folder exists so that "sub/boot" has a place to land. Without it a wrongly accepted name
    // could fail on the missing folder and look like a refusal.
    const QString sub = sim.storeDir() + "/sub";
    QVERIFY(QDir().mkpath(sub));
    RawFastbootClient client(sim.port());
    QVERIFY(client.handshake());
    // The data goes first, so that the FAIL below answers the partition name and not a flash
    // without a download. The size is given in eight hex digits, and DATA repeats it.
    QVERIFY(client.sendFrame("download:00000004"));
    QCOMPARE(client.reply(), QByteArray("DATA00000004"));
    QVERIFY(client.sendFrame("abcd"));
    QCOMPARE(client.reply(), QByteArray("OKAY"));
    QVERIFY(client.sendFrame("flash:" + partition));
    QVERIFY(client.reply().startsWith("FAIL"));
    // The same connection goes on.
    QVERIFY(client.sendFrame("getvar:max-download-size"));
    QVERIFY(client.reply().startsWith("OKAY"));

    // A refused name leaves no line at all, unlike a failed write to a valid partition, which is
    // journalled as "fail".
    QCOMPARE(sim.journal(), QStringList());
    QCOMPARE(QDir(sub).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
    QCOMPARE(QDir(sim.storeDir()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"journal.txt"}));
    // This is where the row "climbs out" would end up: beside the store, with .img appended to the
    // name.
    QVERIFY(!QFile::exists(QDir(sim.storeDir()).filePath("../outside.img")));
}

// The output column is matched as a part of the client's text, so a row can stop before the
// wording that the client adds behind it.
void TestPhoneSim::faultFlags_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("journal");

    QTest::newRow("fail-flash") << QStringList{"--fail-flash", "sdi"} << QStringList{"flash", "sdi"}
                                << QByteArray("FAILED (remote: 'writing 'sdi' failed")
                                << QStringList{"fail sdi"};
    // The connection breaks before any flash command is sent, so the journal stays empty instead
    // of getting a "fail" line.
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
    // Only the flash rows take a file. The reboot row runs as it stands.
    if (command.first() == "flash")
        command << imageFile(dir, "sdi.mbn", image);
    const FastbootCall call = FastbootCall::run(sim.serial(), command);
    QVERIFY2(call.finished, call.output.constData());
    QVERIFY2(call.output.contains(output), call.output.constData());
    // "ok" is a mark and not a journal line: the expected line contains the image's hash, which is
    // known only here, after the image has been made.
    if (journal == QStringList{"ok"}) {
        QCOMPARE(call.exitCode, 0);
        QCOMPARE(sim.journal(), QStringList{journalLine("sdi", image)});
        QCOMPARE(sim.stored("sdi"), image);
    } else {
        QCOMPARE(call.exitCode, 1);
        QCOMPARE(sim.journal(), journal);
        // Holds for the reboot row as well, which writes nothing.
        QVERIFY(!sim.hasStored("sdi"));
    }
    QVERIFY(stillServes(sim));
}

void TestPhoneSim::hangKeepsConnectionUntilClientGoesAndStopStillWorks() {
    PHONESIM_START(sim, "--hang-on", "boot");
    QTemporaryDir dir;
    const QString path = imageFile(dir, "boot.img", ImageSetMaker::content(11, 4096));
    // The limit needs no scaling for slow machines: with more delay the client is even less likely
    // to finish within 1500 ms, and unfinished is what is expected.
    const FastbootCall hung = FastbootCall::run(sim.serial(), {"flash", "boot", path}, 1500);
    QVERIFY2(!hung.finished, hung.output.constData());
    QVERIFY(!sim.hasStored("boot"));
    // The killed client's connection ends, and the next one is served.
    QVERIFY(stillServes(sim));

    // SIGTERM ends phonesim with status 0 even while a connection hangs.
    RawFastbootClient client(sim.port());
    QVERIFY(client.handshake());
    // Download and data are still answered, so the hang below belongs to the flash command alone.
    QVERIFY(client.sendFrame("download:00000004") && client.reply() == "DATA00000004");
    QVERIFY(client.sendFrame("abcd") && client.reply() == "OKAY");
    QVERIFY(client.sendFrame("flash:boot"));
    // Silence for 300 ms is the sign that the flash hangs. The connection stays open behind it, so
    // the stop that follows meets a busy simulator.
    QVERIFY(client.reply(300).isEmpty());
    QVERIFY(sim.stop());
}

// Output to a file is normally held in a buffer until it fills or the process ends. A caller that
// reads the port from such a file would wait forever without a flush, so the line must appear
// while the process still runs.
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
    while (!text.contains('\n') && timer.elapsed() < TimeoutScale::ms(10000)) {
        QTest::qWait(20);
        // Opened anew on each turn and read from the start, so text always holds all that was
        // written so far.
        QFile out(dir.filePath("out.txt"));
        if (out.open(QIODevice::ReadOnly))
            text = out.readAll();
    }
    process.terminate();
    QVERIFY(process.waitForFinished());
    // terminate sends SIGTERM, and a status of 0 means that the process handled it and ended in
    // order.
    QCOMPARE(process.exitCode(), 0);
    // Port 0 asks the system for any free port, so the line must tell the number really given,
    // which cannot begin with 0. The pattern covers the whole text, so nothing else may be
    // printed.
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
    // The 20 ms below the calculated 200 leave room for coarse timing. The client's own start and
    // the flash also count in the elapsed time, which is why no upper bound would hold.
    QVERIFY2(timer.elapsed() >= 180, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(sim.stored("userdata"), image);
}

void TestPhoneSim::badArgumentsAreRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no store") << QStringList{"--port", "0"};
    QTest::newRow("port too large") << QStringList{"--port", "65536"};
    QTest::newRow("negative size") << QStringList{"--max-download-size", "-1"};
    // One more than the largest 32-bit number, 0xFFFFFFFF. A DATA reply has eight hex digits for
    // the size and could not express it.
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
    QTest::newRow("a third slot") << QStringList{"--slots", "c"};
    // Slots are named by their bare letter. The underscore belongs to the partition name, as in
    // boot_a.
    QTest::newRow("slot with its underscore") << QStringList{"--slots", "_a"};
    QTest::newRow("unbootable slot on a phone without slots") << QStringList{"--unbootable", "b"};
    QTest::newRow("super inside super") << QStringList{"--logical", "system,super"};
    QTest::newRow("empty name in a list") << QStringList{"--logical", "system,,vendor"};
    QTest::newRow("path in a list") << QStringList{"--unslotted", "persist,../x"};
    QTest::newRow("super size that is no number") << QStringList{"--super-size", "big"};
    QTest::newRow("negative pause") << QStringList{"--reboot-pause", "-1"};
    QTest::newRow("pause that is no number") << QStringList{"--reboot-pause", "1s"};
    QTest::newRow("snapshot state answering a line break")
        << QStringList{"--snapshot-status", "merging\nOKAY"};
}

void TestPhoneSim::badArgumentsAreRefused() {
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // Rows that name no port get a valid store, so a missing store cannot be the reason for their
    // refusal.
    if (!args.contains("--port"))
        args << "--store" << dir.filePath("store");
    QProcess process;
    process.start(TestPaths::executable("phonesim"), args);
    // A simulator that accepted the arguments would go on serving, so it would run into this limit
    // instead of ending.
    QVERIFY(process.waitForFinished(TimeoutScale::ms(5000)));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().startsWith("phonesim: "));
    // No PORT line may appear, since a caller takes it as the sign that the simulator is
    // listening.
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void TestPhoneSim::abPhoneWritesTheSlotTheClientNames_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QList<QStringList>>("calls"); // IMG stands for the image's path
    QTest::addColumn<QStringList>("journal");      // "flash P": P written with the image
    QTest::addColumn<QStringList>("stored");

    const QStringList flashBoot{"flash", "boot", "IMG"};
    // The client asks for the current slot and appends it itself, so plain boot reaches the phone
    // as boot_a.
    QTest::newRow("current slot a") << QStringList{"--slots", "a"} << QList<QStringList>{flashBoot}
                                    << QStringList{"flash boot_a"} << QStringList{"boot_a"};
    QTest::newRow("current slot b") << QStringList{"--slots", "b"} << QList<QStringList>{flashBoot}
                                    << QStringList{"flash boot_b"} << QStringList{"boot_b"};
    // The client turns "other" into the slot that is not current, here b. The next row passes the
    // same option in its one-word form with the slots reversed.
    QTest::newRow("--slot other") << QStringList{"--slots", "a"}
                                  << QList<QStringList>{{"--slot", "other", "flash", "boot", "IMG"}}
                                  << QStringList{"flash boot_b"} << QStringList{"boot_b"};
    QTest::newRow("--slot=other") << QStringList{"--slots", "b"}
                                  << QList<QStringList>{{"--slot=other", "flash", "boot", "IMG"}}
                                  << QStringList{"flash boot_a"} << QStringList{"boot_a"};
    QTest::newRow("a slot named outright")
        << QStringList{"--slots", "a"} << QList<QStringList>{{"flash", "boot_b", "IMG"}}
        << QStringList{"flash boot_b"} << QStringList{"boot_b"};
    // The journal column follows the calls, while the stored column is sorted by name, as the
    // directory listing is. That is why persist comes first only in the second.
    QTest::newRow("partitions without slots")
        << QStringList{"--slots", "a", "--unslotted", "persist,frp"}
        << QList<QStringList>{{"flash", "userdata", "IMG"}, {"flash", "persist", "IMG"}}
        << QStringList{"flash userdata", "flash persist"} << QStringList{"persist", "userdata"};
    // The same plain boot now goes to boot_b, because the client asks for the current slot anew on
    // each call.
    QTest::newRow("set_active, then the new slot written")
        << QStringList{"--slots", "a", "--unbootable", "b"}
        << QList<QStringList>{{"set_active", "b"}, flashBoot}
        << QStringList{"set_active b", "flash boot_b"} << QStringList{"boot_b"};
    // The erase removes the image just written, so nothing is stored at the end. metadata has no
    // slots and keeps its plain name.
    QTest::newRow("erase in the current slot and without one")
        << QStringList{"--slots", "a"}
        << QList<QStringList>{flashBoot, {"erase", "boot"}, {"erase", "metadata"}}
        << QStringList{"flash boot_a", "erase boot_a", "erase metadata"} << QStringList{};
    QTest::newRow("erase on a phone without slots")
        << QStringList{} << QList<QStringList>{flashBoot, {"flash", "tz", "IMG"}, {"erase", "boot"}}
        << QStringList{"flash boot", "flash tz", "erase boot"} << QStringList{"tz"};
    // The 29.0.6 client appends current-slot as told: a phone answering _a gets boot__a, which
    // it does not have.
    QTest::newRow("current-slot told with its underscore")
        << QStringList{"--slots", "a", "--variable", "current-slot=_a"}
        << QList<QStringList>{flashBoot} << QStringList{"fail boot__a"} << QStringList{};
}

void TestPhoneSim::abPhoneWritesTheSlotTheClientNames() {
    QFETCH(QStringList, flags);
    QFETCH(QList<QStringList>, calls);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, stored);
    PHONESIM_START(sim, flags);
    QTemporaryDir dir;
    const QByteArray image = ImageSetMaker::content(11, 12288);
    const QString path = imageFile(dir, "image.img", image);
    // Every call succeeds but a refused last one.
    const bool refused = journal.last().startsWith("fail ");
    for (int i = 0; i < calls.size(); ++i) {
        // The pattern matches an argument that is IMG as a whole, so a longer argument containing
        // these letters stays as it is.
        const QStringList args = calls[i].replaceInStrings(QRegularExpression("^IMG$"), path);
        const FastbootCall run = FastbootCall::run(sim.serial(), args);
        QVERIFY2(run.finished, run.output.constData());
        QVERIFY2(run.exitCode == (refused && i == calls.size() - 1 ? 1 : 0),
                 run.output.constData());
    }
    for (QString& line : journal) {
        // Skips the six characters of "flash " to get the partition, then builds the full line
        // with size and hash. Lines for erase, set_active and failures are compared as the table
        // has them.
        if (line.startsWith("flash "))
            line = journalLine(line.mid(6), image);
    }
    QCOMPARE(sim.journal(), journal);
    QStringList files;
    for (const QString& file : QDir(sim.storeDir()).entryList({"*.img"}, QDir::Files, QDir::Name))
        files << file.chopped(4);
    // Shows files that should not be there as well as missing ones. The stored column has to be in
    // name order for this to match.
    QCOMPARE(files, stored);
    for (const QString& partition : stored)
        QCOMPARE(sim.stored(partition), image);
}

void TestPhoneSim::abPhoneAnswersForEachSlot() {
    // boot=0x186a0 is 100000 bytes for each slot, and boot_b=4096 replaces it for slot b, which
    // the answers show as 0x186a0 and 0x1000 in 16 digits. Sizes can be given in hex or decimal.
    PHONESIM_START(sim, "--slots", "a", "--unbootable", "b", "--partition-size", "boot=0x186a0",
                   "--partition-size", "boot_b=4096", "--partition-size", "userdata=65536");
    const QList<QPair<QString, QString>> answers = {
        {"current-slot", "a"},
        {"slot-count", "2"},
        {"has-slot:boot", "yes"},
        {"has-slot:boot_a", "no"},
        {"has-slot:userdata", "no"},
        {"has-slot:super", "no"},
        // A size given for a partition with slots is each slot's; one given for a slot wins.
        {"partition-size:boot_a", "0x00000000000186a0"},
        {"partition-size:boot_b", "0x0000000000001000"},
        {"partition-size:boot", "FAIL"},
        {"partition-size:userdata", "0x0000000000010000"},
        {"slot-unbootable:a", "no"},
        {"slot-unbootable:b", "yes"},
        {"is-userspace", "no"},
    };
    for (const auto& answer : answers)
        QVERIFY2(getvar(sim, answer.first) == answer.second, qPrintable(answer.first));

    // The full listing has to agree with the single answers, as both describe the same phone.
    const FastbootCall all = FastbootCall::run(sim.serial(), {"getvar", "all"});
    QVERIFY2(all.succeeded(), all.output.constData());
    for (const char* line : {"has-slot:boot: yes", "partition-size:boot_a: 0x00000000000186a0",
                             "partition-size:boot_b: 0x0000000000001000", "current-slot: a"})
        QVERIFY2(all.output.contains(line), all.output.constData());
    // The closing colon matters: it tells the plain boot, which has no size on a phone with slots,
    // from boot_a and boot_b, which are listed.
    QVERIFY2(!all.output.contains("partition-size:boot:"), all.output.constData());

    // set_active moves the current slot and clears its mark; a slot the phone lacks is refused.
    QVERIFY(FastbootCall::run(sim.serial(), {"set_active", "b"}).succeeded());
    QCOMPARE(getvar(sim, "current-slot"), QStringLiteral("b"));
    QCOMPARE(getvar(sim, "slot-unbootable:b"), QStringLiteral("no"));
    // Sent without the fastboot client, so that the refusal comes from the phone and not from a
    // check the client might make first.
    RawFastbootClient client(sim.port());
    QVERIFY(client.handshake() && client.sendFrame("set_active:c"));
    QVERIFY(client.reply().startsWith("FAIL"));
    // A refused set_active is journalled as well, with "fail" in front.
    QCOMPARE(sim.journal(), QStringList({"set_active b", "fail set_active c"}));
}

void TestPhoneSim::fastbootdLaysOutSuper() {
    PHONESIM_START(sim, "--slots", "a", "--logical", "system,vendor", "--super-size", "1048576");
    QTemporaryDir dir;
    const QByteArray system = ImageSetMaker::content(12, 8192);
    // 5000 bytes are no multiple of a block, which the size check on vendor_b below relies on.
    const QByteArray vendor = ImageSetMaker::content(13, 5000);
    const QString systemPath = imageFile(dir, "system.img", system);
    const QString vendorPath = imageFile(dir, "vendor.img", vendor);
    // As large as super itself, so it can fit only while nothing else is laid out there.
    const QString tooLarge = imageFile(dir, "big.img", ImageSetMaker::content(1, 1048576));
    const QString superEmpty = dir.filePath("super_empty.img");
    // Names both slots of both partitions, so that after wipe-super each of them still exists with
    // a size of 0.
    QVERIFY(SuperEmptyImage::write(superEmpty, 1048576,
                                   {"system_a", "system_b", "vendor_a", "vendor_b"}));
    auto fastboot = [&](const QStringList& args) { return FastbootCall::run(sim.serial(), args); };

    // The bootloader does not see inside super.
    FastbootCall call = fastboot({"flash", "system", systemPath});
    // The refusal shows up in the journal as "fail system_a": the client had already added the
    // slot.
    QCOMPARE(call.exitCode, 1);
    QCOMPARE(getvar(sim, "partition-size:super"), QStringLiteral("0x0000000000100000"));
    QCOMPARE(getvar(sim, "partition-size:system_a"), QStringLiteral("FAIL"));

    // Logical partitions can be written only in this mode, so the same flash that failed above
    // succeeds after it.
    QVERIFY2(fastboot({"reboot", "fastboot"}).succeeded(), "reboot fastboot");
    QCOMPARE(getvar(sim, "is-userspace"), QStringLiteral("yes"));
    QCOMPARE(getvar(sim, "is-logical:system_a"), QStringLiteral("yes"));
    QCOMPARE(getvar(sim, "is-logical:boot_a"), QStringLiteral("no"));
    // The client resizes a logical partition to the image before it writes it.
    call = fastboot({"flash", "system", systemPath});
    QVERIFY2(call.succeeded(), call.output.constData());
    // The current slot is a, so the image goes to vendor_b and leaves vendor_a empty for the
    // attempt below.
    call = fastboot({"--slot", "other", "flash", "vendor", vendorPath});
    QVERIFY2(call.succeeded(), call.output.constData());
    // 5000 bytes take two blocks of 4096, so the size told is 8192, or 0x2000. The journal's
    // resize line keeps the 5000 that the client asked for.
    QCOMPARE(getvar(sim, "partition-size:vendor_b"), QStringLiteral("0x0000000000002000"));
    // super's room is taken by the two: a third image of super's whole size finds none.
    call = fastboot({"flash", "vendor", tooLarge});
    // At most 1048576 - 2 * 8192 = 1032192 bytes are left, fewer than the image needs. The resize
    // fails before any data is written, so the other two images stay as they were.
    QCOMPARE(call.exitCode, 1);
    QVERIFY2(call.output.contains("Not enough space to resize partition"), call.output.constData());
    QVERIFY(!sim.hasStored("vendor_a"));
    QCOMPARE(sim.stored("system_a"), system);
    QCOMPARE(sim.stored("vendor_b"), vendor);

    // wipe-super lays super out anew from super_empty.img: its partitions stay, empty.
    call = fastboot({"wipe-super", superEmpty});
    QVERIFY2(call.succeeded(), call.output.constData());
    QCOMPARE(getvar(sim, "partition-size:system_a"), QStringLiteral("0x0000000000000000"));
    QVERIFY(!sim.hasStored("system_a"));
    QVERIFY(!sim.hasStored("vendor_b"));
    // super is stored at its full size, although the file given to wipe-super only describes its
    // layout.
    QCOMPARE(sim.stored("super").size(), 1048576);

    QVERIFY(fastboot({"reboot", "bootloader"}).succeeded());
    QCOMPARE(getvar(sim, "is-userspace"), QStringLiteral("no"));

    QStringList journal = sim.journal();
    // Stops the test before journal[7] is read from a list too short to have it.
    QVERIFY(journal.size() > 7);
    QVERIFY2(journal[7].startsWith("flash super 1048576 "), qPrintable(journal[7]));
    // The test does not work out the hash of the new super, so the line is checked by its start
    // above and then cut to a fixed text for the comparison of the whole list.
    journal[7] = "flash super";
    QCOMPARE(journal,
             QStringList({"fail system_a", "reboot-fastboot",
                          "resize-logical-partition system_a 8192", journalLine("system_a", system),
                          "resize-logical-partition vendor_b 5000", journalLine("vendor_b", vendor),
                          "fail resize-logical-partition vendor_a 1048576", "flash super",
                          "reboot-bootloader"}));
}

void TestPhoneSim::rebootKeepsThePhoneAwayForThePause_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("userspace"); // is-userspace once back
    QTest::newRow("bootloader") << "bootloader"
                                << "no";
    QTest::newRow("fastboot") << "fastboot"
                              << "yes";
}

void TestPhoneSim::rebootKeepsThePhoneAwayForThePause() {
    QFETCH(QString, target);
    QFETCH(QString, userspace);
    // The same pause as the flag's 1 second below; the two have to change together.
    const int pauseMs = 1000;
    PHONESIM_START(sim, "--reboot-pause", "1");
    QElapsedTimer timer;
    timer.start();
    const FastbootCall reboot = FastbootCall::run(sim.serial(), {"reboot", target});
    QVERIFY2(reboot.succeeded(), reboot.output.constData());
    if (target == "bootloader") {
        // The client is done at once; the phone is away, its port refusing connections. Only
        // checked while surely within the pause: a busy machine may have let it pass.
        const RawFastbootClient client(sim.port());
        // Read after the attempt to connect: less than 500 ms now means that the attempt itself
        // fell within the pause.
        if (timer.elapsed() < pauseMs / 2)
            QVERIFY(!client.isConnected());
    }
    // On the same address, in the mode it restarted into. reboot fastboot waited for it itself.
    QCOMPARE(getvar(sim, "is-userspace"), userspace);
    // The timer started before the reboot, so a full pause must show in it. The 50 ms allow for
    // coarse timing.
    QVERIFY2(timer.elapsed() >= pauseMs - 50, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(sim.journal().first(), "reboot-" + target);
}

void TestPhoneSim::phoneThatNeverComesBack_data() {
    QTest::addColumn<QStringList>("reboot");
    QTest::newRow("reboot fastboot") << QStringList{"reboot", "fastboot"};
    QTest::newRow("reboot bootloader") << QStringList{"reboot", "bootloader"};
    QTest::newRow("reboot") << QStringList{"reboot"};
}

void TestPhoneSim::phoneThatNeverComesBack() {
    QFETCH(QStringList, reboot);
    PHONESIM_START(sim, "--no-return");
    // Each client that waits for the phone uses up this whole limit, so it is kept short.
    const int waitMs = TimeoutScale::ms(1000);
    const FastbootCall call = FastbootCall::run(sim.serial(), reboot, waitMs);
    // reboot fastboot waits for the phone itself, the other reboots leave it to the next call:
    // the client waits for a phone that never answers until it is killed.
    if (reboot.contains("fastboot")) {
        QVERIFY2(!call.finished, call.output.constData());
    } else {
        QVERIFY2(call.succeeded(), call.output.constData());
        const FastbootCall next = FastbootCall::run(sim.serial(), {"getvar", "product"}, waitMs);
        // The client was killed at the limit, and its own waiting message shows that it was
        // looking for the phone, not stuck in a command.
        QVERIFY2(!next.finished, next.output.constData());
        QVERIFY2(next.output.contains("< waiting for"), next.output.constData());
    }
    // The process still runs, but nothing listens on its port any more.
    QVERIFY(!RawFastbootClient(sim.port()).isConnected());
    QVERIFY(sim.stop()); // SIGTERM still ends it
}

void TestPhoneSim::pendingSnapshotUpdateHoldsSuperUntilCancelled() {
    PHONESIM_START(sim, "--slots", "a", "--logical", "system", "--snapshot-status", "merging");
    QTemporaryDir dir;
    const QString superEmpty = dir.filePath("super_empty.img");
    // 2 << 20 is 2097152, the size that the last journal line has to show for super.
    QVERIFY(SuperEmptyImage::write(superEmpty, 2 << 20, {"system_a", "system_b"}));
    QCOMPARE(getvar(sim, "snapshot-update-status"), QStringLiteral("merging"));
    FastbootCall call = FastbootCall::run(sim.serial(), {"wipe-super", superEmpty});
    // The refusal is journalled as "fail super", and only the cancel below lets the same command
    // through.
    QCOMPARE(call.exitCode, 1);
    QVERIFY2(call.output.contains("snapshot update is merging"), call.output.constData());
    call = FastbootCall::run(sim.serial(), {"snapshot-update", "cancel"});
    QVERIFY2(call.succeeded(), call.output.constData());
    QCOMPARE(getvar(sim, "snapshot-update-status"), QStringLiteral("none"));
    call = FastbootCall::run(sim.serial(), {"wipe-super", superEmpty});
    QVERIFY2(call.succeeded(), call.output.constData());
    const QStringList journal = sim.journal();
    QCOMPARE(journal.mid(0, 2), QStringList({"fail super", "snapshot-update cancel"}));
    // The size is tested first, so journal[2] is read only when it exists. The hash is left out,
    // since the test does not work it out.
    QVERIFY2(journal.size() == 3 && journal[2].startsWith("flash super 2097152 "),
             qPrintable(journal.join('|')));

    // A phone that tells no snapshot state knows no snapshot-update command.
    PHONESIM_START(plain);
    QCOMPARE(getvar(plain, "snapshot-update-status"), QStringLiteral("FAIL"));
    QCOMPARE(FastbootCall::run(plain.serial(), {"snapshot-update", "cancel"}).exitCode, 1);
}

void TestPhoneSim::sparseChunksFlashedCallAfterCallAddUp() {
    // A vendor's super arrives as sparse chunks in separate files, one call each: each writes its
    // blocks and leaves the others as the earlier calls wrote them.
    PHONESIM_START(sim);
    QTemporaryDir dir;
    const QByteArray first = ImageSetMaker::content(5, 2 * 4096);
    const QByteArray second = ImageSetMaker::content(6, 3 * 4096);
    // The first file writes blocks 0 and 1, the second blocks 3 to 5. Both declare the full six
    // blocks and mark the rest as don't-care.
    const QString chunk0 = imageFile(dir, "super.img_sparsechunk.0", sparseImage(6, 0, first));
    const QString chunk1 = imageFile(dir, "super.img_sparsechunk.1", sparseImage(6, 3, second));
    for (const QString& chunk : {chunk0, chunk1}) {
        const FastbootCall call = FastbootCall::run(sim.serial(), {"flash", "super", chunk});
        QVERIFY2(call.succeeded(), call.output.constData());
    }
    // Block 2 is in neither file and reads as zeros, which makes 6 blocks or 24576 bytes in all.
    // Had the second call started afresh, the first two blocks would be lost.
    const QByteArray whole = first + QByteArray(4096, '\0') + second;
    QCOMPARE(sim.stored("super"), whole);
    // The last line carries the hash of both calls' data together, not of the second file alone.
    QCOMPARE(sim.journal().last(), journalLine("super", whole));
}

QTEST_GUILESS_MAIN(TestPhoneSim)
#include "test_phonesim.moc"
