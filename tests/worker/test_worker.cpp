// The flash sequence worker: against a scripted runner for exact call orders and errors, and
// through the real fastboot client into phonesim for what a phone sees. Also the launcher.
#include "engine/run/CRunStart.h"
#include "engine/run/CWorkerLauncher.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/StopSignal.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/tool/CFastbootRunner.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/RealRun.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedRunner.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <future>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ToolAnswer::End)

namespace {

const QString FOLDER = QStringLiteral("/images");

QString logOf(const char* text) {
    return QStringLiteral("log:") + QLatin1String(text);
}

// What the host sees before the first write: nothing else may come between these.
QStringList startCalls() {
    return {QStringLiteral("upgrade:off"), QStringLiteral("stop:on"), logOf("Wait insert Phone..."),
            QStringLiteral("prompt"), QStringLiteral("clear")};
}

// A loopback port where nothing answers: bound but not listening, so every connection is
// refused, and held while it lives, so that no simulator of a test running beside this one
// can take it and be reached (and rebooted) by a client still retrying it.
class ReservedPort {
  public:
    ReservedPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ReservedPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    quint16 port() const { return m_port; }

  private:
    int m_fd;
    quint16 m_port = 0;
};

// Runs the worker on a thread of its own; fails the test if it has not ended within limitMs.
std::optional<RunVerdict> runOnThread(UpgradeWorker& worker, int limitMs) {
    auto result = std::async(std::launch::async, [&worker] { return worker.Run(); });
    if (result.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready) {
        qCritical("the worker did not end in time");
        return std::nullopt; // the future's destructor still waits; the test's time-out ends the
                             // rest
    }
    return result.get();
}

} // namespace

class TestWorker : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // scripted runner
    void callOrder_data();
    void callOrder();
    void errorTakesFailureEnding_data();
    void errorTakesFailureEnding();
    void folderThatDoesNotFitIsNotCut();
    void stopEndsQuietly_data();
    void stopEndsQuietly();

    // real fastboot into phonesim
    void fullRun();
    void refusedWrite_data();
    void refusedWrite();
    void droppedConnection();
    void toolCannotStart_data();
    void toolCannotStart();
    void imageRemovedAfterCheck();
    void rebootToVanishedPhone();
    void windowGoneWhileToolHangs();
    void windowGoneInsideHostCall_data();
    void windowGoneInsideHostCall();

    // launcher
    void launcherRunsJobDetachedAtRaisedPriority();
    void launcherThreadCreationFails();

  private:
    const ImageFolder m_images;
};

void TestWorker::callOrder_data() {
    QTest::addColumn<int>("failRow"); // -1: every write answers OKAY
    QTest::addColumn<ToolAnswer::End>("rebootEnd");
    QTest::addColumn<QByteArray>("rebootText");
    // After the refused write's own text, the log lines of the rescue.
    QTest::addColumn<QStringList>("rescueLog");

    using End = ToolAnswer::End;
    const QString rebooting = QStringLiteral("Rebooting OKAY");
    QTest::newRow("all written") << -1 << End::Finished << QByteArray() << QStringList();
    QTest::newRow("row 0 refused")
        << 0 << End::Finished << rebooting.toLatin1() << QStringList{rebooting};
    QTest::newRow("row 4 refused")
        << 4 << End::Finished << rebooting.toLatin1() << QStringList{rebooting};
    QTest::newRow("row 12 refused")
        << 12 << End::Finished << rebooting.toLatin1() << QStringList{rebooting};
    QTest::newRow("reboot prints nothing") << 4 << End::Finished << QByteArray() << QStringList{""};
    QTest::newRow("reboot cannot start")
        << 4 << End::NotStarted << QByteArray()
        << QStringList{"Cannot start /tools/fastboot: No such file or directory"};
    QTest::newRow("reboot not answered")
        << 4 << End::TimedOut << QByteArray("< waiting for any device >")
        << QStringList{"< waiting for any device >", "The phone did not answer the reboot"};
    QTest::newRow("reboot not answered, silent")
        << 4 << End::TimedOut << QByteArray() << QStringList{"The phone did not answer the reboot"};
}

