#include "engine/run/UpgradeWorker.h"

#include "engine/run/CImageGuard.h"
#include "engine/run/CImageSet.h"
#include "engine/run/OperatorTexts.h"

#include <cstring>
#include <exception>
#include <utility>

namespace {

// Why a call failed, from its text: its FAILED (...) line (the phone's words may run on into
// further lines, up to the client's own error line), else its last line that says anything.
QByteArray FailedLine(const QByteArray& output) {
    const int failed = output.indexOf("FAILED (");
    if (failed >= 0) {
        const int start = output.lastIndexOf('\n', failed) + 1;
        int end = output.indexOf("\nfastboot: error", failed);
        if (end < 0)
            end = output.size();
        return output.mid(start, end - start).simplified();
    }
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line)
        if (!line->trimmed().isEmpty())
            return line->simplified();
    return QByteArray();
}

} // namespace

UpgradeWorker::UpgradeWorker(UpgradeHost& host, IFastbootRunner& runner, RunStartResult plan,
                             std::shared_ptr<const StopSignal> stop)
    : m_host(host), m_runner(runner), m_plan(std::move(plan)), m_stop(std::move(stop)) {}

bool UpgradeWorker::Stopped() const {
    return m_stop && m_stop->IsRequested();
}

void UpgradeWorker::OnToolText(const char* data, std::size_t size) {
    if (m_liveLine.Append(data, size))
        m_host.ToolText(m_liveLine.Current().constData());
}

RunVerdict UpgradeWorker::Run() {
    // The observer points at this worker: it is taken back however Run ends.
    struct ObserverGuard {
        IFastbootRunner& runner;
        ~ObserverGuard() { runner.SetTextObserver({}); }
    } guard{m_runner};
    m_runner.SetTextObserver(
        [this](const char* data, std::size_t size) { OnToolText(data, size); });

    // Every error, in the preparation as in the writes, ends the run the same way: FAIL and
    // the Upgrade button back. Only a gone window ends it without touching anything.
    Outcome outcome = Outcome::Failed;
    bool programError = false; // an exception, not the phone, ended the run
    try {
        if (!m_plan.IsReady()) {
            // The front ends refuse such a folder before a run; should one arrive anyway, it
            // is told and no tool is started.
            if (!Stopped())
                m_host.AppendLog(m_plan.Message().constData());
            return Stopped() ? RunVerdict::Stopped : FailureEnding();
        }
        outcome = Prepare();
        if (outcome == Outcome::Passed) {
            m_host.ClearLogAndStatus();
            outcome = Guard();
        }
        if (outcome == Outcome::Passed)
            outcome = WriteAll();
        if (outcome == Outcome::Passed && !Stopped()) {
            m_host.EnableUpgrade(true);
            m_host.ShowPass();
            return RunVerdict::Passed;
        }
    } catch (const std::exception& error) {
        outcome = Outcome::Failed;
        programError = true;
        m_failure = OperatorTexts::RunError(error.what());
    } catch (...) {
        outcome = Outcome::Failed;
        programError = true;
        m_failure = OperatorTexts::RunError(nullptr);
    }
    if (outcome == Outcome::Stopped || Stopped())
        return RunVerdict::Stopped;
    if (programError) {
        // The operator and the record learn why, as of any other failure.
        try {
            m_host.AppendLog(m_failure.constData());
        } catch (...) {
        }
    }
    if (outcome == Outcome::Refused) {
        try {
            m_host.RunRefused(m_refusal.constData());
        } catch (...) {
        }
        return FailureEnding(RunVerdict::Refused);
    }
    if (!m_failure.isEmpty()) {
        try {
            m_host.RunFailed(m_failure.constData());
        } catch (...) {
        }
    }
    return FailureEnding();
}

UpgradeWorker::Outcome UpgradeWorker::Refuse(const QByteArray& reason) {
    if (Stopped())
        return Outcome::Stopped;
    m_refusal = reason;
    m_host.AppendLog(reason.constData());
    return Outcome::Refused;
}

UpgradeWorker::Outcome UpgradeWorker::Guard() {
    if (Stopped())
        return Outcome::Stopped;
    CImageGuard::Reports reports;
    reports.log = [this](const char* line) { m_host.AppendLog(line); };
    reports.progress = [this](qint64 done, qint64 total) {
        if (!Stopped())
            m_host.CheckProgress(done, total);
    };
    reports.phoneAnswered = [this](const PhoneFacts& facts) { m_host.PhoneAnswered(facts); };
    reports.callStarts = [this]() { m_liveLine.Clear(); };
    reports.signatureVerified = [this](const char* keyId) { m_host.SignatureVerified(keyId); };
    const CheckAnswer answer =
        CImageGuard(m_plan).Check(m_runner, reports, [this]() { return Stopped(); });
    if (Stopped() || answer.IsStopped())
        return Outcome::Stopped;
    if (answer.IsRefused())
        return Refuse(answer.reason);
    return Outcome::Passed;
}

