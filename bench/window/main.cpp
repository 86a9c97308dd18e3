// Measures the upgrade window: the longest stall of its event loop during a run whose tool
// prints a lot quickly, how many of the tool's live lines reach the window in its busiest second
// during such a run, the time from process start to the window shown, peak memory during
// a run into phonesim, and the time from closing the window mid-run to the process's end.
// Each figure but the stall comes from a child process of this same program (--child MODE).
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/tool/CFastbootRunner.h"
#include "tests/support/BenchChild.h"
#include "tests/support/Child.h"
#include "tests/support/FakeClient.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/LoopStallProbe.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProcessSample.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WorkFolder.h"
#include "ui/common/CWindowHost.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<CUpgradeDlg> MakeWindow(const QString& toolDir) {
    UpgradeDlgSeams seams;
    seams.dialogs = std::make_shared<FakeDialogs>(); // every box answered at once
    seams.toolDir = toolDir;
    return std::make_unique<CUpgradeDlg>(nullptr, std::move(seams));
}

// Passes every operation to the window and notes when each tool line reached it.
class CountingHost : public UpgradeHost {
  public:
    explicit CountingHost(UpgradeHost& window) : m_window(window) { m_clock.start(); }
    bool AppendLog(const char* text) override { return m_window.AppendLog(text); }
    void ClearLogAndStatus() override { m_window.ClearLogAndStatus(); }
    void ShowPass() override { m_window.ShowPass(); }
    void ShowFail() override { m_window.ShowFail(); }
    void EnableUpgrade(bool enable) override { m_window.EnableUpgrade(enable); }
    void EnableStop() override { m_window.EnableStop(); }
    void PromptBootloader() override { m_window.PromptBootloader(); }
    void RowStarted(int index) override { m_window.RowStarted(index); }
    void RowConfirmed(int index) override { m_window.RowConfirmed(index); }
    void ToolText(const char* line) override {
        m_shown.push_back(m_clock.nsecsElapsed());
        m_window.ToolText(line);
    }

    // The most lines that reached the window within any one second.
    int BusiestSecond() const {
        int most = 0;
        std::deque<qint64> second;
        for (qint64 at : m_shown) {
            second.push_back(at);
            while (at - second.front() >= 1000000000)
                second.pop_front();
            most = std::max(most, int(second.size()));
        }
        return most;
    }
    int Total() const { return int(m_shown.size()); }

  private:
    UpgradeHost& m_window;
    QElapsedTimer m_clock;
    std::vector<qint64> m_shown; // on the window's thread only
};

// Every call, the listing too, runs body as sh commands.
void AnswerEveryCall(FakeClient& tool, const QByteArray& body) {
    tool.setRoutes({{FakeClient::ANY, "", FakeClient::To::Script, body},
                    {FakeClient::UNPINNED, "devices", FakeClient::To::Script, body}});
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Child modes. Each says one line "RESULT <value>" or a stage's marker.
int ChildStartup() {
    auto dlg = MakeWindow(QString());
    dlg->show();
    QTimer::singleShot(0, [] {
        BenchChild::say("SHOWN");
        QCoreApplication::exit(0);
    });
    return QApplication::exec();
}

int ChildRun(const QString& toolDir) {
    auto dlg = MakeWindow(toolDir);
    dlg->show();
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    QTimer::singleShot(0, upgrade, &QPushButton::click);
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (upgrade->isEnabled() || clock.elapsed() > 120000)
            QCoreApplication::exit(0);
    });
    poll.start(20);
    QApplication::exec();
    BenchChild::sayResult({double(ProcessSample::Take().peakRssKiB)});
    return 0;
}

int ChildClose(const QString& toolDir) {
    {
        auto dlg = MakeWindow(toolDir);
        auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
        QTimer::singleShot(0, upgrade, &QPushButton::click);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (ProcessProbe::LiveChild(QCoreApplication::applicationPid(), "fastboot") != 0) {
                poll.stop();
                BenchChild::say("CLOSING");
                dlg->close();
            }
        });
        poll.start(20);
        dlg->exec(); // the program's own end, as CUpgradeApp does it
        dlg->WaitForWorker(std::chrono::milliseconds(1500));
    }
    return 0;
}

// Parent side. The run's phone for a child: ANDROID_SERIAL.
QProcessEnvironment PhoneOf(const PhoneSim& phone) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("ANDROID_SERIAL"), phone.serial());
    return env;
}

