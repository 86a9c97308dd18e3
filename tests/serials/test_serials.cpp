// korvane-cli --serial: several phones at once, each pinned, each with its own lines, verdict
// and rescue reboot, through the real fastboot client into phonesims.
#include "engine/run/ImageEntry.h"
#include "engine/station/CPhoneLocks.h"
#include "tests/support/FakeClient.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RealRun.h"
#include "tests/support/TerminalRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray PROMPT("Press \"OK\" button if Phone in BootLoader");
const QByteArray BUSY("korvane-cli: The phone is busy with another run\n");

QStringList SerialArgs(const QStringList& serials) {
    QStringList args;
    for (const QString& serial : serials)
        args << QStringLiteral("--serial") << serial;
    return args;
}

ProgramRun RunCli(const QStringList& args, const QString& program = QString()) {
    return runProgram(
        program.isEmpty() ? TestPaths::executable(QStringLiteral("korvane-cli")) : program, args);
}

// Several phonesims, one per list of extra arguments.
struct Phones {
    std::vector<std::unique_ptr<PhoneSim>> sims;
    explicit Phones(const QList<QStringList>& args) {
        for (const QStringList& a : args)
            sims.push_back(std::make_unique<PhoneSim>(a));
    }
    bool running() const {
        for (const auto& sim : sims)
            if (!sim->isRunning())
                return false;
        return true;
    }
    QStringList serials() const {
        QStringList list;
        for (const auto& sim : sims)
            list << sim->serial();
        return list;
    }
};

// Phones at USB places with no phonesim behind them, which confirm every call; with
// sdiHangs, a write of sdi waits on.
void ConfirmsAll(FakeClient& client, bool sdiHangs = false) {
    QList<FakeClient::Route> routes;
    if (sdiHangs)
        routes.append({FakeClient::ANY, "flash sdi", FakeClient::To::Hang});
    routes.append({FakeClient::ANY, "", FakeClient::To::Okay});
    client.setRoutes(routes);
}

// The calls that begin with these words.
QStringList CallsOf(const FakeClient& client, const QString& words) {
    QStringList found;
    for (const QString& call : client.calls())
        if (call == words || call.startsWith(words + QLatin1Char(' ')))
            found << call;
    return found;
}

} // namespace

class TestSerials : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void eightPhonesTwoFailing();
    void refusedLines_data();
    void refusedLines();
    void serialReachesToolWhole();
    void busyPhoneRefused_data();
    void busyPhoneRefused();
    void interruptEndsEveryTool_data();
    void interruptEndsEveryTool();
    void statusLineSumsUpPhones();
    void phonesAtTheirPlaces();
    void usbPhoneByEitherName_data();
    void usbPhoneByEitherName();
    void serialListedLate();

  private:
    // Every run started here writes its record beside Config.ini in the current directory: the
    // test's own folder, so that nothing gathers in the build tree from one run to the next.
    WorkFolder m_work;
    QString m_images;
};

void TestSerials::initTestCase() {
    QVERIFY2(m_work.isValid(), qPrintable(m_work.errorString()));
    m_images = m_work.makeImages();
    QVERIFY(!m_images.isEmpty());
}

