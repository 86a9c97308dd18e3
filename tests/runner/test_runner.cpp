/*
 * Checks how the phone tool is run and how its answer is judged. The first cases feed text
 * straight to the output collector; the next run the runner against shell scripts that record what
 * they were given; the last run the real client against a simulated phone. Data goes from the
 * tool's output through the collector, and the observer if one is set, into the caller's fixed
 * buffer, while the verdict comes back as a ToolAnswer. A StopSignal shared between the runner and
 * a timer thread ends calls that hang. Tool folders and observed strings must outlive the runner
 * calls that use them.
 */
#include "engine/run/ImageEntry.h"
#include "engine/run/StopSignal.h"
#include "engine/tool/CFastbootRunner.h"
#include "engine/tool/CToolOutput.h"
#include "tests/support/FakeClient.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// U+FFFD in UTF-8, which the collector puts in place of a NUL. One NUL byte therefore takes three
// bytes of the tail.
const QByteArray REPLACEMENT("\xEF\xBF\xBD");

// An output buffer as the worker hands it over: zeroed, or filled with a pattern that shows
// whether the runner wrote into it at all.
struct Buffer {
    char bytes[OUTPUT_BUFFER_SIZE];
    // The last byte is NUL whatever the fill, so text() stays inside the array even if the runner
    // wrote nothing. An untouched Buffer('x') reads as OUTPUT_BUFFER_SIZE - 1 letters x.
    explicit Buffer(char fill = '\0') {
        std::memset(bytes, fill, sizeof bytes);
        bytes[OUTPUT_BUFFER_SIZE - 1] = '\0';
    }
    // Reads up to the first NUL, so a zeroed buffer gives an empty text and a missing terminator
    // shows up as trailing fill.
    QByteArray text() const { return QByteArray(bytes); }
};

// A tool of fixed behaviour, handed to the runner by its folder: every call runs body as sh
// commands with the call's arguments, in the folder's files.
class FakeTool {
  public:
    // The same body answers both routes, so an unpinned "devices" call behaves like the rest.
    explicit FakeTool(const QByteArray& body) {
        m_client.setRoutes({{FakeClient::ANY, "", FakeClient::To::Script, body},
                            {FakeClient::UNPINNED, "devices", FakeClient::To::Script, body}});
    }
    QString dir() const { return m_client.dir(); }
    QString file(const QString& name) const { return dir() + QLatin1Char('/') + name; }
    // A file that cannot be opened reads as empty, the same as an empty one. Cases that must prove
    // a file absent ask QFile::exists instead.
    QByteArray read(const QString& name) const {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private:
    FakeClient m_client;
};

// Raises a stop signal after a delay unless dismissed first.
class DelayedStop {
  public:
    // The thread holds its own copy of the shared pointer, so the signal exists for as long as the
    // thread may raise it.
    DelayedStop(std::shared_ptr<StopSignal> stop, std::chrono::milliseconds delay)
        : m_thread([this, stop, delay] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // wait_for tests the flag before it sleeps and after each wake-up, so a dismissal
              // that comes before the wait is not lost and a spurious wake-up raises nothing. It
              // returns false only when the delay ran out undismissed.
              if (!m_cv.wait_for(lock, delay, [this] { return m_dismissed; }))
                  stop->Request();
          }) {}
    // Ends the wait early and joins, so once this returns no late request can arrive. The join
    // comes after the mutex is let go, since the thread needs the mutex to leave its wait.
    ~DelayedStop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dismissed = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_dismissed = false;
    // Must stay the last member: the thread starts while the members are being initialised and
    // uses the mutex, the condition and the flag at once, so these have to exist before it.
    std::thread m_thread;
};

// Gives -1 for a partition that is not in the table. realFlash uses the result as an index
// directly, so its rows may name only partitions of the table.
int RowOf(const char* partition) {
    for (int row = 0; row < IMAGE_COUNT; ++row)
        if (std::strcmp(g_imageTable[row].pszPartition, partition) == 0)
            return row;
    return -1;
}