// The longest gap between two turns of the window's event loop during one run.
// Config.ini comes from the current folder, the work folder.
double MeasureStall(const QString& toolDir) {
    auto dlg = MakeWindow(toolDir);
    dlg->show();
    auto* upgrade = Child<QPushButton>(*dlg, "IDC_UPGRADE");
    LoopStallProbe stall;
    upgrade->click();
    QElapsedTimer limit;
    limit.start();
    while (!upgrade->isEnabled() && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stall.Stop();
    return stall.WorstMs();
}

// A loud run whose gate passes the window's operations through a counter: the busiest second's
// count of tool lines that reached the window, and the loop's longest stall meanwhile.
struct LiveLines {
    int busiest = 0;
    int total = 0;
    double stallMs = 0;
};

LiveLines MeasureLiveLines(const QString& toolDir, const QString& folder) {
    auto dlg = MakeWindow(toolDir);
    dlg->show();
    CountingHost counting(*dlg);
    QObject context;
    auto stop = std::make_shared<StopSignal>();
    auto gate = std::make_shared<CWindowHost>(context, counting, stop);
    const RunStartResult plan = CRunStart().Check(QFile::encodeName(folder));
    std::atomic<bool> ended{false};

    LoopStallProbe stall;
    std::thread worker([&] {
        CFastbootRunner runner(toolDir, stop);
        (void)UpgradeWorker(*gate, runner, plan, stop).Run();
        ended = true;
    });
    QElapsedTimer limit;
    limit.start();
    while (!ended && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    stall.Stop();
    gate->Close();
    worker.join();
    return {counting.BusiestSecond(), counting.Total(), stall.WorstMs()};
}

int Parent(int rounds) {
    WorkFolder work;
    const QString images = work.makeImages();
    if (images.isEmpty() || !work.writeConfig(images)) {
        std::fprintf(stderr, "cannot set up the work folder: %s\n", qPrintable(work.errorString()));
        return 1;
    }

    // A tool that prints 2 MB quickly for every call, then the verdict.
    FakeClient loud;
    AnswerEveryCall(loud,
                    "yes \"Writing 'partition'                                 OKAY [  0.000s]\" "
                    "| head -c 2000000 >&2\necho 'Finished. OKAY' >&2\nexit 0");
    const QString loudDir = loud.dir();

    // One that prints its 2 MB over about half a second, the way a slow transfer talks: the
    // window would otherwise see one line a call, as every other call overtakes the rest.
    FakeClient steady;
    AnswerEveryCall(steady,
                    "i=0\nwhile [ $i -lt 25 ]; do\n"
                    "  yes \"Sending sparse 'partition' $i/25 (80 KB)                OKAY\" "
                    "| head -c 80000 >&2\n  sleep 0.02\n  i=$((i+1))\ndone\n"
                    "echo 'Finished. OKAY' >&2\nexit 0");
    const QString steadyDir = steady.dir();

    std::vector<double> stalls, startups, peaks, closes, busiest, liveStalls;
    int liveTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        stalls.push_back(MeasureStall(loudDir));
        const LiveLines live = MeasureLiveLines(steadyDir, images);
        busiest.push_back(live.busiest);
        liveStalls.push_back(live.stallMs);
        liveTotal += live.total;

        BenchChild startup(QStringLiteral("startup"), {}, work.path());
        startups.push_back(double(startup.waitForLine("SHOWN")));
        startup.waitForEnd(10000);

        PHONESIM_START_OR_RETURN(phone);
        BenchChild run(QStringLiteral("run"), {}, work.path(), PhoneOf(phone));
        peaks.push_back(run.result(1).value(0) / 1024.0);
        run.waitForEnd(10000);

        PHONESIM_START_OR_RETURN(hanging, QStringLiteral("--hang-on"), QStringLiteral("sbl1"));
        BenchChild closing(QStringLiteral("close"), {}, work.path(), PhoneOf(hanging));
        const qint64 closedAt = closing.waitForLine("CLOSING");
        closing.waitForEnd(10000);
        closes.push_back(closedAt < 0 ? -1.0 : double(closing.elapsed() - closedAt));
    }

    auto report = [](const char* what, const std::vector<double>& v, const char* unit,
                     double target) {
        std::printf("%-44s median %8.1f %s  worst %8.1f %s  (target < %.0f %s)\n", what, Median(v),
                    unit, *std::max_element(v.begin(), v.end()), unit, target, unit);
    };
    std::printf("bench_window: %d rounds\n", rounds);
    report("longest event-loop stall during a loud run", stalls, "ms", 30);
    std::printf("%-44s median %8.1f     worst %8.1f     (target <= 21 a second)\n",
                "tool lines reaching the window, busiest 1 s", Median(busiest),
                *std::max_element(busiest.begin(), busiest.end()));
    std::printf("  (%d lines shown in all, over %d runs of 13 calls of 2 MB in 0.5 s each)\n",
                liveTotal, rounds);
    report("longest stall while they are counted", liveStalls, "ms", 30);
    report("process start to window shown (offscreen)", startups, "ms", 300);
    report("peak memory of a run into phonesim", peaks, "MiB", 60);
    report("window closed mid-run to process end", closes, "ms", 1000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString mode;
    QStringList childArgs;
    if (BenchChild::runsAsChild(args, &mode, &childArgs)) {
        const QString toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
        if (mode == QLatin1String("startup"))
            return ChildStartup();
        if (mode == QLatin1String("run"))
            return ChildRun(toolDir);
        if (mode == QLatin1String("close"))
            return ChildClose(toolDir);
        return 2;
    }
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 5;
    return Parent(rounds);
}