void TestSerials::eightPhonesTwoFailing() {
    // Phone 2 refuses boot, phone 5 drops the connection during system; a ninth phone is the
    // default one (ANDROID_SERIAL) and must stay untouched.
    QList<QStringList> args(8);
    args[2] = QStringList{QStringLiteral("--fail-flash"), QStringLiteral("boot")};
    args[5] = QStringList{QStringLiteral("--drop-during-download"), QStringLiteral("system")};
    Phones phones(args);
    PhoneSim decoy;
    QVERIFY(phones.running() && decoy.isRunning());
    decoy.exportSerial();
    // Not in port order, so that the verdicts' order is the order given.
    QStringList serials = phones.serials();
    std::swap(serials[0], serials[7]);
    std::swap(serials[2], serials[7]); // phone 2 (refuses boot) is named last
    const ProgramRun run = RunCli(QStringList{QStringLiteral("--yes")} + SerialArgs(serials) +
                                  QStringList{QStringLiteral("--"), m_images});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray());

    QList<QByteArray> lines = run.out.split('\n');
    QVERIFY(run.out.endsWith('\n'));
    lines.removeLast();
    QCOMPARE(lines.first(), PROMPT);
    QCOMPARE(lines.count(PROMPT), 1);
    QList<QByteArray> verdicts;
    for (const QString& serial : serials) {
        const bool fails = serial == phones.sims[2]->serial() || serial == phones.sims[5]->serial();
        verdicts << serial.toLatin1() + (fails ? ": FAIL" : ": PASS");
    }
    QCOMPARE(lines.mid(lines.size() - 8), verdicts);
    // Every other line belongs to one phone, whole: each tool text's lines too.
    for (const QByteArray& line : lines.mid(1)) {
        bool owned = false;
        for (const QString& serial : serials)
            owned = owned || line.startsWith(serial.toLatin1() + ": ");
        QVERIFY2(owned, line.constData());
        QVERIFY2(line.count("tcp:127.0.0.1:") == 1, line.constData());
    }
    const QByteArray sixth = phones.sims[5]->serial().toLatin1();
    QVERIFY(run.out.contains(sixth + ": Write system file...\n"));
    QVERIFY(run.out.contains(sixth + ": Finished. Total time:"));

    for (int i = 0; i < 8; ++i) {
        const PhoneSim& sim = *phones.sims[size_t(i)];
        const QStringList journal = sim.journal();
        if (i == 2) {
            QCOMPARE(Flashed(journal), PartitionsBefore(11));
            QCOMPARE(journal.mid(journal.size() - 2),
                     (QStringList{QStringLiteral("fail boot"), QStringLiteral("reboot")}));
        } else if (i == 5) {
            QCOMPARE(Flashed(journal), PartitionsBefore(12));
            QCOMPARE(journal.last(), QStringLiteral("reboot"));
        } else {
            QCOMPARE(Flashed(journal), PartitionsBefore(IMAGE_COUNT));
            QVERIFY2(!journal.contains(QStringLiteral("reboot")), qPrintable(sim.serial()));
            for (int row = 0; row < IMAGE_COUNT; ++row)
                QCOMPARE(sim.stored(QLatin1String(g_imageTable[row].pszPartition)),
                         ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
        }
        QCOMPARE(journal.count(QStringLiteral("reboot")), (i == 2 || i == 5) ? 1 : 0);
    }
    QCOMPARE(decoy.journal(), QStringList());
}

void TestSerials::refusedLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("empty serial") << QStringList{"--serial", "", "/tmp"} << QByteArray("SERIAL");
    QTest::newRow("one phone twice")
        << QStringList{"--serial", "A", "--serial", "B", "--serial", "A", "/tmp"}
        << QByteArray("once");
    QTest::newRow("no value") << QStringList{"/tmp", "--serial"} << QByteArray("Missing value");
}

void TestSerials::refusedLines() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    const ProgramRun run = RunCli(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(message), run.err.constData());
}