// The real client waits without limit for a phone it cannot reach: a runner whose stop is
// raised after a generous time turns such a hang into a failed test.
struct GuardedRunner {
    // Declared first because the guard and the runner are both initialised from it.
    std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
    // The time counts from construction and covers the whole case, not one call: the 101 writes of
    // realManyCallsLeaveNothing share these 60 seconds.
    DelayedStop guard{stop, std::chrono::seconds(60)};
    CFastbootRunner runner{TestPaths::binDir() + QStringLiteral("/cmd"), stop};
};

} // namespace

// The class has no fields: a case makes its tool, phone, folders and buffers as locals, so one
// that fails halfway leaves no object behind for the next.
class TestRunner : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void collector_data();
    void collector();
    void verdict_data();
    void verdict();
    void longOutputKeepsTail();
    void toolNotStarted_data();
    void toolNotStarted();
    void argumentsAndContext();
    void pinnedCallsCarryTheSerial_data();
    void pinnedCallsCarryTheSerial();
    void stopBeforeCall();
    void stopDuringCall();
    void rebootIsBoundedWritesAreNot();
    void defaultToolBesideExecutable();

    // The real client against phonesim.
    void realFlash_data();
    void realFlash();
    void realReboot_data();
    void realReboot();
    void realPathIsOneArgument();
    void realPinnedRunReachesOnlyItsPhone();
    void realRelativePathWithDash();
    void realManyCallsLeaveNothing();
};

void TestRunner::collector_data() {
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<bool>("okay");
    QTest::addColumn<QByteArray>("tail");

    // "OK" ends one read and "AY" begins the next, so a search of each read by itself would miss
    // the word.
    QTest::newRow("word split over reads") << QByteArrayList{"Writing ... OK", "AY [0.1s]"} << true
                                           << QByteArray("Writing ... OKAY [0.1s]");
    QTest::newRow("one byte per read, small letters")
        << QByteArrayList{"o", "k", "a", "y"} << true << QByteArray("okay");
    QTest::newRow("no word") << QByteArrayList{"FAILED (remote: 'no')"} << false
                             << QByteArray("FAILED (remote: 'no')");
    // The explicit length 5 keeps the NUL and the Y after it; built from the bare literal, the
    // array would end at "OKA". The expected tail has 3 + 3 + 1 = 7 bytes.
    QTest::newRow("NUL splits the word and is shown")
        << QByteArrayList{QByteArray("OKA\0Y", 5)} << false
        << QByteArray("OKA" + REPLACEMENT + "Y");
    QTest::newRow("word after a NUL still counts")
        << QByteArrayList{QByteArray("x\0", 2), "OKAY"} << true
        << QByteArray("x" + REPLACEMENT + "OKAY");
    QTest::newRow("empty reads") << QByteArrayList{"", "", ""} << false << QByteArray();

    // The word only at the start of a long text: judged on the whole, the tail keeps the end.
    QByteArrayList many{"OKAY\n"};
    QByteArray whole = "OKAY\n";
    // The numbers take 20 + 270 + 3600 + 20000 bytes, 23895 with the first line. The last 4095
    // bytes are exactly 819 lines of five bytes, 4181 to 4999, so the word is long gone from the
    // tail when the verdict is asked for.
    for (int i = 0; i < 5000; ++i) {
        const QByteArray line = QByteArray::number(i) + '\n';
        many << line;
        whole += line;
    }
    QTest::newRow("word beyond the tail") << many << true << whole.right(4095);

    // 2-byte characters: a cut at an odd offset would start inside one.
    const QByteArray accents = QByteArray("\xC3\xA9").repeated(3000);
    // The leading x puts the characters at odd offsets. Of 6001 bytes the last 4095 begin at
    // offset 1906, the second byte of a character; that byte is dropped too, leaving 4094 bytes or
    // 2047 whole characters.
    QTest::newRow("tail starts at a character boundary")
        << QByteArrayList{"x", accents} << false << accents.right(4094);
    // 3000 NULs grow to 9000 bytes once replaced. The limit applies to the grown text: 4095 / 3 =
    // 1365 replacement characters fit exactly, with none cut.
    const QByteArray nuls(3000, '\0');
    QTest::newRow("tail through replacement characters")
        << QByteArrayList{nuls} << false << REPLACEMENT.repeated(1365);
}