void TestWorker::callOrder() {
    QFETCH(int, failRow);
    QFETCH(ToolAnswer::End, rebootEnd);
    QFETCH(QByteArray, rebootText);
    QFETCH(QStringList, rescueLog);

    FakeUpgradeHost host;
    host.recordNotifications = true;
    const RunStartResult plan = UncheckedPlanFor(QFile::encodeName(FOLDER));
    ScriptedRunner runner;
    if (failRow >= 0)
        runner.failPartition = g_imageTable[failRow].pszPartition;
    runner.rebootEnd = rebootEnd;
    runner.rebootText = rebootText;

    const RunVerdict result = UpgradeWorker(host, runner, plan).Run();

    // The notifications keep their place among the operations: a row starts after its progress
    // line, its tool line comes while it runs, it is confirmed after its text is logged.
    QStringList expected = startCalls();
    QStringList expectedRunner;
    const int lastRow = failRow >= 0 ? failRow : IMAGE_COUNT - 1;
    for (int i = 0; i <= lastRow; ++i) {
        const ImageEntry& row = g_imageTable[i];
        expected << logOf(row.pszProgress) << QStringLiteral("started:%1").arg(i);
        expectedRunner
            << QStringLiteral("flash %1 %2/%3").arg(row.pszPartition, FOLDER, row.pszFile);
        if (i == failRow) {
            const QString refused = QString::fromLatin1(runner.refusedText);
            expected << QStringLiteral("text:") + refused << QStringLiteral("log:") + refused;
        } else {
            const QString answer = QStringLiteral("OKAY ") + QLatin1String(row.pszPartition);
            expected << QStringLiteral("text:") + answer << QStringLiteral("log:") + answer
                     << QStringLiteral("confirmed:%1").arg(i);
        }
    }
    if (failRow < 0) {
        expected << logOf("Phone Upgrade Finish") << QStringLiteral("upgrade:on")
                 << QStringLiteral("pass");
    } else {
        // An empty reboot answer is an empty line.
        expectedRunner << QStringLiteral("reboot");
        if (!rebootText.isEmpty())
            expected << QStringLiteral("text:") + QString::fromLatin1(rebootText);
        for (const QString& line : rescueLog)
            expected << QStringLiteral("log:") + line;
        expected << QStringLiteral("fail") << QStringLiteral("upgrade:on");
    }
    QCOMPARE(host.Calls(), expected);
    QCOMPARE(runner.calls, expectedRunner);
    QCOMPARE(result, failRow < 0 ? RunVerdict::Passed : RunVerdict::Failed);
    QVERIFY2(!runner.observer, "the worker left its observer in the runner");
}

void TestWorker::errorTakesFailureEnding_data() {
    QTest::addColumn<QByteArray>("throwAt"); // the log line whose append fails, or "prompt"
    QTest::addColumn<int>("flashes");

    QTest::newRow("before the prompt") << QByteArray("Wait insert Phone...") << 0;
    QTest::newRow("in the prompt") << QByteArray("prompt") << 0;
    QTest::newRow("logging a progress message") << QByteArray("Write tz file...") << 3;
    QTest::newRow("logging the tool's text") << QByteArray("OKAY rpm") << 3;
    QTest::newRow("logging the finish") << QByteArray("Phone Upgrade Finish") << IMAGE_COUNT;
}

void TestWorker::errorTakesFailureEnding() {
    QFETCH(QByteArray, throwAt);
    QFETCH(int, flashes);

    FakeUpgradeHost host;
    const RunStartResult plan = UncheckedPlanFor(QFile::encodeName(FOLDER));
    host.onAppendLog = [throwAt](const char* text) {
        if (throwAt == text)
            throw std::bad_alloc();
    };
    host.onPrompt = [throwAt] {
        if (throwAt == "prompt")
            throw std::bad_alloc();
    };
    ScriptedRunner runner;

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
    QVERIFY(!calls.contains(QStringLiteral("pass")));
    QCOMPARE(runner.calls.size(), flashes);
    QVERIFY(!runner.calls.contains(QStringLiteral("reboot"))); // no write failed
    // The log and the record say why: the program's own error, not the phone's.
    const QString why = QString::fromLocal8Bit(OperatorTexts::RunError(std::bad_alloc().what()));
    QCOMPARE(host.Failure(), why);
    QCOMPARE(calls.at(calls.size() - 3), QStringLiteral("log:") + why);
}

