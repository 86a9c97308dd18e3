// korvane-cli as an operator's script sees it: arguments, exit status and output lines,
// through the real fastboot client into phonesim.
#include "engine/run/ImageEntry.h"
#include "tests/support/FakeClient.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TerminalRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char PROMPT[] = "Press \"OK\" button if Phone in BootLoader";

void startCli(QProcess& process, const QStringList& args, const QString& workDir = QString()) {
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.start(TestPaths::executable(QStringLiteral("korvane-cli")), args);
}

ProgramRun runCli(const QStringList& args, const QString& workDir = QString()) {
    ProgramOptions options;
    options.workDir = workDir;
    options.limitMs = 30000;
    return runProgram(TestPaths::executable(QStringLiteral("korvane-cli")), args, options);
}

// korvane-cli copied beside a fake fastboot of fixed words, so that two runs print the same
// bytes (the real client prints the time it took). The fake prints in pieces, as the client
// does, a status line longer than a narrow terminal, and confirms the write.
class CliWithFakeTool {
  public:
    CliWithFakeTool() {
        m_client.setRoutes(
            {{FakeClient::ANY, "getvar", FakeClient::To::Quiet},
             {FakeClient::ANY, "flash", FakeClient::To::Script,
              "printf \"Sending '%s' (4 KB) to a phone with a rather long name\" \"$2\" >&2\n"
              "sleep 0.03\n"
              "printf '   OKAY [  0.001s]\\nWriting %s ... OKAY\\n' \"$2\"\n"
              "echo 'Finished. Total time: 0.010s' >&2"},
             {FakeClient::ANY, "", FakeClient::To::Script, "echo Rebooting"}});
        m_program = m_client.programBeside(TestPaths::executable(QStringLiteral("korvane-cli")));
    }
    QString program() const { return m_program; }

  private:
    FakeClient m_client;
    QString m_program;
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void usageErrors_data();
    void usageErrors();
    void listImages();
    void imageRefused_data();
    void imageRefused();
    void imageNamesInOtherCase();
    void folderNotInTheLocalEncoding();
    void fullRunFromFolderLikeAnOption();
    void refusedWrite();
    void toolMissing();
    void promptWaitsForTheOperator_data();
    void promptWaitsForTheOperator();
    void secondRunRefusedUntilFirstKilled();
    void readerGoneMidRun_data();
    void readerGoneMidRun();
    void interruptDuringHungWrite_data();
    void interruptDuringHungWrite();
    void statusLineOnTerminalOnly();
    void unreadableConfigTold();
    void noMemoryFaultAtTheEnd();

  private:
    const ImageFolder m_set;
    const QString m_images = m_set.path();
};

void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QString usage = QStringLiteral(
        "Usage: korvane-cli [--yes] [--no-progress] [--serial SERIAL]... [--ticket TEXT] [--] "
        "FOLDER");
    QTest::newRow("no folder") << QStringList{} << usage;
    QTest::newRow("only options") << QStringList{"--yes", "--"} << usage;
    QTest::newRow("empty folder") << QStringList{"--yes", ""} << usage;
    QTest::newRow("unknown option") << QStringList{"--force", "/tmp"} << usage;
    QTest::newRow("two folders") << QStringList{"/tmp", "/var"} << usage;
    QTest::newRow("--phones with a folder")
        << QStringList{"--phones", "/tmp"} << QStringLiteral("--phones takes no other option");
    QTest::newRow("--list-images with a folder")
        << QStringList{"--list-images", "/tmp"}
        << QStringLiteral("--list-images takes no other option");
    QTest::newRow("--list-images with --yes")
        << QStringList{"--yes", "--list-images"}
        << QStringLiteral("--list-images takes no other option");
    QTest::newRow("folder too long") << QStringList{"--yes", "/" + QString(1005, 'a')}
                                     << QStringLiteral("The upgrade folder path is too long");
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const ProgramRun run = runCli(args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(message), run.err.constData());
}