void TestRunner::collector() {
    QFETCH(QByteArrayList, reads);
    QFETCH(bool, okay);
    QFETCH(QByteArray, tail);

    CToolOutput output;
    for (const QByteArray& read : reads)
        output.Append(read);
    QCOMPARE(output.ContainsOkay(), okay);
    QCOMPARE(output.Tail(), tail);

    // The fill proves that CopyTo ends the text itself: without a terminator the # signs would
    // follow the tail. For the empty reads it must still write that terminator.
    Buffer buffer('#');
    output.CopyTo(buffer.bytes);
    QCOMPARE(buffer.text(), tail);
}

void TestRunner::verdict_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("flash");
    // True in all rows: a reboot whose tool started and ended by itself counts as done, whatever
    // its exit code, its text or the signal that killed it. Only a flash needs both exit code 0
    // and the word.
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("okay in small letters, exit 0")
        << QByteArray("echo okay; exit 0") << true << true << QByteArray("okay\n");
    QTest::newRow("OKAY with exit 1")
        << QByteArray("echo OKAY >&2; exit 1") << false << true << QByteArray("OKAY\n");
    QTest::newRow("exit 0 without the word")
        << QByteArray("echo 'Finished.'") << false << true << QByteArray("Finished.\n");
    QTest::newRow("no output") << QByteArray("exit 0") << false << true << QByteArray();
    // The shell kills itself, so there is no exit code to read. What it printed before that must
    // still reach the buffer.
    QTest::newRow("killed after OKAY")
        << QByteArray("printf OKAY; kill -9 $$") << false << true << QByteArray("OKAY");
    // The doubled backslash leaves the escape to the shell's printf, which makes the NUL at run
    // time; the script text contains none.
    QTest::newRow("NUL byte does not end the text")
        << QByteArray("printf 'ab\\000cd OKAY'") << true << true
        << QByteArray("ab" + REPLACEMENT + "cd OKAY");
    // The order "abcOKAY" holds only if both streams share one pipe; two pipes read separately
    // could not tell which piece came first.
    QTest::newRow("standard output and error are one stream")
        << QByteArray("printf a; printf b >&2; printf c; printf OKAY >&2") << true << true
        << QByteArray("abcOKAY");
}

// One script answers both calls, so the two verdicts differ by the runner's rule alone. The script
// ignores its arguments, hence boot.img need not exist.
void TestRunner::verdict() {
    QFETCH(QByteArray, script);
    QFETCH(bool, flash);
    QFETCH(bool, reboot);
    QFETCH(QByteArray, text);

    FakeTool tool(script);
    CFastbootRunner runner(tool.dir());
    Buffer flashOutput;
    QCOMPARE(bool(runner.Flash("boot", "boot.img", flashOutput.bytes)), flash);
    QCOMPARE(flashOutput.text(), text);
    Buffer rebootOutput;
    QCOMPARE(bool(runner.Reboot(rebootOutput.bytes)), reboot);
    QCOMPARE(rebootOutput.text(), text);
}