void TestWorker::folderThatDoesNotFitIsNotCut() {
    // The window refuses such a folder before a run; should one arrive anyway, it is refused
    // as a failed write, never cut into a path that names another file.
    FakeUpgradeHost host;
    const RunStartResult plan = UncheckedPlanFor(QByteArray(1020, 'a'));
    ScriptedRunner runner;

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);
    QCOMPARE(runner.calls, QStringList{QStringLiteral("reboot")});
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(startCalls().size()),
             (QStringList{logOf("Write modem file..."),
                          logOf("The upgrade folder path is too long"), logOf("Rebooting OKAY"),
                          QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
}

void TestWorker::stopEndsQuietly_data() {
    QTest::addColumn<QByteArray>("stopAt"); // where the window goes away
    QTest::addColumn<int>("flashes");

    QTest::newRow("during the prompt") << QByteArray("prompt") << 0;
    QTest::newRow("while logging a progress message") << QByteArray("Write sdi file...") << 4;
    QTest::newRow("while the tool writes") << QByteArray("flash sdi") << 5;
    QTest::newRow("while the tool writes the last row") << QByteArray("flash system") << 13;
}

void TestWorker::stopEndsQuietly() {
    QFETCH(QByteArray, stopAt);
    QFETCH(int, flashes);

    // The host records every call, also those after the stop, to show the worker keeps away.
    FakeUpgradeHost host;
    const RunStartResult plan = UncheckedPlanFor(QFile::encodeName(FOLDER));
    auto stop = std::make_shared<StopSignal>();
    int callsAtStop = -1;
    auto raise = [&] {
        stop->Request();
        callsAtStop = host.Calls().size();
    };
    host.onPrompt = [&] {
        if (stopAt == "prompt")
            raise();
    };
    host.onAppendLog = [&](const char* text) {
        if (stopAt == text)
            raise();
    };
    ScriptedRunner runner;
    runner.onFlash = [&](const char* partition) {
        if (stopAt == "flash " + QByteArray(partition))
            raise();
    };
    // The refusal would call for a rescue reboot, which must not come with the window gone.
    runner.failPartition = stopAt.startsWith("flash ") ? stopAt.mid(6) : QByteArray("sdi");

    QCOMPARE(UpgradeWorker(host, runner, plan, stop).Run(), RunVerdict::Stopped);
    QVERIFY(callsAtStop >= 0);
    QCOMPARE(runner.calls.size(), flashes);
    QVERIFY(!runner.calls.contains(QStringLiteral("reboot")));
    // Any host call after the stop would have been recorded by this host only if it ignored
    // the signal; the worker itself must not have made one that took effect.
    QCOMPARE(host.Calls().size(), callsAtStop);
}

void TestWorker::fullRun() {
    PHONESIM_START(sim);
    FakeUpgradeHost host;
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner = RealRunner();

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Passed);

    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * IMAGE_COUNT + 1);
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        const ImageEntry& row = g_imageTable[i];
        QCOMPARE(log[2 * i], QLatin1String(row.pszProgress));
        const QString& text = log[2 * i + 1];
        QVERIFY2(text.contains(QStringLiteral("Writing '%1'").arg(row.pszPartition)) &&
                     text.contains("OKAY"),
                 qPrintable(text));
        QCOMPARE(sim.stored(QLatin1String(row.pszPartition)),
                 ImageSetMaker::content(i, ImageSetMaker::defaultSize(i)));
    }
    QCOMPARE(log.last(), QStringLiteral("Phone Upgrade Finish"));
    QCOMPARE(Flashed(sim), PartitionsBefore(IMAGE_COUNT));
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(0, startCalls().size()), startCalls());
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("upgrade:on"), QStringLiteral("pass")}));
}

void TestWorker::refusedWrite_data() {
    QTest::addColumn<int>("row");
    QTest::newRow("modem") << 0;
    QTest::newRow("sdi") << 4;
    QTest::newRow("system") << 12;
}