void TestCli::listImages() {
    // The image table as scripts read it: partition, tab, file, in flash order.
    const ProgramRun run = runCli({QStringLiteral("--list-images")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QByteArray table;
    for (const ImageEntry& entry : g_imageTable)
        table += QByteArray(entry.pszPartition) + '\t' + entry.pszFile + '\n';
    QCOMPARE(run.out, table);
}

void TestCli::imageRefused_data() {
    QTest::addColumn<QStringList>("extra"); // beside a set lacking sdi.mbn and cache.img
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("missing") << QStringList() << QByteArray("sdi File not exist\n");
    // An earlier row refused for ambiguity, before any write.
    QTest::newRow("ambiguous") << QStringList{"RPM.MBN", "Rpm.mbn"}
                               << QByteArray("rpm File name is ambiguous: RPM.MBN Rpm.mbn\n");
}

void TestCli::imageRefused() {
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, out);
    QTemporaryDir dir;
    QVector<qint64> sizes;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        sizes << (row == 4 || row == 9 || (row == 2 && !extra.isEmpty())
                      ? -1
                      : ImageSetMaker::defaultSize(row));
    QVERIFY(ImageSetMaker::write(dir.path(), sizes));
    for (const QString& name : extra)
        QVERIFY(ImageSetMaker::writeImage(dir.filePath(name), 2, 4096));
    PHONESIM_START(sim);

    const ProgramRun run = runCli({QStringLiteral("--yes"), dir.path()});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, QByteArray());
    QVERIFY(sim.journal().isEmpty());
}

void TestCli::imageNamesInOtherCase() {
    // A set made where names ignore case: the write takes the file the check found. Beside the
    // exact system.img stands a SYSTEM.IMG of other content, which must not be written.
    QTemporaryDir dir;
    QVERIFY(ImageSetMaker::write(dir.path()));
    QDir set(dir.path());
    QVERIFY(set.rename(QStringLiteral("NON-HLOS.bin"), QStringLiteral("NON-HLOS.BIN")));
    QVERIFY(set.rename(QStringLiteral("boot.img"), QStringLiteral("Boot.img")));
    QVERIFY(set.rename(QStringLiteral("emmc_appsboot.mbn"), QStringLiteral("EMMC_APPSBOOT.MBN")));
    QVERIFY(ImageSetMaker::writeImage(dir.filePath(QStringLiteral("SYSTEM.IMG")), 0, 4096));
    PHONESIM_START(sim);

    const ProgramRun run = runCli({QStringLiteral("--yes"), dir.path()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith("\nPhone Upgrade Finish\nPASS\n"));
    for (int row = 0; row < IMAGE_COUNT; ++row)
        QCOMPARE(sim.stored(QLatin1String(g_imageTable[row].pszPartition)),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
}

void TestCli::folderNotInTheLocalEncoding() {
    // A folder name that is not UTF-8 opens for the check, but no argument can carry its bytes
    // to fastboot: refused before the run, not met as a failed first write and a reboot.
    QTemporaryDir work;
    QVERIFY(QFile::link(m_images, work.filePath(QStringLiteral("set"))));
    // QTemporaryDir cannot name it to remove it either.
    struct Unlinked {
        QByteArray path;
        ~Unlinked() { ::unlink(path.constData()); }
    } odd{QFile::encodeName(work.path()) + "/lat\xe9in"};
    QVERIFY(::symlink("set", odd.path.constData()) == 0);
    PHONESIM_START(sim);

    QProcess process;
    process.setWorkingDirectory(work.path());
    // Only the shell can hand the program bytes that a QString does not hold.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec \"$0\" --yes \"$(printf 'lat\\351in')\""),
                   TestPaths::executable(QStringLiteral("korvane-cli"))});
    QVERIFY(process.waitForFinished(TimeoutScale::ms(30000)));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    QVERIFY(process.readAllStandardError().contains("The upgrade folder path"));
    QVERIFY(sim.journal().isEmpty());
}