void TestRunner::longOutputKeepsTail() {
    // About 12 KB in many small writes, with the word only at the start.
    FakeTool tool(
        "printf 'Sending OKAY\\n'; i=0; while [ $i -lt 1200 ]; do printf 'line %04d\\n' $i; "
        "i=$((i+1)); done");
    QByteArray whole = "Sending OKAY\n";
    for (int i = 0; i < 1200; ++i)
        whole += QStringLiteral("line %1\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();

    // The observer sees the whole text as it comes; the collected text is still its tail.
    QByteArray observed;
    CFastbootRunner runner(tool.dir());
    // The observer refers to the local string, which is declared before the runner and so is
    // destroyed after it.
    runner.SetTextObserver([&observed](const char* data, std::size_t size) {
        observed.append(data, qsizetype(size));
    });
    Buffer output;
    QVERIFY(runner.Flash("system", "system.img", output.bytes));
    QCOMPARE(observed, whole);
    QCOMPARE(output.text(), whole.right(4095));
    QCOMPARE(output.bytes[OUTPUT_BUFFER_SIZE - 1], '\0');
}

void TestRunner::toolNotStarted_data() {
    QTest::addColumn<QByteArray>("setup"); // what stands at <dir>/fastboot
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("missing") << QByteArray("missing") << QByteArray("No such file or directory");
    QTest::newRow("not executable") << QByteArray("plain") << QByteArray("Permission denied");
    // Starting a directory as a program is refused with the same error as a file without execute
    // permission.
    QTest::newRow("a directory") << QByteArray("directory") << QByteArray("Permission denied");
}

void TestRunner::toolNotStarted() {
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, reason);

    QTemporaryDir dir;
    const QString tool = dir.filePath(QStringLiteral("fastboot"));
    // The file gets no execute permission. Its script would print OKAY, so a failed answer can
    // come only from the start itself. The QFile closes at the end of this block, before the
    // runner tries the tool.
    if (setup == "plain") {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho OKAY\n");
    } else if (setup == "directory") {
        QVERIFY(QDir().mkdir(tool));
    }

    CFastbootRunner runner(dir.path());
    QCOMPARE(runner.ToolPath(), tool);
    Buffer flashOutput('x');
    Buffer rebootOutput('x');
    // Both say which program could not start and the system's reason.
    for (const ToolAnswer& answer :
         {runner.Flash("boot", "boot.img", flashOutput.bytes), runner.Reboot(rebootOutput.bytes)}) {
        QVERIFY(!answer.ok);
        QCOMPARE(answer.end, ToolAnswer::End::NotStarted);
        QCOMPARE(answer.tool, QFile::encodeName(tool));
        QCOMPARE(answer.reason, reason);
    }
    // A tool that did not start leaves the buffer as it was, so the caller has to take the
    // explanation from the answer and not from the text.
    QCOMPARE(flashOutput.text(), Buffer('x').text());
    QCOMPARE(rebootOutput.text(), Buffer('x').text());
    // With no buffer at all the calls must still come back as plain failures.
    QVERIFY(!runner.Flash("boot", "boot.img", nullptr));
    QVERIFY(!runner.Reboot(nullptr));
}