void TestWorker::refusedWrite() {
    QFETCH(int, row);
    const QString partition = QLatin1String(g_imageTable[row].pszPartition);
    PHONESIM_START(sim, QStringLiteral("--fail-flash"), partition);
    FakeUpgradeHost host;
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner = RealRunner();

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);

    // The refused write's own text, then the reboot's answer.
    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * row + 3);
    QCOMPARE(log[2 * row], QLatin1String(g_imageTable[row].pszProgress));
    const QString& refusal = log[2 * row + 1];
    QVERIFY2(refusal.contains(QStringLiteral("Writing '%1'").arg(partition)) &&
                 refusal.contains(QStringLiteral("FAILED (remote: 'writing '%1' failed (simulated "
                                                 "fault)')")
                                      .arg(partition)),
             qPrintable(refusal));
    const QString& answer = log.last();
    QVERIFY2(answer.contains(QStringLiteral("Rebooting")), qPrintable(answer));
    QVERIFY2(!answer.contains(QStringLiteral("Writing")), qPrintable(answer));
    QCOMPARE(Flashed(sim), PartitionsBefore(row));
    QCOMPARE(sim.journal().mid(row),
             (QStringList{QStringLiteral("fail ") + partition, QStringLiteral("reboot")}));
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
    // Why, in one line for the record: the refused call's FAILED line.
    QVERIFY2(
        host.Failure().startsWith(QStringLiteral("Writing '%1' FAILED (remote: ").arg(partition)),
        qPrintable(host.Failure()));
    QVERIFY(!host.Failure().contains(QLatin1Char('\n')));
}

void TestWorker::droppedConnection() {
    // The phone drops the connection half-way through sdi's upload: the client's own words
    // for it come before the reboot's answer.
    PHONESIM_START(sim, QStringLiteral("--drop-during-download"), QStringLiteral("sdi"));
    FakeUpgradeHost host;
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner = RealRunner();

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);
    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * 4 + 3);
    QCOMPARE(log[8], QStringLiteral("Write sdi file..."));
    QVERIFY2(log[9].contains(QStringLiteral("Sending 'sdi'")) &&
                 log[9].contains(QStringLiteral("FAILED (")),
             qPrintable(log[9]));
    QVERIFY2(log[10].contains(QStringLiteral("Rebooting")), qPrintable(log[10]));
}

void TestWorker::toolCannotStart_data() {
    QTest::addColumn<QString>("tool"); // what stands at cmd/fastboot
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QString() << QStringLiteral("No such file or directory");
    QTest::newRow("dangling link")
        << QStringLiteral("link") << QStringLiteral("No such file or directory");
    // execve needs an execute bit, also for root.
    QTest::newRow("not executable")
        << QStringLiteral("file") << QStringLiteral("Permission denied");
}

void TestWorker::toolCannotStart() {
    QFETCH(QString, tool);
    QFETCH(QString, reason);
    QTemporaryDir toolDir;
    const QString path = toolDir.filePath(QStringLiteral("fastboot"));
    if (tool == QLatin1String("link")) {
        QVERIFY(QFile::link(toolDir.filePath(QStringLiteral("gone")), path));
    } else if (tool == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho OKAY\n");
    }
    FakeUpgradeHost host;
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner(toolDir.path());

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);
    // Named once, after the row's message; the reboot fails the same way and adds nothing.
    QCOMPARE(host.LogAfterPrompt(),
             (QStringList{QStringLiteral("Write modem file..."),
                          QStringLiteral("Cannot start %1: %2").arg(path, reason)}));
    QCOMPARE(host.Failure(), QStringLiteral("Cannot start %1: %2").arg(path, reason));
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
}