void TestSerials::serialReachesToolWhole() {
    // A copy of the program beside a fake client that lists both phones, padded as the client
    // pads them, so that the runs find their places, and notes each call's arguments whole.
    const QString odd = QStringLiteral(" my phone; $(touch pwned) ");
    FakeClient client;
    ConfirmsAll(client);
    client.setPhones({{"usb:1-1", odd.toUtf8()}, {"usb:1-2", "-w"}});
    const QString copy = client.programBeside(TestPaths::executable(QStringLiteral("korvane-cli")));
    QVERIFY(!copy.isEmpty());

    const ProgramRun run = RunCli({QStringLiteral("--yes"), QStringLiteral("--serial"), odd,
                                   QStringLiteral("--serial=-w"), m_images},
                                  copy);
    QCOMPARE(run.exitCode, 0);
    const QList<QStringList> calls = client.callArguments();
    // Each phone's getvar all and thirteen writes.
    QCOMPARE(calls.size(), 2 * (IMAGE_COUNT + 1));
    for (const QStringList& call : calls) {
        const QString line = call.join(QLatin1Char('|'));
        QVERIFY2(call.value(0) == QLatin1String("-s") &&
                     (call.value(1) == odd || call.value(1) == QLatin1String("-w")),
                 qPrintable(line));
        QVERIFY2(call.value(2) == QLatin1String("flash") ||
                     call.mid(2) == QStringList({QStringLiteral("getvar"), QStringLiteral("all")}),
                 qPrintable(line));
    }
    // Nothing ran it, neither where the program ran nor where its client is.
    QVERIFY(!QFile::exists(m_work.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(QFileInfo(copy).dir().filePath(QStringLiteral("pwned"))));
    QVERIFY(run.out.endsWith(" my phone; $(touch pwned) : PASS\n-w: PASS\n"));
}

void TestSerials::busyPhoneRefused_data() {
    // The first run hangs in its write of sdi into phone A; the second is then started.
    QTest::addColumn<bool>("firstPinned");
    QTest::addColumn<QStringList>("second"); // "A", "B": the phones; empty: unpinned
    QTest::addColumn<int>("exitCode");
    QTest::newRow("pinned A, then A") << true << QStringList{"A"} << 4;
    QTest::newRow("pinned A, then B and A") << true << QStringList{"B", "A"} << 4;
    QTest::newRow("pinned A, then unpinned") << true << QStringList{} << 4;
    QTest::newRow("unpinned, then pinned B") << false << QStringList{"B"} << 4;
    QTest::newRow("pinned A, then B runs") << true << QStringList{"B"} << 0;
    // One phone, two names: tcp:localhost:P is the phone at tcp:127.0.0.1:P.
    QTest::newRow("pinned A, then A by another name") << true << QStringList{"A by name"} << 4;
}

void TestSerials::busyPhoneRefused() {
    QFETCH(bool, firstPinned);
    QFETCH(QStringList, second);
    QFETCH(int, exitCode);
    PhoneSim a({QStringLiteral("--hang-on"), QStringLiteral("sdi")});
    PhoneSim b;
    QVERIFY(a.isRunning() && b.isRunning());
    a.exportSerial(); // an unpinned run's phone

    QProcess first;
    first.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    first.start(TestPaths::executable(QStringLiteral("korvane-cli")),
                QStringList{QStringLiteral("--yes")} +
                    (firstPinned ? SerialArgs({a.serial()}) : QStringList{}) +
                    QStringList{m_images});
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (out += first.readAllStandardOutput()).contains("Write sdi file...\n"),
        qPrintable(QString::fromLocal8Bit(out + first.readAllStandardError())),
        TimeoutScale::ms(10000));
    const QStringList aBefore = a.journal();

    QStringList serials;
    for (const QString& name : second) {
        if (name == QLatin1String("A by name"))
            serials << QString(a.serial())
                           .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        else
            serials << (name == QLatin1String("A") ? a.serial() : b.serial());
    }
    const ProgramRun run =
        RunCli(QStringList{QStringLiteral("--yes")} + SerialArgs(serials) + QStringList{m_images});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 4) {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, BUSY);
        QCOMPARE(b.journal(), QStringList());
    } else {
        QCOMPARE(Flashed(b.journal()), PartitionsBefore(IMAGE_COUNT));
    }
    QCOMPARE(a.journal(), aBefore);
    first.kill();
    QVERIFY(first.waitForFinished(TimeoutScale::ms(5000)));
}

void TestSerials::interruptEndsEveryTool_data() {
    QTest::addColumn<int>("signal");
    // Ctrl-C reaches every phone's fastboot at once: eight tools ending must not pass for eight
    // failed writes that earn eight rescue reboots.
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT to the group") << int(SIGINT) << true;
}

void TestSerials::interruptEndsEveryTool() {
    QFETCH(int, signal);
    QFETCH(bool, wholeGroup);
    QList<QStringList> args;
    for (int i = 0; i < 8; ++i)
        args << QStringList{QStringLiteral("--hang-on"), QStringLiteral("sdi")};
    Phones phones(args);
    QVERIFY(phones.running());
    QProcess cli;
    // A test that dies must not leave a run behind holding its locks.
    cli.setChildProcessModifier([wholeGroup] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (wholeGroup)
            ::setpgid(0, 0);
    });
    cli.start(TestPaths::executable(QStringLiteral("korvane-cli")),
              QStringList{QStringLiteral("--yes")} + SerialArgs(phones.serials()) +
                  QStringList{m_images});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count(": Write sdi file...\n") ==
                                 8,
                             TimeoutScale::ms(20000));
    QTest::qWait(300); // every client now waits for its phone's answer to flash:sdi
    QCOMPARE(ProcessProbe::Mentioning(m_images).filter(QStringLiteral(" flash sdi ")).size(), 8);

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const pid_t pid = pid_t(cli.processId());
    ::kill(wholeGroup ? -pid : pid, signal);
    QVERIFY(cli.waitForFinished(TimeoutScale::endingMs()));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Mentioning(m_images).isEmpty(),
                             TimeoutScale::endingMs());
    QVERIFY2(sinceSignal.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();
    QVERIFY2(!out.contains(": PASS\n") && !out.contains(": FAIL\n"), out.constData());
    QTest::qWait(200);
    for (const auto& sim : phones.sims)
        QVERIFY2(!sim->journal().contains(QStringLiteral("reboot")), qPrintable(sim->serial()));
}