void TestCli::fullRunFromFolderLikeAnOption() {
    // A relative folder named like an option reaches neither the parser nor the tool as one.
    QTemporaryDir work;
    QVERIFY(QDir(work.path()).mkdir(QStringLiteral("-s-set")));
    QVERIFY(ImageSetMaker::write(work.filePath(QStringLiteral("-s-set"))));
    PHONESIM_START(sim);

    const ProgramRun run = runCli(
        {QStringLiteral("--yes"), QStringLiteral("--"), QStringLiteral("-s-set")}, work.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QVERIFY(run.out.endsWith("\nPASS\n"));
    QStringList lines = run.outLines();
    lines.removeLast(); // after the last line end
    QCOMPARE(lines.mid(0, 2),
             (QStringList{QStringLiteral("Wait insert Phone..."), QLatin1String(PROMPT)}));
    QCOMPARE(lines.mid(lines.size() - 2),
             (QStringList{QStringLiteral("Phone Upgrade Finish"), QStringLiteral("PASS")}));
    int at = 2;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const int found = lines.indexOf(QLatin1String(g_imageTable[row].pszProgress), at);
        QVERIFY2(found >= at, g_imageTable[row].pszProgress);
        at = found + 1;
        QCOMPARE(sim.stored(QLatin1String(g_imageTable[row].pszPartition)),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
    }
    QCOMPARE(sim.journal().size(), IMAGE_COUNT);
}

void TestCli::refusedWrite() {
    PHONESIM_START(sim, QStringLiteral("--fail-flash"), QStringLiteral("sdi"));

    const ProgramRun run = runCli({QStringLiteral("--yes"), m_images});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QByteArray());
    QVERIFY(run.out.endsWith("\nFAIL\n"));
    const QString out = QString::fromLocal8Bit(run.out);
    // The refusal's own text, then the reboot's answer.
    const QString afterSdi = out.mid(out.indexOf(QStringLiteral("Write sdi file...\n")));
    const qsizetype refusal = afterSdi.indexOf(QStringLiteral("FAILED (remote:"));
    QVERIFY2(refusal > 0 && afterSdi.indexOf(QStringLiteral("Rebooting"), refusal) > refusal,
             qPrintable(afterSdi));
    QCOMPARE(sim.journal().mid(4),
             (QStringList{QStringLiteral("fail sdi"), QStringLiteral("reboot")}));
}

void TestCli::toolMissing() {
    // A copy of the program with no cmd/fastboot beside it: as in the window, the row's
    // progress message, the tool named with the system's reason, and FAIL.
    QTemporaryDir bin;
    const QString copy = bin.filePath(QStringLiteral("korvane-cli"));
    QVERIFY(QFile::copy(TestPaths::executable(QStringLiteral("korvane-cli")), copy));
    QProcess process;
    process.start(copy, {QStringLiteral("--yes"), m_images});
    QVERIFY(process.waitForFinished(TimeoutScale::ms(30000)));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(),
             QByteArray("Wait insert Phone...\n") + PROMPT +
                 "\nWrite modem file...\nCannot start " +
                 QFile::encodeName(bin.filePath(QStringLiteral("cmd/fastboot"))) +
                 ": No such file or directory\nFAIL\n");
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

void TestCli::promptWaitsForTheOperator_data() {
    QTest::addColumn<bool>("closeInput"); // the end of input dismisses the prompt as well
    QTest::newRow("a line") << false;
    QTest::newRow("end of input") << true;
}

void TestCli::promptWaitsForTheOperator() {
    QFETCH(bool, closeInput);
    PHONESIM_START(sim);

    QProcess cli;
    startCli(cli, {m_images});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains(PROMPT),
                             TimeoutScale::ms(10000));
    QTest::qWait(300); // a run that did not wait would have begun writing by now
    QCOMPARE(cli.state(), QProcess::Running);
    QCOMPARE(out + cli.readAllStandardOutput(),
             QByteArray("Wait insert Phone...\n") + PROMPT + "\n");
    QVERIFY2(sim.journal().isEmpty(), qPrintable(sim.journal().join(QLatin1Char('|'))));

    if (closeInput)
        cli.closeWriteChannel();
    else
        cli.write("\n");
    QVERIFY(cli.waitForFinished(TimeoutScale::ms(30000)));
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(cli.readAllStandardOutput().endsWith("\nPASS\n"));
    QCOMPARE(sim.journal().size(), IMAGE_COUNT);
}

void TestCli::secondRunRefusedUntilFirstKilled() {
    PHONESIM_START(hung, QStringLiteral("--hang-on"), QStringLiteral("sdi"));
    QProcess first;
    startCli(first, {QStringLiteral("--yes"), m_images});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += first.readAllStandardOutput()).contains("Write sdi file...\n"),
                             TimeoutScale::ms(10000));
    const QStringList before = hung.journal();

    const ProgramRun second = runCli({QStringLiteral("--yes"), m_images});
    QCOMPARE(second.exitCode, 4);
    QCOMPARE(second.out, QByteArray());
    QCOMPARE(second.err, QByteArray("korvane-cli: The phone is busy with another run\n"));
    QCOMPARE(hung.journal(), before);

    // SIGKILL gives the first no chance to let go: its lock goes with the process all the same.
    first.kill();
    QVERIFY(first.waitForFinished(TimeoutScale::ms(5000)));
    PHONESIM_START(free);
    const ProgramRun third = runCli({QStringLiteral("--yes"), m_images});
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(free.journal().size(), IMAGE_COUNT);

    // A lock folder that cannot be used refuses the run too, and says why.
    QTemporaryDir work;
    QFile file(work.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QProcess blocked;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_LOCK_DIR"), file.fileName() + QStringLiteral("/locks"));
    blocked.setProcessEnvironment(env);
    startCli(blocked, {QStringLiteral("--yes"), m_images});
    QVERIFY(blocked.waitForFinished(TimeoutScale::ms(30000)));
    QCOMPARE(blocked.exitCode(), 4);
    QCOMPARE(blocked.readAllStandardOutput(), QByteArray());
    QVERIFY(blocked.readAllStandardError().contains("file/locks"));
    QCOMPARE(free.journal().size(), IMAGE_COUNT);
}