void TestWorker::imageRemovedAfterCheck() {
    QTemporaryDir dir;
    QVERIFY(ImageSetMaker::write(dir.path()));
    const RunStartResult plan = PlanFor(dir.path());
    PHONESIM_START(sim);
    FakeUpgradeHost host;
    host.onPrompt = [&] { QFile::remove(dir.filePath(QLatin1String(g_imageTable[6].pszFile))); };
    CFastbootRunner runner = RealRunner();

    QCOMPARE(UpgradeWorker(host, runner, plan).Run(), RunVerdict::Failed);
    const QStringList log = host.LogAfterPrompt();
    QCOMPARE(log.size(), 2 * 6 + 3);
    QCOMPARE(log[12], QStringLiteral("Write splash file..."));
    QVERIFY2(log[13].contains(QStringLiteral("cannot load")), qPrintable(log[13]));
    QVERIFY2(log.last().contains(QStringLiteral("Rebooting")), qPrintable(log.last()));
    QCOMPARE(Flashed(sim), PartitionsBefore(6));
    QCOMPARE(sim.journal().last(), QStringLiteral("reboot"));
}

void TestWorker::rebootToVanishedPhone() {
    // The phone refuses modem and is gone by the rescue: the client of the reboot waits for an
    // address where nothing answers, without end, until the real bound ends it.
    PHONESIM_START(sim, QStringLiteral("--fail-flash"), QStringLiteral("modem"));
    ScopedEnv serial("ANDROID_SERIAL", qgetenv("ANDROID_SERIAL"));
    const ReservedPort silent;
    QVERIFY(silent.port() != 0);
    const QByteArray nowhere = "tcp:127.0.0.1:" + QByteArray::number(silent.port());
    FakeUpgradeHost host;
    host.onAppendLog = [&](const char* text) {
        if (QByteArray(text).contains("FAILED")) // the refusal, logged before the reboot
            serial.set(nowhere);
    };
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner = RealRunner();

    QElapsedTimer clock;
    clock.start();
    const RunVerdict result = UpgradeWorker(host, runner, plan).Run();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(result, RunVerdict::Failed);
    QVERIFY2(elapsed >= 10000 && elapsed < 14000, qPrintable(QString::number(elapsed)));
    const QStringList log = host.LogAfterPrompt();
    QVERIFY2(log.size() >= 3, qPrintable(log.join('|')));
    QCOMPARE(log.first(), QStringLiteral("Write modem file..."));
    QVERIFY2(log[1].contains(QStringLiteral("FAILED")), qPrintable(log[1]));
    QCOMPARE(log.last(), QStringLiteral("The phone did not answer the reboot"));
    QVERIFY2(host.Failure().contains(QStringLiteral("FAILED (remote: ")) &&
                 host.Failure().endsWith(QStringLiteral("; The phone did not answer the reboot")),
             qPrintable(host.Failure()));
    const QStringList calls = host.Calls();
    QCOMPARE(calls.mid(calls.size() - 2),
             (QStringList{QStringLiteral("fail"), QStringLiteral("upgrade:on")}));
    QCOMPARE(ProcessProbe::Children(::getpid(), "fastboot"), 0);
    QCOMPARE(sim.journal(), QStringList{QStringLiteral("fail modem")});
}

void TestWorker::windowGoneWhileToolHangs() {
    PHONESIM_START(sim, QStringLiteral("--hang-on"), QStringLiteral("sdi"));
    auto stop = std::make_shared<StopSignal>();
    FakeUpgradeHost host(stop);
    const RunStartResult plan = PlanFor(m_images.path());
    CFastbootRunner runner = RealRunner(stop);
    UpgradeWorker worker(host, runner, plan, stop);

    auto result = std::async(std::launch::async, [&worker] { return worker.Run(); });
    QTRY_VERIFY_WITH_TIMEOUT(host.LogAfterPrompt().contains(QStringLiteral("Write sdi file...")),
                             TimeoutScale::ms(10000));
    QTest::qWait(300); // the client is now waiting for phonesim's answer to flash:sdi
    QCOMPARE(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    const int callsAtStop = host.Calls().size();
    QElapsedTimer sinceStop;
    sinceStop.start();
    stop->Request();

    QCOMPARE(result.wait_for(TimeoutScale::ending()), std::future_status::ready);
    QCOMPARE(result.get(), RunVerdict::Stopped);
    QVERIFY2(sinceStop.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(sinceStop.elapsed())));
    QCOMPARE(host.Calls().size(), callsAtStop);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Mentioning(m_images.path()).isEmpty(),
                             TimeoutScale::endingMs());
    QTest::qWait(200); // a reboot started late would show in the journal by now
    QVERIFY(!sim.journal().contains(QStringLiteral("reboot")));
    QCOMPARE(Flashed(sim), PartitionsBefore(4));
}