// The script writes its records beside itself, found through $0, because the current folder is one
// of the things under test.
void TestRunner::argumentsAndContext() {
    // The tool records its arguments one per line, its directory, one variable of its
    // environment and what its standard input is.
    FakeTool tool(
        "d=$(dirname \"$0\"); for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"; "
        "pwd > \"$d/cwd\"; printf '%s' \"$KORVANE_RUNNER_TEST\" > \"$d/env\"; "
        "readlink /proc/$$/fd/0 > \"$d/stdin\"; echo OKAY");
    WorkFolder work; // the current folder and the variable come back however this case ends
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    work.setEnv("KORVANE_RUNNER_TEST", "passed on");
    CFastbootRunner runner(tool.dir());

    // A path that begins with a dash is expected with "./" in front, which names the same file but
    // cannot be read as an option. The empty path must stay an argument of its own, seen as a
    // blank third line.
    struct Case {
        const char* path;
        QByteArray received;
    };
    const Case cases[] = {
        {"/images/boot.img", "/images/boot.img"},
        {"a b;$(touch pwned)'\"\t`x`", "a b;$(touch pwned)'\"\t`x`"},
        {"-s.img", "./-s.img"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Buffer output;
        QVERIFY2(runner.Flash("boot", c.path, output.bytes), c.path);
        QCOMPARE(tool.read(QStringLiteral("args")), "flash\nboot\n" + c.received + '\n');
    }
    // Had a shell read the path, its touch command would have left this file in the current
    // folder; the next check covers the tool's own folder.
    QVERIFY(!QFile::exists(work.filePath(QStringLiteral("pwned"))));
    QVERIFY(!QFile::exists(tool.file(QStringLiteral("pwned"))));

    Buffer output;
    QVERIFY(runner.Reboot(output.bytes));
    QCOMPARE(tool.read(QStringLiteral("args")), QByteArray("reboot\n"));
    QCOMPARE(tool.read(QStringLiteral("cwd")).trimmed(), QFile::encodeName(work.path()));
    QCOMPARE(tool.read(QStringLiteral("env")), QByteArray("passed on"));
    // The tool inherits standard input: its descriptor 0 must lead to the same target as that of
    // the test process.
    QCOMPARE(QString::fromLocal8Bit(tool.read(QStringLiteral("stdin")).trimmed()),
             QFile::symLinkTarget(QStringLiteral("/proc/self/fd/0")));

    // Bytes that cannot reach the tool unchanged are not sent altered: nothing starts.
    QFile::remove(tool.file(QStringLiteral("args")));
    Buffer untouched('x');
    // The bytes FF and FE do not occur in UTF-8, so turning the path into text and back would
    // change them. The record of the previous call was removed above, so its absence shows that no
    // tool ran.
    QVERIFY(!runner.Flash("boot", "\xFF\xFE.img", untouched.bytes));
    QCOMPARE(untouched.text(), Buffer('x').text());
    QVERIFY(!QFile::exists(tool.file(QStringLiteral("args"))));
}

void TestRunner::pinnedCallsCarryTheSerial_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::newRow("plain") << QByteArray("0123456789ABCDEF");
    // The serial may hold blanks and a tab but no line break, since the tool records one argument
    // per line.
    QTest::newRow("blanks and shell text") << QByteArray(" a b;$(touch pwned) 	'\"");
    // Unlike an image path, a serial gets no "./" in front: it must arrive unchanged as the value
    // of -s.
    QTest::newRow("like an option") << QByteArray("-w");
    QTest::newRow("usb path") << QByteArray("usb:1-2.3");
    QTest::newRow("network phone") << QByteArray("tcp:127.0.0.1:5555");
}

void TestRunner::pinnedCallsCarryTheSerial() {
    QFETCH(QByteArray, serial);
    FakeTool tool("d=$(dirname \"$0\"); for a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                  "\"$d/args\"; echo OKAY");
    // The null stop means that nothing can interrupt these calls.
    CFastbootRunner runner(tool.dir(), nullptr, serial);
    Buffer output;
    QVERIFY(runner.Flash("boot", "/images/boot.img", output.bytes));
    QCOMPARE(tool.read(QStringLiteral("args")),
             "-s\n" + serial + "\nflash\nboot\n/images/boot.img\n");
    QVERIFY(runner.Reboot(output.bytes));
    QCOMPARE(tool.read(QStringLiteral("args")), "-s\n" + serial + "\nreboot\n");
    QVERIFY(!QFile::exists(tool.file(QStringLiteral("pwned"))));

    // Bytes the tool would receive altered name another phone: nothing starts.
    QFile::remove(tool.file(QStringLiteral("args")));
    // The added byte makes the serial invalid UTF-8. Both calls must refuse it, even the reboot,
    // which otherwise forgives almost any outcome.
    CFastbootRunner odd(tool.dir(), nullptr, serial + "\xFF");
    QVERIFY(!odd.Flash("boot", "/images/boot.img", output.bytes));
    QVERIFY(!odd.Reboot(output.bytes));
    QVERIFY(!QFile::exists(tool.file(QStringLiteral("args"))));
}