void TestSerials::statusLineSumsUpPhones() {
    // Both streams on one terminal: between the erasures stand status lines over all phones,
    // and the log lines unbroken; the verdicts come after the last status line is erased.
    Phones phones(QList<QStringList>(3));
    QVERIFY(phones.running());
    const QStringList args =
        QStringList{QStringLiteral("--yes")} + SerialArgs(phones.serials()) + QStringList{m_images};
    const QString program = TestPaths::executable(QStringLiteral("korvane-cli"));
    const TerminalRun shared = runOnTerminal(program, args, 80);
    QCOMPARE(shared.exitCode, 0);
    QByteArray log;
    QStringList statuses;
    for (const QByteArray& piece : shared.terminal.split('\r')) {
        QByteArray text = piece;
        if (text.startsWith("\x1b[K"))
            text.remove(0, 3);
        if (text.contains('\n'))
            log += text;
        else if (!text.isEmpty())
            statuses << QString::fromUtf8(text);
    }
    QVERIFY(log.startsWith(PROMPT + '\n'));
    for (const QByteArray& line : log.split('\n').mid(1, log.count('\n') - 1))
        QVERIFY2(line.startsWith("tcp:127.0.0.1:"), line.constData());
    QVERIFY(!statuses.isEmpty());
    const QRegularExpression status(
        QStringLiteral("^[0-3]/3 phones done \u00B7 \\d{1,3}% \u00B7 \\d+:\\d\\d$"));
    for (const QString& text : statuses)
        QVERIFY2(status.match(text).hasMatch(), qPrintable(text));
    QVERIFY2(shared.terminal.endsWith("\r\x1b[K" + phones.serials().first().toLatin1() +
                                      ": PASS\n" + phones.serials().at(1).toLatin1() + ": PASS\n" +
                                      phones.serials().at(2).toLatin1() + ": PASS\n"),
             shared.terminal.right(300).constData());

    const TerminalRun quiet =
        runOnTerminal(program, QStringList{QStringLiteral("--no-progress")} + args, 80);
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY(!quiet.terminal.contains('\r'));
}

// A bench of USB places: --phones lists each phone with its place and the slot that names it,
// and a run pinned by a place reaches the phone sitting there (two phones of one serial apart)
// and is recorded with its slot.
void TestSerials::phonesAtTheirPlaces() {
    Phones phones({{}, {}, {}});
    QVERIFY(phones.running());
    FakeClient bench;
    QVERIFY(bench.isValid());
    bench.setPhones({{"usb:1-1", "TWIN", phones.sims[0]->serial()},
                     {"usb:1-2", "TWIN", phones.sims[1]->serial()},
                     {"usb:1-3", "", QString(), true},
                     {"usb:2-9", "LOOSE", phones.sims[2]->serial()}});
    WorkFolder dir; // the runs below read its Config.ini and write their records there
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString program =
        bench.programBeside(TestPaths::executable(QStringLiteral("korvane-cli")), dir.path());
    QVERIFY(!program.isEmpty());
    QVERIFY(dir.writeConfigBytes(
        "[SLOTS]\r\n1=usb:1-1\r\n2=usb:1-2\r\n3=usb:1-3\r\n4=usb:1-1\r\n5=1-2\r\n"));
    const ProgramRun listed = RunCli({QStringLiteral("--phones")}, program);
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.out, QByteArray("TWIN\tusb:1-1\tfastboot\t1\n"
                                    "TWIN\tusb:1-2\tfastboot\t2\n"
                                    "-\tusb:1-3\tno permissions\t3\n"
                                    "LOOSE\tusb:2-9\tfastboot\t-\n"));
    QCOMPARE(listed.err, QByteArray("korvane-cli: [SLOTS] 4: usb:1-1 is slot 1's place already\n"
                                    "korvane-cli: [SLOTS] 5: 1-2 is neither a usb: path nor "
                                    "tcp:HOST[:PORT]\n"));

    const ProgramRun run = RunCli(
        {QStringLiteral("--yes"), QStringLiteral("--serial"), QStringLiteral("usb:1-2"), m_images},
        program);
    const ProgramRun history =
        RunCli({QStringLiteral("--history"), QStringLiteral("--csv")}, program);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith("usb:1-2: PASS\n"));
    QCOMPARE(Flashed(phones.sims[1]->journal()), PartitionsBefore(IMAGE_COUNT));
    QVERIFY(phones.sims[0]->journal().isEmpty());
    QVERIFY(phones.sims[2]->journal().isEmpty());
    QCOMPARE(bench.calls().filter(QRegularExpression(QStringLiteral("^-s usb:1-2 flash "))).size(),
             IMAGE_COUNT);
    const QStringList rows = QString::fromUtf8(history.out).split(QStringLiteral("\r\n"));
    QCOMPARE(history.exitCode, 0);
    // The slot's label, no ticket, forwarded (no cell of this row holds a comma).
    const QStringList header = rows.value(0).split(QLatin1Char(','));
    const QStringList cells = rows.value(1).split(QLatin1Char(','));
    QCOMPARE(cells.value(header.indexOf(QStringLiteral("verdict"))), QStringLiteral("PASS"));
    QCOMPARE(cells.value(header.indexOf(QStringLiteral("slot"))), QStringLiteral("2"));
    QCOMPARE(cells.value(header.indexOf(QStringLiteral("ticket"))), QString());
    QCOMPARE(cells.value(header.indexOf(QStringLiteral("forwarding"))), QString());
}