void TestCli::interruptDuringHungWrite_data() {
    QTest::addColumn<int>("signal");
    // Ctrl-C at a terminal signals the whole foreground group, the running fastboot too: its
    // death must not pass for a failed write that earns a rescue reboot and a verdict.
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGINT") << int(SIGINT) << false;
    QTest::newRow("SIGINT to the group") << int(SIGINT) << true;
    QTest::newRow("SIGTERM to the group") << int(SIGTERM) << true;
    // A closed terminal hangs up its whole foreground group.
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGHUP to the group") << int(SIGHUP) << true;
}

void TestCli::readerGoneMidRun_data() {
    QTest::addColumn<QStringList>("phoneArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("flashes");
    QTest::newRow("PASS") << QStringList() << 0 << IMAGE_COUNT;
    QTest::newRow("FAIL") << QStringList{"--fail-flash", "sdi"} << 1 << 4;
}

void TestCli::readerGoneMidRun() {
    // `korvane-cli ... | head -1`: the reader is gone after the first line, yet the run goes on
    // to its verdict (a rescue reboot included) and the exit status says which.
    QFETCH(QStringList, phoneArgs);
    QFETCH(int, exitCode);
    QFETCH(int, flashes);
    PhoneSim sim(phoneArgs);
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    sim.exportSerial();

    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"),
                {QStringLiteral("-c"),
                 QStringLiteral("\"$0\" --yes \"$1\" | head -1; echo \"exit ${PIPESTATUS[0]}\""),
                 TestPaths::executable(QStringLiteral("korvane-cli")), m_images});
    QVERIFY(shell.waitForFinished(TimeoutScale::ms(60000)));
    QCOMPARE(shell.readAllStandardOutput(),
             QByteArray("Wait insert Phone...\nexit ") + QByteArray::number(exitCode) + '\n');
    QCOMPARE(sim.journal().filter(QRegularExpression(QStringLiteral("^flash "))).size(), flashes);
    if (exitCode != 0)
        QCOMPARE(sim.journal().last(), QStringLiteral("reboot"));
}

void TestCli::interruptDuringHungWrite() {
    QFETCH(int, signal);
    QFETCH(bool, wholeGroup);
    PHONESIM_START(sim, QStringLiteral("--hang-on"), QStringLiteral("sdi"));

    QProcess cli;
    if (wholeGroup)
        cli.setChildProcessModifier([] { ::setpgid(0, 0); });
    startCli(cli, {QStringLiteral("--yes"), m_images});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("Write sdi file...\n"),
                             TimeoutScale::ms(10000));
    QTest::qWait(300); // the client now waits for phonesim's answer to flash:sdi
    QVERIFY(!ProcessProbe::Mentioning(m_images).isEmpty());

    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const pid_t pid = pid_t(cli.processId());
    ::kill(wholeGroup ? -pid : pid, signal);
    QVERIFY(cli.waitForFinished(TimeoutScale::endingMs()));
    QVERIFY2(sinceSignal.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(sinceSignal.elapsed())));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 1);
    out += cli.readAllStandardOutput();
    QVERIFY2(out.endsWith("Write sdi file...\n"), out.constData());
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Mentioning(m_images).isEmpty(),
                             TimeoutScale::endingMs()); // its fastboot is gone
    QTest::qWait(200);
    QVERIFY(!sim.journal().contains(QStringLiteral("reboot")));
}