// A signal already raised keeps both calls from starting the tool: the script would leave the file
// "ran", and the buffer keeps its fill.
void TestRunner::stopBeforeCall() {
    FakeTool tool("touch \"$(dirname \"$0\")/ran\"; echo OKAY");
    auto stop = std::make_shared<StopSignal>();
    stop->Request();
    CFastbootRunner runner(tool.dir(), stop);
    Buffer output('x');
    QVERIFY(!runner.Flash("boot", "boot.img", output.bytes));
    QVERIFY(!runner.Reboot(output.bytes));
    QCOMPARE(output.text(), Buffer('x').text());
    QVERIFY(!QFile::exists(tool.file(QStringLiteral("ran"))));
}

// The exec makes sleep take over the shell's process, so the recorded pid is that of the process
// that hangs and has to be killed.
void TestRunner::stopDuringCall() {
    // The tool prints OKAY, then would hang on for a minute.
    FakeTool tool("echo $$ > \"$(dirname \"$0\")/pid\"; echo OKAY; exec sleep 60");
    auto stop = std::make_shared<StopSignal>();
    const CFastbootRunner runner(tool.dir(), stop);
    CFastbootRunner copy = runner; // the worker runs a copy; the stop is shared

    QElapsedTimer timer;
    timer.start();
    Buffer output;
    {
        DelayedStop later(stop, std::chrono::milliseconds(300));
        // The word was printed, yet a stopped write is not a success.
        QVERIFY(!copy.Flash("boot", "boot.img", output.bytes));
    }
    QVERIFY2(timer.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(output.text(), QByteArray("OKAY\n"));

    const pid_t pid = tool.read(QStringLiteral("pid")).trimmed().toInt();
    // Needed before the kill below: a missing or empty pid file gives 0, and kill with pid 0
    // addresses the test's own process group.
    QVERIFY(pid > 0);
    // Killed and reaped: not even a zombie is left.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestRunner::rebootIsBoundedWritesAreNot() {
    // A reboot that waits for a phone that went away is ended at its bound, with what it said
    // so far; a write that takes longer than that bound is never ended.
    FakeTool tool("if [ \"$1\" = reboot ]; then echo '< waiting for any device >'; "
                  "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60; fi; sleep 1; echo OKAY");
    CFastbootRunner runner(tool.dir());
    // Lies between the two behaviours: the write sleeps for 1 second, well past 300 ms, and would
    // be cut off if the limit applied to it, while the reboot would sleep for 60.
    runner.SetRebootLimit(std::chrono::milliseconds(300));

    Buffer written;
    const ToolAnswer write = runner.Flash("boot", "boot.img", written.bytes);
    QVERIFY2(write.ok, written.bytes);
    QCOMPARE(write.end, ToolAnswer::End::Finished);

    QElapsedTimer timer;
    timer.start();
    Buffer rebooted;
    const ToolAnswer reboot = runner.Reboot(rebooted.bytes);
    // The lower bound shows that the reboot was ended by its limit and did not fail earlier for
    // another reason.
    QVERIFY2(timer.elapsed() >= 300 && timer.elapsed() < 300 + TimeoutScale::endingMs(),
             qPrintable(QString::number(timer.elapsed())));
    // Being ended at the limit is not forgiven as a bad exit code is: the tool never finished.
    QVERIFY(!reboot.ok);
    QCOMPARE(reboot.end, ToolAnswer::End::TimedOut);
    QCOMPARE(rebooted.text(), QByteArray("< waiting for any device >\n"));
    const pid_t pid = tool.read(QStringLiteral("pid")).trimmed().toInt();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), -1); // killed and reaped
}

// A runner made without arguments looks for its tool under the executable's folder, so the current
// folder has no say in which program runs.
void TestRunner::defaultToolBesideExecutable() {
    QCOMPARE(CFastbootRunner::GetAppDir(), QCoreApplication::applicationDirPath());
    QCOMPARE(CFastbootRunner().ToolPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/cmd/fastboot"));
}

void TestRunner::realFlash_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QByteArray>("partition");
    QTest::addColumn<bool>("written");
    // Kept apart from "written" because the word alone proves nothing: the refused write shows it
    // and still has to fail.
    QTest::addColumn<bool>("saysOkay");

    QTest::newRow("write arrives") << QStringList{} << QByteArray("modem") << true << true;
    // The upload line of a refused write already says OKAY.
    QTest::newRow("refused write")
        << QStringList{QStringLiteral("--fail-flash"), QStringLiteral("sdi")} << QByteArray("sdi")
        << false << true;
    QTest::newRow("connection dropped")
        << QStringList{QStringLiteral("--drop-during-download"), QStringLiteral("boot")}
        << QByteArray("boot") << false << false;
}