void TestWorker::windowGoneInsideHostCall_data() {
    QTest::addColumn<QByteArray>("stopAt");
    QTest::addColumn<int>("flashes");
    QTest::newRow("in the prompt") << QByteArray("prompt") << 0;
    QTest::newRow("logging a progress message") << QByteArray("Write sdi file...") << 4;
}

void TestWorker::windowGoneInsideHostCall() {
    // The window goes away while the worker's thread waits in one of its operations: the run
    // must start no tool afterwards, reboot included.
    QFETCH(QByteArray, stopAt);
    QFETCH(int, flashes);
    PHONESIM_START(sim, QStringLiteral("--fail-flash"), QStringLiteral("sdi"));
    auto stop = std::make_shared<StopSignal>();
    FakeUpgradeHost host(stop);
    const RunStartResult plan = PlanFor(m_images.path());
    auto goneDuringCall = [stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->Request();
    };
    host.onPrompt = [&] {
        if (stopAt == "prompt")
            goneDuringCall();
    };
    host.onAppendLog = [&](const char* text) {
        if (stopAt == text)
            goneDuringCall();
    };
    CFastbootRunner runner = RealRunner(stop);
    UpgradeWorker worker(host, runner, plan, stop);

    QCOMPARE(runOnThread(worker, 10000), std::optional<RunVerdict>(RunVerdict::Stopped));
    QCOMPARE(Flashed(sim), PartitionsBefore(flashes));
    QCOMPARE(sim.journal().size(), flashes); // neither the refused sdi nor a reboot
    const QStringList calls = host.Calls();
    QVERIFY(!calls.contains(QStringLiteral("fail")));
    QVERIFY(!calls.contains(QStringLiteral("upgrade:on")));
}

void TestWorker::launcherRunsJobDetachedAtRaisedPriority() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> ranElsewhere{false};
    std::atomic<int> threadNice{0};
    const std::thread::id caller = std::this_thread::get_id();

    // What the job captured is gone once its end is reported: a program that ends right after
    // the wait must not race the worker still destroying the run's objects.
    auto runObjects = std::make_shared<int>(0);
    auto launcher = std::make_unique<CWorkerLauncher>();
    QVERIFY(launcher->Start([&, released, runObjects] {
        ranElsewhere = std::this_thread::get_id() != caller;
        errno = 0;
        threadNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        released.wait();
        return 1;
    }));
    QVERIFY(!launcher->WaitForEnd(std::chrono::milliseconds(50)));
    release.set_value();
    QVERIFY(launcher->WaitForEnd(std::chrono::seconds(5)));
    QCOMPARE(runObjects.use_count(), 1L);
    QVERIFY(ranElsewhere);
    if (geteuid() == 0) { // only root may lower a nice value
        QCOMPARE(threadNice.load(), CWorkerLauncher::WORKER_NICE);
        QCOMPARE(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())),
                 CWorkerLauncher::PROCESS_NICE);
    }

    // A launcher gone before its job ends leaves the job to finish on its own.
    std::promise<void> releaseLate;
    std::shared_future<void> releasedLate = releaseLate.get_future().share();
    std::promise<void> finished;
    QVERIFY(launcher->Start([releasedLate, &finished] {
        releasedLate.wait();
        finished.set_value();
        return 0;
    }));
    launcher.reset();
    releaseLate.set_value();
    QCOMPARE(finished.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

void TestWorker::launcherThreadCreationFails() {
    std::atomic<bool> ran{false};
    CWorkerLauncher launcher([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    QVERIFY(!launcher.Start([&ran] {
        ran = true;
        return 1;
    }));
    QTest::qWait(50);
    QVERIFY(!ran);
    QVERIFY(launcher.WaitForEnd(std::chrono::milliseconds(0))); // nothing is running
}

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
