// korvane-cli [--yes] [--serial SERIAL]... [--ticket TEXT] [--] FOLDER: the pre-flight check and
// the flash sequence of the window, with the console as the host, for scripts at the service
// bench, and a run record of each run; with --serial, every phone named at once, each in a run
// of its own; with --ticket, the one phone's repair ticket in its record.
// korvane-cli --history [--csv] [--serial SERIAL]: the run records.
// korvane-cli --phones: the phones the client lists, with their places and slots.
// korvane-cli --report FILE [--since DAY] [--until DAY]: the records of a period as a web page.
// korvane-cli --check FOLDER: everything the guard checks that needs no phone.
#include "cmdline/CCommandLine.h"
#include "engine/run/CImageGuard.h"
#include "engine/run/CRunStart.h"
#include "engine/run/CTicket.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/StopSignal.h"
#include "engine/station/CPhoneName.h"
#include "engine/station/CPhoneRun.h"
#include "engine/station/CSlotTable.h"
#include "history/CRecordedRun.h"
#include "settings/CIniFile.h"
#include "tools/korvane-cli/CConsoleHost.h"
#include "tools/korvane-cli/CConsoleLines.h"
#include "tools/korvane-cli/CHistoryCommand.h"
#include "tools/korvane-cli/CPhoneConsoleHost.h"
#include "tools/korvane-cli/CPhonesCommand.h"
#include "tools/korvane-cli/CRecordsAtExit.h"
#include "tools/korvane-cli/CReportCommand.h"
#include "tools/korvane-cli/CTerminalStatus.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int EXIT_PASS = 0;
constexpr int EXIT_FAIL = 1;
constexpr int EXIT_USAGE = CCommandLine::EXIT_USAGE;
constexpr int EXIT_MISSING = 3;
constexpr int EXIT_BUSY = 4;
constexpr int EXIT_REFUSED = 5; // refused before any write

// The one datum a signal handler may touch. It is the run's stop signal itself: Ctrl-C at a
// terminal also kills the running fastboot, and the worker must already see the stop when that
// tool's end comes back as a failed write, or it would start the rescue reboot and a verdict.
StopSignal g_interrupt;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop signal is raised in a handler");

extern "C" void OnInterrupt(int) {
    g_interrupt.Request();
}

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal closed: end the running tool like any interruption, rather than die of the
    // signal mid-flash with no verdict.
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (`| head -1`) must not end a flash half-way: lines that cannot be
    // written are lost, the run goes on and the exit status tells the verdict.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit or a full disk is the record writer's error to report, never a signal
    // that ends a flash half-way.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