void TestCli::statusLineOnTerminalOnly() {
    CliWithFakeTool cli;
    const QStringList args{QStringLiteral("--yes"), m_images};

    // Without a terminal: the log alone, and nothing on standard error.
    QTemporaryDir work;
    const QString errFile = work.filePath(QStringLiteral("err"));
    QProcess plain;
    plain.setStandardErrorFile(errFile);
    plain.start(cli.program(), args);
    QVERIFY(plain.waitForFinished(TimeoutScale::ms(30000)));
    QCOMPARE(plain.exitCode(), 0);
    const QByteArray log = plain.readAllStandardOutput();
    QVERIFY(log.endsWith("Phone Upgrade Finish\nPASS\n"));
    QFile err(errFile);
    QVERIFY(err.open(QIODevice::ReadOnly));
    QCOMPARE(err.readAll(), QByteArray());

    // Standard error on a terminal, standard output in a file: the file holds the same bytes.
    const QString outFile = work.filePath(QStringLiteral("out"));
    const TerminalRun split = runOnTerminal(cli.program(), args, 60, outFile);
    QCOMPARE(split.exitCode, 0);
    QCOMPARE(split.out, log);
    QVERIFY2(split.terminal.contains("13/13 system"), split.terminal.constData());

    // Both streams on one terminal, 60 columns: between the erasures stand status lines (no
    // line end, at most 59 columns) and the log lines, unbroken and in order; the status is
    // erased at the end.
    const TerminalRun shared = runOnTerminal(cli.program(), args, 60);
    QCOMPARE(shared.exitCode, 0);
    QByteArray logSeen;
    int statusLines = 0;
    const QRegularExpression status(QStringLiteral("^\\d+% \\d+/13 \\S+ \\d+:\\d\\d"));
    for (const QByteArray& piece : shared.terminal.split('\r')) {
        QByteArray text = piece;
        if (text.startsWith("\x1b[K"))
            text.remove(0, 3);
        if (text.contains('\n')) {
            logSeen += text;
            continue;
        }
        if (text.isEmpty())
            continue;
        ++statusLines;
        QVERIFY2(status.match(QString::fromLocal8Bit(text)).hasMatch(), text.constData());
        QVERIFY2(text.size() <= 59, text.constData());
    }
    QCOMPARE(logSeen, log);
    QVERIFY(statusLines >= IMAGE_COUNT);
    QVERIFY(shared.terminal.endsWith("\r\x1b[KPASS\n"));

    // --no-progress: nothing of it, also on a terminal.
    const TerminalRun quiet =
        runOnTerminal(cli.program(), QStringList{QStringLiteral("--no-progress")} + args, 60);
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(quiet.terminal, log);
}

// A Config.ini too large to read holds settings that are then off: said in one line, for a
// flash as for the records, never passed over.
void TestCli::unreadableConfigTold() {
    QTemporaryDir work;
    QFile config(work.filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.resize(qint64(256 << 20) + 1));
    config.close();
    const QByteArray told =
        "korvane-cli: Config.ini is not read: it is too large for a settings file\n";

    const ProgramRun flash = runCli({QStringLiteral("--yes"), work.path()}, work.path());
    QCOMPARE(flash.exitCode, 3); // the folder holds no images
    QCOMPARE(flash.err, told);

    const ProgramRun history = runCli({QStringLiteral("--history")}, work.path());
    QCOMPARE(history.exitCode, 1);
    QCOMPARE(history.out, QByteArray());
    QCOMPARE(history.err, told);
}

// A whole run and the program's end under memcheck: no read or write of memory the program
// does not own. Qt keeps its plugins (the SQL driver of the records) on the first thread that
// used Qt; when that was a run's thread, their destruction at the end read its freed data, and
// now and then glibc aborted the program over a corrupted heap after its verdict.
void TestCli::noMemoryFaultAtTheEnd() {
    if (TimeoutScale::factor() > 1)
        QSKIP("memcheck cannot run a sanitized program");
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    QVERIFY2(!valgrind.isEmpty(), "valgrind is missing: scripts/install-deps installs it");
    PHONESIM_START(sim);
    ProgramOptions options;
    options.limitMs = 120000;
    const ProgramRun run = runProgram(
        valgrind,
        {QStringLiteral("-q"), QStringLiteral("--error-exitcode=99"),
         QStringLiteral("--suppressions=" KORVANE_SOURCE_DIR "/tests/sanitizers/valgrind.supp"),
         TestPaths::executable(QStringLiteral("korvane-cli")), QStringLiteral("--yes"), m_images},
        options);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.endsWith("\nPASS\n"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