void TestRunner::realFlash() {
    QFETCH(QStringList, simArgs);
    QFETCH(QByteArray, partition);
    QFETCH(bool, written);
    QFETCH(bool, saysOkay);

    PHONESIM_START(sim, simArgs);
    QTemporaryDir dir;
    const int row = RowOf(partition.constData());
    const QString image = dir.filePath(QLatin1String(g_imageTable[row].pszFile));
    // Larger than one read of the client's output pipe and not a multiple of 4096.
    QVERIFY(ImageSetMaker::writeImage(image, row, 300000));

    GuardedRunner guarded;
    // The real client writes in many small pieces; each reaches the observer on the thread
    // that runs the tool, and together they are the text collected.
    QByteArray observed;
    int pieces = 0;
    // Only noted here and checked after the call, because a failing QVERIFY inside the lambda
    // would return from the lambda alone and let the case go on.
    bool otherThread = false;
    const std::thread::id caller = std::this_thread::get_id();
    guarded.runner.SetTextObserver([&](const char* data, std::size_t size) {
        observed.append(data, qsizetype(size));
        ++pieces;
        otherThread = otherThread || std::this_thread::get_id() != caller;
    });
    Buffer output;
    const bool flashed = bool(guarded.runner.Flash(
        partition.constData(), QFile::encodeName(image).constData(), output.bytes));
    // Comes before the result checks, so a hang ended by the guard is reported as such and not as
    // a wrong verdict.
    QVERIFY2(!guarded.stop->IsRequested(), "the client hung");
    QVERIFY2(flashed == written, output.bytes);
    // Equal only because this text fits the buffer; for longer output the buffer would hold just
    // the end of what the observer saw.
    QCOMPARE(observed, output.text());
    QVERIFY(pieces > 0);
    QVERIFY(!otherThread);
    QCOMPARE(output.text().toUpper().contains("OKAY"), saysOkay);
    if (written) {
        // The same row and size give the same bytes as writeImage put into the file, so this
        // compares what the phone received with what was sent.
        QCOMPARE(sim.stored(QString::fromLatin1(partition)), ImageSetMaker::content(row, 300000));
    } else {
        QVERIFY(output.text().contains("FAILED"));
        QVERIFY(!sim.hasStored(QString::fromLatin1(partition)));
    }
}

void TestRunner::realReboot_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("journaled");
    QTest::newRow("phone restarts") << QStringList{} << true;
    // The real client fails here, and the journal shows that no reboot took place, but the call
    // still answers true by the rule for reboots.
    QTest::newRow("phone refuses, still true")
        << QStringList{QStringLiteral("--fail-reboot")} << false;
}

void TestRunner::realReboot() {
    QFETCH(QStringList, simArgs);
    QFETCH(bool, journaled);

    PHONESIM_START(sim, simArgs);
    GuardedRunner guarded;
    Buffer output;
    QVERIFY2(guarded.runner.Reboot(output.bytes), output.bytes);
    QVERIFY(!guarded.stop->IsRequested());
    QVERIFY(!output.text().isEmpty());
    QCOMPARE(sim.journal().contains(QStringLiteral("reboot")), journaled);
}