// The program's end once its verdicts are out: a history thread still waiting for a server
// that does not answer must not meet the process's own teardown, so then the end is _Exit.
int Leave(bool settled, int exitCode) {
    if (!settled) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

struct Options {
    bool assumeYes = false;
    bool noProgress = false;
    QByteArray folder;
    QList<QByteArray> serials; // in the order given; empty: the phone the tool finds
    QString ticket;            // --ticket: the one phone's repair ticket or IMEI
    bool history = false;      // --history: print the run records instead of flashing
    bool csv = false;
    bool phones = false; // --phones: list the phones instead of flashing
    QByteArray report;   // --report FILE: write the records' report there instead of flashing
    QDate since;
    QDate until;
    bool check = false;      // --check: check the set without a phone
    bool listImages = false; // --list-images: print the image table instead of flashing
};

// --report FILE [--since DAY] [--until DAY] alone; false, with the exit status, when refused.
bool ParseReport(const CCommandLine& line, Options& options, int& exitCode) {
    options.report = line.Value(QStringLiteral("report"));
    bool alone = line.Positionals().isEmpty();
    for (const char* other :
         {"yes", "no-progress", "serial", "ticket", "history", "csv", "phones", "check"})
        alone = alone && !line.IsSet(QLatin1String(other));
    if (!alone) {
        exitCode = line.Refuse(QStringLiteral("--report takes --since and --until only"));
        return false;
    }
    if (options.report.isEmpty()) {
        exitCode = line.Refuse(QStringLiteral("--report needs a FILE"));
        return false;
    }
    // Bytes the system's encoding cannot carry would be written under another name.
    if (QString::fromLocal8Bit(options.report).toLocal8Bit() != options.report) {
        exitCode = line.Refuse(QStringLiteral("a FILE must be text in the system's encoding"));
        return false;
    }
    for (auto [name, day] :
         {std::pair{"since", &options.since}, std::pair{"until", &options.until}}) {
        if (line.IsSet(QLatin1String(name)) &&
            !CReportCommand::ParseDay(line.Value(QLatin1String(name)), *day)) {
            exitCode = line.Refuse(
                QStringLiteral("--%1 takes a day as YYYY-MM-DD").arg(QLatin1String(name)));
            return false;
        }
    }
    if (options.since.isValid() && options.until.isValid() && options.since > options.until) {
        exitCode = line.Refuse(QStringLiteral("--since must not be after --until"));
        return false;
    }
    return true;
}

// The one folder and the flags; false, with the exit status in exitCode, when the program ends
// here: --help, --version, or a refused line (an unknown option, no folder or an empty one,
// more than one).
bool ParseArguments(int argc, char** argv, Options& options, int& exitCode) {
    CCommandLine line(
        QStringLiteral("korvane-cli"),
        QStringLiteral("[--yes] [--no-progress] [--serial SERIAL]... [--ticket TEXT] [--] "
                       "FOLDER\n"
                       "   or: korvane-cli --check [--no-progress] [--] FOLDER\n"
                       "   or: korvane-cli --history [--csv] [--serial SERIAL]\n"
                       "   or: korvane-cli --phones\n"
                       "   or: korvane-cli --list-images\n"
                       "   or: korvane-cli --report FILE.html [--since YYYY-MM-DD] "
                       "[--until YYYY-MM-DD]"),
        QStringLiteral("Checks the thirteen images in FOLDER and flashes them into the "
                       "phone with fastboot,\nas the upgrade window does; the log "
                       "goes to standard output, the verdict last.\n"
                       "Exit status: 0 PASS, 1 FAIL or interrupted, 2 usage error, 3 an image is "
                       "missing\nor its name is ambiguous, 4 the phone is busy with another run, "
                       "5 refused before any\nwrite (the image set is not for the phone, not "
                       "intact, or does not fit).\n"
                       "With --check it checks the set without a phone and starts no tool.\n"
                       "With --history it prints the run records, newest first; with --phones "
                       "the phones\nfastboot lists, one a line: serial, usb: path, state and "
                       "the slot of Config.ini\nthat names the place; with --report it writes "
                       "the records as one web\npage of figures and charts (exit 1 when the "
                       "records cannot be read or the file\ncannot be written). With "
                       "--list-images it prints the thirteen images in flash\norder, one a "
                       "line: partition, a tab, file name."));
    line.AddOption(QStringLiteral("yes"),
                   QStringLiteral("confirm the bootloader prompt without waiting for a line"));
    line.AddOption(QStringLiteral("no-progress"),
                   QStringLiteral("no status line on standard error, even when it is a "
                                  "terminal"));
    line.AddOption(QStringLiteral("serial"),
                   QStringLiteral("flash this phone (fastboot -s SERIAL); repeat it to flash "
                                  "several at once; with --history, that phone's records"),
                   QStringLiteral("SERIAL"));
    line.AddOption(QStringLiteral("ticket"),
                   QStringLiteral("the repair ticket or IMEI of the run's one phone (with at "
                                  "most one --serial), kept in its run record"),
                   QStringLiteral("TEXT"));
    line.AddOption(QStringLiteral("check"),
                   QStringLiteral("check FOLDER's images, SHA256SUMS, its signature and "
                                  "android-info.txt without a phone"));
    line.AddOption(QStringLiteral("history"), QStringLiteral("print the run records"));
    line.AddOption(QStringLiteral("csv"), QStringLiteral("with --history: as RFC 4180 CSV"));
    line.AddOption(QStringLiteral("phones"),
                   QStringLiteral("list the phones fastboot sees, with their places and slots"));
    line.AddOption(QStringLiteral("list-images"),
                   QStringLiteral("print the image table: partition and file, in flash order"));
    line.AddOption(QStringLiteral("report"),
                   QStringLiteral("write the run records' report, one HTML file, to FILE"),
                   QStringLiteral("FILE"));
    line.AddOption(QStringLiteral("since"),
                   QStringLiteral("with --report: from this local calendar day on"),
                   QStringLiteral("YYYY-MM-DD"));
    line.AddOption(QStringLiteral("until"),
                   QStringLiteral("with --report: up to this local calendar day, included"),
                   QStringLiteral("YYYY-MM-DD"));
    if (!line.Parse(argc, argv)) {
        exitCode = line.ExitCode();
        return false;
    }
    options.listImages = line.IsSet(QStringLiteral("list-images"));
    if (options.listImages) {
        bool alone = line.Positionals().isEmpty();
        for (const char* other : {"yes", "no-progress", "serial", "ticket", "history", "csv",
                                  "phones", "report", "since", "until", "check"})
            alone = alone && !line.IsSet(QLatin1String(other));
        if (!alone)
            exitCode = line.Refuse(QStringLiteral("--list-images takes no other option or FOLDER"));
        return alone;
    }
    if (line.IsSet(QStringLiteral("report")))
        return ParseReport(line, options, exitCode);
    if (line.IsSet(QStringLiteral("since")) || line.IsSet(QStringLiteral("until"))) {
        exitCode = line.Refuse(QStringLiteral("--since and --until go with --report"));
        return false;
    }
    const QList<QByteArray> folders = line.Positionals();
    options.phones = line.IsSet(QStringLiteral("phones"));
    if (options.phones) {
        for (const char* other :
             {"yes", "no-progress", "serial", "ticket", "history", "csv", "check"}) {
            if (line.IsSet(QLatin1String(other)) || !folders.isEmpty()) {
                exitCode = line.Refuse(QStringLiteral("--phones takes no other option or FOLDER"));
                return false;
            }
        }
        return true;
    }
    options.history = line.IsSet(QStringLiteral("history"));
    if (options.history) {
        options.serials = line.Values(QStringLiteral("serial"));
        if (!folders.isEmpty() || line.IsSet(QStringLiteral("yes")) ||
            line.IsSet(QStringLiteral("check")) || line.IsSet(QStringLiteral("ticket")) ||
            options.serials.size() > 1 ||
            (options.serials.size() == 1 && options.serials.front().isEmpty())) {
            exitCode = line.Refuse(QStringLiteral("--history takes --csv and one --serial only"));
            return false;
        }
        options.csv = line.IsSet(QStringLiteral("csv"));
        return true;
    }
    if (line.IsSet(QStringLiteral("csv"))) {
        exitCode = line.Refuse(QStringLiteral("--csv goes with --history"));
        return false;
    }
    if (folders.size() != 1 || folders.front().isEmpty()) {
        exitCode = line.Refuse(folders.isEmpty() || folders.front().isEmpty()
                                   ? QStringLiteral("one FOLDER is needed")
                                   : QStringLiteral("only one FOLDER may be given"));
        return false;
    }
    options.check = line.IsSet(QStringLiteral("check"));
    if (options.check &&
        (line.IsSet(QStringLiteral("yes")) || line.IsSet(QStringLiteral("serial")) ||
         line.IsSet(QStringLiteral("ticket")))) {
        exitCode = line.Refuse(QStringLiteral("--check takes --no-progress and one FOLDER only"));
        return false;
    }
    options.assumeYes = line.IsSet(QStringLiteral("yes"));
    options.noProgress = line.IsSet(QStringLiteral("no-progress"));
    options.folder = folders.front();
    options.serials = line.Values(QStringLiteral("serial"));
    for (qsizetype i = 0; i < options.serials.size(); ++i) {
        const QByteArray& serial = options.serials.at(i);
        if (!CPhoneName::CanHandOver(serial)) {
            exitCode = line.Refuse(QStringLiteral("a SERIAL must be non-empty text in the "
                                                  "system's encoding"));
            return false;
        }
        // Two runs for one phone would interleave their writes.
        if (options.serials.indexOf(serial) != i) {
            exitCode = line.Refuse(QStringLiteral("each SERIAL may be given once"));
            return false;
        }
    }
    if (line.IsSet(QStringLiteral("ticket"))) {
        // Every run leaves a record, the one phone found by the client's too; one ticket for
        // several phones would make them one phone in the records.
        const QList<QByteArray> tickets = line.Values(QStringLiteral("ticket"));
        if (options.serials.size() > 1 || tickets.size() != 1) {
            exitCode =
                line.Refuse(QStringLiteral("--ticket goes with one phone: at most one --serial"));
            return false;
        }
        const QByteArray& bytes = tickets.front();
        options.ticket = QString::fromLocal8Bit(bytes);
        // An empty one is an unset variable in a script, not a phone without a ticket.
        if (bytes.isEmpty()) {
            exitCode = line.Refuse(QStringLiteral("a TICKET must not be empty"));
            return false;
        }
        if (options.ticket.toLocal8Bit() != bytes || !CTicket::IsValid(options.ticket)) {
            exitCode = line.Refuse(CTicket::RuleText());
            return false;
        }
    }
    return true;
}

// Config.ini's settings are off when it is there but cannot be read: said once, before the run.
void TellUnreadConfig() {
    CIniFile config;
    if (!config.SetConfigFile())
        return;
    const QString problem = config.Problem();
    if (!problem.isEmpty())
        std::fprintf(stderr, "korvane-cli: %s%s\n", OperatorTexts::CONFIG_NOT_READ,
                     problem.toLocal8Bit().constData());
}

// Every phone of options.serials at once, each in a pinned run of its own holding lock (taken
// for them all): the prompt once, then each phone's lines with its serial before them, then one
// verdict per phone in the order given. Every run leaves a record, whatever its ending; a
// history that cannot take them costs one line on standard error and never changes the exit
// status. Exit 0 when every phone passed; 1 when one failed, or on an interrupt, which ends
// every tool with no rescue reboot and no verdict.
int RunPhones(const Options& options, const RunStartResult& plan, CRecordsAtExit& records,
              CRecordedRun::Lock lock) {
    const std::shared_ptr<const StopSignal> interrupt(std::shared_ptr<StopSignal>(), &g_interrupt);
    {
        // The prompt's own stop is raised by the interrupt only; it prints its line unprefixed.
        auto promptStop = std::make_shared<StopSignal>(interrupt);
        CConsoleHost prompt(options.assumeYes, promptStop);
        prompt.PromptBootloader();
    }
    if (g_interrupt.IsRequested()) // before the prompt was answered: no run, no record
        return Leave(records.Finish(false), EXIT_FAIL);

    auto lines = std::make_shared<CConsoleLines>();
    if (!options.noProgress && CTerminalStatus::Wanted(STDERR_FILENO))
        lines->ShowStatus(int(options.serials.size()), CRunProgress::MeasureImages(plan),
                          std::make_unique<CTerminalStatus>(STDERR_FILENO));
    // A phone named by a slot's place is recorded with that slot, as the station records it.
    CIniFile config;
    CSlotTable slots;
    if (config.SetConfigFile())
        slots = CSlotTable::FromEntries(config.ReadSection(CSlotTable::SECTION));
    std::vector<std::unique_ptr<CRecordedRun>> runs;
    for (const QByteArray& serial : options.serials) {
        CRecordedRun::Setup setup;
        setup.pin = serial;
        setup.program = QStringLiteral("korvane-cli");
        const int slot = slots.IndexOfPlace(CSlotTable::NormalPlace(serial));
        if (slot >= 0)
            setup.slot = slots.Slots().at(slot).label;
        setup.ticket = options.ticket;
        runs.push_back(std::make_unique<CRecordedRun>(
            plan, std::make_shared<CPhoneConsoleHost>(serial, lines, int(runs.size())), setup,
            interrupt, records.Writer()));
    }
    for (auto& run : runs) {
        if (!run->Start(lock)) {
            // Those already started are stopped, as on an interrupt: no verdict is complete.
            lines->Stop();
            for (auto& started : runs)
                started->Stop();
            std::fprintf(stderr, "korvane-cli: %s\n", OperatorTexts::NO_THREAD);
            for (auto& started : runs)
                (void)started->WaitForEnd(std::chrono::milliseconds(700));
            std::fflush(stdout);
            for (auto& recorded : runs)
                recorded->RecordNow();
            records.Finish(true);
            Leave(false, EXIT_FAIL);
        }
    }
    lock = {}; // the runs hold it now: it goes with the last of them

    for (;;) {
        bool allEnded = true;
        for (const auto& run : runs)
            allEnded = run->WaitForEnd(std::chrono::milliseconds(0)) && allEnded;
        if (allEnded)
            break;
        if (g_interrupt.IsRequested()) {
            // Every run already sees the interrupt; silence them and give their tools a moment
            // to end. Runs that do not end soon are left to the exit, which ends their tools.
            lines->Stop();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
            bool ended = true;
            for (const auto& run : runs) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                ended = run->WaitForEnd(std::max(left, std::chrono::milliseconds(0))) && ended;
            }
            std::fflush(stdout);
            for (auto& run : runs)
                run->RecordNow();
            const bool settled = records.Finish(true);
            return Leave(ended && settled, EXIT_FAIL);
        }
        (void)runs.front()->WaitForEnd(std::chrono::milliseconds(20));
        lines->Tick();
    }
    if (g_interrupt.IsRequested())
        return Leave(records.Finish(true), EXIT_FAIL);

    bool allPassed = true;
    bool allRefused = true;
    QByteArray verdicts;
    for (const auto& run : runs) {
        const bool passed = run->GetState() == CPhoneRun::State::Passed;
        allPassed = allPassed && passed;
        allRefused = allRefused && run->GetState() == CPhoneRun::State::Refused;
        verdicts += run->Pin() + (passed ? ": PASS\n" : ": FAIL\n");
    }
    const bool written = lines->Write(verdicts);
    // 5 only when no phone of the command was written: then the set, not a phone, is at fault.
    const int exitCode = !written     ? EXIT_FAIL
                         : allPassed  ? EXIT_PASS
                         : allRefused ? EXIT_REFUSED
                                      : EXIT_FAIL;
    return Leave(records.Finish(true), exitCode);
}