void TestSerials::usbPhoneByEitherName_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("serial, then its usb: path") << "SER1"
                                                << "usb:1-2";
    QTest::newRow("usb: path, then its serial") << "usb:1-2"
                                                << "SER1";
}

// A serial and its usb: path are one phone: the second run is refused before any write.
void TestSerials::usbPhoneByEitherName() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    FakeClient bench;
    ConfirmsAll(bench, true);
    bench.setPhones({{"usb:1-2", "SER1"}, {"usb:1-3", "SER2"}});
    const QString program =
        bench.programBeside(TestPaths::executable(QStringLiteral("korvane-cli")));
    QVERIFY(!program.isEmpty());
    QProcess running;
    running.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    running.start(program, {QStringLiteral("--yes"), QStringLiteral("--serial"), first,
                            QStringLiteral("--no-progress"), m_images});
    QTRY_VERIFY_WITH_TIMEOUT(
        !CallsOf(bench, QStringLiteral("-s %1 flash sdi").arg(first)).isEmpty(),
        TimeoutScale::ms(10000));
    ConfirmsAll(bench); // the first write of sdi waits on; no other will
    const QStringList calls = bench.calls();

    const ProgramRun refused =
        RunCli({QStringLiteral("--yes"), QStringLiteral("--serial"), second, m_images}, program);
    QCOMPARE(refused.exitCode, 4);
    QCOMPARE(refused.err, BUSY);
    QCOMPARE(bench.calls(), calls);
    // The other phone of the bench is free.
    const ProgramRun other = RunCli(
        {QStringLiteral("--yes"), QStringLiteral("--serial"), QStringLiteral("SER2"), m_images},
        program);
    QCOMPARE(other.exitCode, 0);
    QVERIFY(CallsOf(bench, QStringLiteral("-s %1 flash system").arg(first)).isEmpty());
    running.kill();
    QVERIFY(running.waitForFinished(TimeoutScale::ms(5000)));
}

// A serial not listed yet is locked by name while its run waits for it, and its place too once
// it shows, before the first write: a place another run holds then refuses it with no write.
void TestSerials::serialListedLate() {
    FakeClient bench;
    ConfirmsAll(bench);
    const QString program =
        bench.programBeside(TestPaths::executable(QStringLiteral("korvane-cli")));
    QVERIFY(!program.isEmpty());
    QProcess waiting;
    waiting.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    waiting.start(program, {QStringLiteral("--yes"), QStringLiteral("--serial"),
                            QStringLiteral("LATER"), QStringLiteral("--no-progress"), m_images});
    // The lock is taken before the prompt.
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += waiting.readAllStandardOutput()).contains(PROMPT),
                             TimeoutScale::ms(10000));
    const ProgramRun byName = RunCli(
        {QStringLiteral("--yes"), QStringLiteral("--serial"), QStringLiteral("LATER"), m_images},
        program);
    QCOMPARE(byName.exitCode, 4);
    // Another run holds the place where it will show.
    const CPhoneLocks locks(bench.dir());
    const CPhoneLocks::Taken place = locks.Take({"usb:1-9"});
    QVERIFY2(place.lock.IsHeld(), qPrintable(place.lock.ErrorString()));
    bench.setPhones({{"usb:1-9", "LATER"}});
    QVERIFY(waiting.waitForFinished(TimeoutScale::ms(10000)));
    QCOMPARE(waiting.exitCode(), 5); // refused before any write
    out += waiting.readAllStandardOutput();
    QVERIFY2(out.contains("LATER: The phone is busy with another run"), out.constData());
    QCOMPARE(bench.calls(), QStringList());
}

QTEST_GUILESS_MAIN(TestSerials)
#include "test_serials.moc"