UpgradeWorker::Outcome UpgradeWorker::Prepare() {
    if (Stopped())
        return Outcome::Stopped;
    m_host.EnableUpgrade(false);
    m_host.EnableStop();
    std::memset(m_output, 0, sizeof m_output);
    m_host.AppendLog(OperatorTexts::WAIT_PHONE);
    m_host.PromptBootloader(); // however it is dismissed, the run goes on
    return Stopped() ? Outcome::Stopped : Outcome::Passed;
}

UpgradeWorker::Outcome UpgradeWorker::WriteAll() {
    for (int index = 0; index < IMAGE_COUNT; ++index) {
        const Outcome outcome = WriteRow(index);
        if (outcome != Outcome::Passed)
            return outcome;
    }
    if (Stopped())
        return Outcome::Stopped;
    m_host.AppendLog(OperatorTexts::FINISHED);
    return Outcome::Passed;
}

UpgradeWorker::Outcome UpgradeWorker::WriteRow(int index) {
    if (Stopped())
        return Outcome::Stopped;
    const ImageEntry& row = g_imageTable[index];
    m_host.AppendLog(row.pszProgress);
    m_host.RowStarted(index);

    std::memset(m_output, 0, sizeof m_output);
    std::memset(m_path, 0, sizeof m_path);
    if (Stopped()) // the window went while the line was logged
        return Outcome::Stopped;
    // The folder and the name the run start found, by the same path rule as the check, so the
    // file checked is the file written. A path that does not fit is refused, never cut: a cut
    // path names another file.
    if (!CImageSet::MakeImagePath(m_plan.folder.constData(), m_plan.files[index].constData(),
                                  m_path, sizeof m_path)) {
        m_host.AppendLog(OperatorTexts::FOLDER_TOO_LONG);
        m_failure = OperatorTexts::FOLDER_TOO_LONG;
        return Rescue(false);
    }
    m_liveLine.Clear();
    const ToolAnswer written = m_runner.Flash(row.pszPartition, m_path, m_output);
    m_output[sizeof m_output - 1] = '\0';
    if (Stopped())
        return Outcome::Stopped;
    if (!written) {
        // The failed call's own words are the operator's only clue to why the phone failed.
        const bool started = written.end != ToolAnswer::End::NotStarted;
        m_failure = started ? FailedLine(QByteArray(m_output))
                            : OperatorTexts::CannotStart(written.tool, written.reason);
        m_host.AppendLog(started ? m_output : m_failure.constData());
        return Rescue(!started);
    }
    m_host.AppendLog(m_output);
    m_host.RowConfirmed(index);
    return Outcome::Passed;
}

UpgradeWorker::Outcome UpgradeWorker::Rescue(bool startFailureTold) {
    std::memset(m_output, 0, sizeof m_output);
    // With the window gone a reboot would wait for, and restart, the next phone plugged in.
    if (Stopped())
        return Outcome::Stopped;
    m_liveLine.Clear();
    const ToolAnswer rebooted = m_runner.Reboot(m_output);
    m_output[sizeof m_output - 1] = '\0';
    if (Stopped())
        return Outcome::Stopped;
    switch (rebooted.end) {
    case ToolAnswer::End::Finished:
        m_host.AppendLog(m_output);
        break;
    case ToolAnswer::End::TimedOut:
        // What it said while it waited ("< waiting for any device >"), then why it ended.
        if (m_output[0] != '\0')
            m_host.AppendLog(m_output);
        m_host.AppendLog(OperatorTexts::REBOOT_UNANSWERED);
        m_failure += m_failure.isEmpty() ? QByteArray(OperatorTexts::REBOOT_UNANSWERED)
                                         : QByteArray("; ") + OperatorTexts::REBOOT_UNANSWERED;
        break;
    case ToolAnswer::End::NotStarted:
        // Said once: the write before it could not start the same tool either.
        if (!startFailureTold)
            m_host.AppendLog(
                OperatorTexts::CannotStart(rebooted.tool, rebooted.reason).constData());
        break;
    case ToolAnswer::End::Stopped:
        return Outcome::Stopped;
    }
    return Outcome::Failed;
}

RunVerdict UpgradeWorker::FailureEnding(RunVerdict verdict) {
    try {
        m_host.ShowFail();
        m_host.EnableUpgrade(true);
    } catch (...) {
        // Nothing is left to tell; the result still says FAIL.
    }
    return verdict;
}