// --check: the run start's image check, the [GUARD] settings, android-info.txt's syntax and the
// checksums, with no tool started. 0 when the set passes, 3 for an image missing or ambiguous,
// 5 when the guard refuses it.
int CheckSet(const Options& options, const RunStartResult& plan) {
    CImageGuard guard(plan);
    if (!plan.guard.notice.isEmpty())
        std::puts(plan.guard.notice.constData());
    std::unique_ptr<CTerminalStatus> status;
    if (!options.noProgress && CTerminalStatus::Wanted(STDERR_FILENO))
        status = std::make_unique<CTerminalStatus>(STDERR_FILENO);
    CRunProgress progress;
    const CheckAnswer answer = guard.CheckSet(
        [&](qint64 done, qint64 total) {
            progress.Checking(done, total);
            if (status)
                status->Show(progress.StatusLine());
        },
        [] { return g_interrupt.IsRequested(); });
    if (status)
        status->Erase();
    if (g_interrupt.IsRequested() || answer.IsStopped())
        return EXIT_FAIL;
    if (answer.IsRefused()) {
        std::puts(answer.reason.constData());
        return EXIT_REFUSED;
    }
    const QByteArray signer = guard.SignedBy();
    if (!signer.isEmpty())
        std::puts(signer.constData());
    const QByteArrayList checked = guard.Checked();
    std::puts(checked.isEmpty() ? OperatorTexts::SET_CHECKED_NOTHING
                                : OperatorTexts::SetChecked(checked).constData());
    return EXIT_PASS;
}

} // namespace