void TestRunner::realPathIsOneArgument() {
    PHONESIM_START(sim);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("a b;$(touch pwned)'\"`touch pwned2`"));
    QVERIFY(ImageSetMaker::writeImage(image, 11, 8192));

    GuardedRunner guarded;
    Buffer output;
    QVERIFY2(guarded.runner.Flash("boot", QFile::encodeName(image).constData(), output.bytes),
             output.bytes);
    QCOMPARE(sim.stored(QStringLiteral("boot")), ImageSetMaker::content(11, 8192));
    // A touch run by a shell would create its file in the current folder; the image's folder is
    // checked as well, in case the command ran there.
    for (const QString& where : {dir.path(), QDir::currentPath()}) {
        QVERIFY(!QFile::exists(where + QStringLiteral("/pwned")));
        QVERIFY(!QFile::exists(where + QStringLiteral("/pwned2")));
    }
}

void TestRunner::realPinnedRunReachesOnlyItsPhone() {
    // The default phone (ANDROID_SERIAL) is another one: -s wins, for the write and the reboot.
    PHONESIM_START(pinned);
    // Must start after the pinned phone, so that the environment points to the wrong one and only
    // the -s argument can lead to the right one.
    PHONESIM_START(other); // its serial is the one left in ANDROID_SERIAL
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("boot.img"));
    QVERIFY(ImageSetMaker::writeImage(image, 11, 8192));

    auto stop = std::make_shared<StopSignal>();
    DelayedStop guard(stop, std::chrono::seconds(60));
    // Built by hand because GuardedRunner takes no serial; the stop and its 60 second guard work
    // the same way.
    CFastbootRunner runner(TestPaths::binDir() + QStringLiteral("/cmd"), stop,
                           pinned.serial().toLatin1());
    Buffer output;
    QVERIFY2(runner.Flash("boot", QFile::encodeName(image).constData(), output.bytes),
             output.bytes);
    Buffer rebooted;
    QVERIFY2(runner.Reboot(rebooted.bytes), rebooted.bytes);
    QVERIFY(!stop->IsRequested());
    QCOMPARE(pinned.stored(QStringLiteral("boot")), ImageSetMaker::content(11, 8192));
    QCOMPARE(pinned.journal().last(), QStringLiteral("reboot"));
    // The whole journal must be empty: neither the write nor the reboot may have touched the other
    // phone.
    QCOMPARE(other.journal(), QStringList());
}

void TestRunner::realRelativePathWithDash() {
    PHONESIM_START(sim);
    WorkFolder work;
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    // Read as options, "-w.img" would ask for a wipe and then fail on an unknown option.
    QVERIFY(ImageSetMaker::writeImage(work.filePath(QStringLiteral("-w.img")), 6, 4096));

    GuardedRunner guarded;
    Buffer output;
    // The path is relative on purpose: it gets "./" in front and is found only because the tool
    // runs in the work folder.
    QVERIFY2(guarded.runner.Flash("splash", "-w.img", output.bytes), output.bytes);
    QCOMPARE(sim.stored(QStringLiteral("splash")), ImageSetMaker::content(6, 4096));
}

void TestRunner::realManyCallsLeaveNothing() {
    PHONESIM_START(sim);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("rpm.mbn"));
    QVERIFY(ImageSetMaker::writeImage(image, 2, 4096));
    const QByteArray path = QFile::encodeName(image);

    GuardedRunner guarded;
    Buffer first;
    // One call goes before the counting, so that anything opened once on first use belongs to the
    // baseline and is not taken for a leak.
    QVERIFY2(guarded.runner.Flash("rpm", path.constData(), first.bytes), first.bytes);
    const int descriptors = ProcessProbe::OpenDescriptors();
    const int children = ProcessProbe::Children(::getpid()); // phonesim
    for (int call = 0; call < 100; ++call) {
        Buffer output;
        QVERIFY2(guarded.runner.Flash("rpm", path.constData(), output.bytes), output.bytes);
    }
    // A single descriptor left open per call would make this count 100 higher, and an unreaped
    // tool would do the same to the children below.
    QCOMPARE(ProcessProbe::OpenDescriptors(), descriptors);
    QCOMPARE(ProcessProbe::Children(::getpid()), children);
}

// Creates a QCoreApplication without a GUI, which applicationDirPath needs. The moc file is
// included after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestRunner)
#include "test_runner.moc"