int main(int argc, char** argv) {
    // With no application object, Qt takes the first thread that uses it for its main thread
    // and keeps its plugins there (the SQL driver of the records) until the program's end. That
    // must be this one: a run's or the records' thread ends first, and the plugins' destruction
    // at the end then read its freed data, now and then corrupting the heap after the verdict.
    QThread::currentThread();
    Options options;
    int exitCode = EXIT_USAGE;
    if (!ParseArguments(argc, argv, options, exitCode))
        return exitCode;
    if (options.listImages) {
        // The one home of the table, for scripts that make or check a set.
        for (const ImageEntry& entry : g_imageTable)
            std::printf("%s\t%s\n", entry.pszPartition, entry.pszFile);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? EXIT_SUCCESS : EXIT_FAIL;
    }
    if (options.history)
        return CHistoryCommand(options.csv, options.serials.value(0)).Run(); // tells it too
    if (!options.report.isEmpty())
        return CReportCommand(QString::fromLocal8Bit(options.report), options.since, options.until)
            .Run();

    TellUnreadConfig();
    if (options.phones)
        return CPhonesCommand().Run();

    InstallInterruptHandlers();
    const RunStartResult start = CRunStart().Check(options.folder);
    switch (start.kind) {
    case RunStartResult::Kind::Ready:
        break;
    case RunStartResult::Kind::Empty: // the command line already refuses it
    case RunStartResult::Kind::TooLong:
    case RunStartResult::Kind::NotHandOver:
        std::fprintf(stderr, "korvane-cli: %s\n", start.Message().constData());
        return EXIT_USAGE;
    case RunStartResult::Kind::Missing:
    case RunStartResult::Kind::Ambiguous:
        std::puts(start.Message().constData());
        return EXIT_MISSING;
    }
    if (options.check)
        return CheckSet(options, start);

    // Before the prompt and before any write: the phone may be another run's. Held by the
    // runs, which let it go at their end; a death lets it go too. A pinned run locks the phone,
    // not the name: a serial and its usb: path, or two names of one address, meet in one lock.
    CRecordedRun::Lock lock = CRecordedRun::TakeLock(options.serials);
    if (!lock.IsHeld()) {
        std::fprintf(stderr, "korvane-cli: %s\n", lock.Refusal().toLocal8Bit().constData());
        return EXIT_BUSY;
    }

    // From here the run is on: records an earlier program left waiting go meanwhile.
    CRecordsAtExit records(g_interrupt);
    if (!options.serials.isEmpty())
        return RunPhones(options, start, records, std::move(lock));

    // Not owned: the signal lives as long as the program.
    const std::shared_ptr<StopSignal> stop(std::shared_ptr<StopSignal>(), &g_interrupt);
    auto host = std::make_shared<CConsoleHost>(options.assumeYes, stop);
    if (!options.noProgress && CTerminalStatus::Wanted(STDERR_FILENO))
        host->ShowStatus(CRunProgress(CRunProgress::MeasureImages(start)),
                         std::make_unique<CTerminalStatus>(STDERR_FILENO));
    // The phone is whichever the client finds: its record takes the serial the phone tells.
    CRecordedRun::Setup setup;
    setup.program = QStringLiteral("korvane-cli");
    setup.ticket = options.ticket;
    CRecordedRun run(start, host, setup, stop, records.Writer());

    if (g_interrupt.IsRequested())
        return Leave(records.Finish(false), EXIT_FAIL);
    if (!run.Start(std::move(lock))) {
        std::fprintf(stderr, "korvane-cli: %s\n", OperatorTexts::NO_THREAD);
        return Leave(records.Finish(false), EXIT_FAIL);
    }

    while (!run.WaitForEnd(std::chrono::milliseconds(20))) {
        if (!g_interrupt.IsRequested()) {
            host->Tick();
            continue;
        }
        // Silence the host first, so no verdict follows; the runner ends the tool and the
        // worker starts no other. A worker that does not end soon is left to the exit.
        host->Stop();
        const bool ended = run.WaitForEnd(std::chrono::milliseconds(700));
        std::fflush(stdout);
        run.RecordNow();
        const bool settled = records.Finish(run.IsRun());
        return Leave(ended && settled, EXIT_FAIL);
    }
    const bool settled = records.Finish(run.IsRun());
    if (g_interrupt.IsRequested() && !host->VerdictShown())
        return Leave(settled, EXIT_FAIL);
    switch (run.GetState()) {
    case CPhoneRun::State::Passed:
        return Leave(settled, EXIT_PASS);
    case CPhoneRun::State::Refused:
        return Leave(settled, EXIT_REFUSED);
    case CPhoneRun::State::Idle:
    case CPhoneRun::State::Running:
    case CPhoneRun::State::Failed:
    case CPhoneRun::State::Stopped:
        break;
    }
    return Leave(settled, EXIT_FAIL);
}
