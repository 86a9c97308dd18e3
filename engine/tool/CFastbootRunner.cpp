#include "engine/tool/CFastbootRunner.h"

#include "engine/tool/CToolChild.h"
#include "engine/tool/CToolOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstring>
#include <thread>

namespace {

#ifdef Q_OS_WIN
const char TOOL_NAME[] = "fastboot.exe";
#else
const char TOOL_NAME[] = "fastboot";
#endif

// How long one wait on the tool's output lasts before the stop signal is looked at again.
constexpr int STOP_POLL_MS = 50;
// How long a tool's death by a signal waits for our own stop to be raised.
constexpr qint64 SIGNAL_GRACE_MS = 250;

// Bytes of a path or name as a QString that QProcess turns back into the very same bytes;
// false when the bytes would not survive the trip (altered, they would name another file).
bool ArgumentFromBytes(const QByteArray& raw, QString* argument) {
    *argument = QFile::decodeName(raw);
    return QFile::encodeName(*argument) == raw;
}

// The descriptor that a path /dev/fd/N names, -1 for any other path.
int DescriptorOf(const QByteArray& path) {
    static const QByteArray PREFIX = "/dev/fd/";
    if (!path.startsWith(PREFIX) || path.size() == PREFIX.size() || path.size() > PREFIX.size() + 9)
        return -1;
    int fd = 0;
    for (const char c : path.mid(PREFIX.size())) {
        if (c < '0' || c > '9')
            return -1;
        fd = fd * 10 + (c - '0');
    }
    return fd;
}

// The system's own words from QProcess's text ("execvp: No such file or directory").
QByteArray SystemReason(const QString& error) {
    const qsizetype colon = error.indexOf(QLatin1String(": "));
    const QString reason =
        error.startsWith(QLatin1String("exec")) && colon > 0 ? error.mid(colon + 2) : error;
    return reason.toLocal8Bit();
}

} // namespace

CFastbootRunner::CFastbootRunner(QString toolDir, std::shared_ptr<const StopSignal> stop,
                                 QByteArray serial)
    : m_serial(std::move(serial)), m_stop(std::move(stop)) {
    if (toolDir.isEmpty())
        toolDir = GetAppDir() + QLatin1String("/cmd");
    m_toolPath = toolDir + QLatin1Char('/') + QLatin1String(TOOL_NAME);
}

CFastbootRunner::~CFastbootRunner() = default;

bool CFastbootRunner::CanHandOver(const char* text) {
    QString ignored;
    return text && ArgumentFromBytes(QByteArray(text), &ignored);
}

QString CFastbootRunner::GetAppDir() {
    QString executable;
#ifdef Q_OS_LINUX
    // The link names the executable itself, even without a QCoreApplication and whatever the
    // current directory or argv[0] say.
    executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
#endif
    if (executable.isEmpty() && QCoreApplication::instance())
        executable = QCoreApplication::applicationFilePath();
    const qsizetype cut = executable.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : executable.left(cut);
}

ToolAnswer CFastbootRunner::NotStarted(const QByteArray& reason) const {
    ToolAnswer answer;
    answer.end = ToolAnswer::End::NotStarted;
    answer.tool = QFile::encodeName(m_toolPath);
    answer.reason = reason;
    return answer;
}

ToolAnswer CFastbootRunner::Flash(const char* partition, const char* imagePath, char* output) {
    if (!partition || !imagePath || !output)
        return NotStarted("no partition, image path or output buffer");
    // A path such as "-s..." would be read as an option of the tool's (choosing another phone,
    // say); "./-s..." names the same file.
    QByteArray path(imagePath);
    if (path.startsWith('-'))
        path.prepend("./");
    QString partitionArgument;
    QString pathArgument;
    if (!ArgumentFromBytes(QByteArray(partition), &partitionArgument) ||
        !ArgumentFromBytes(path, &pathArgument))
        return NotStarted("the image path is not text in the system's encoding");

    // An image the run holds open reaches the tool as that descriptor, so what it writes is
    // the file that was checked, whatever its name meanwhile names.
    Outcome outcome = Run({QStringLiteral("flash"), partitionArgument, pathArgument}, output,
                          std::chrono::milliseconds(0), nullptr, true, DescriptorOf(path));
    // The upload line of a refused write already says OKAY, so the exit status decides too.
    outcome.answer.ok =
        outcome.answer.end == ToolAnswer::End::Finished && outcome.exitedZero && outcome.sawOkay;
    return outcome.answer;
}

ToolAnswer CFastbootRunner::Reboot(char* output) {
    if (!output)
        return NotStarted("no output buffer");
    Outcome outcome = Run({QStringLiteral("reboot")}, output, m_rebootLimit);
    outcome.answer.ok = outcome.answer.end == ToolAnswer::End::Finished;
    return outcome.answer;
}

ToolAnswer CFastbootRunner::GetVar(const char* name, QByteArray* text) {
    if (!name || !text)
        return NotStarted("no variable name or text");
    text->clear();
    // The client would read "-w" as its wipe option, not as a variable.
    if (name[0] == '-')
        return NotStarted("the variable name begins with '-'");
    QString nameArgument;
    if (!ArgumentFromBytes(QByteArray(name), &nameArgument))
        return NotStarted("the variable name is not text in the system's encoding");
    char output[OUTPUT_BUFFER_SIZE] = {};
    Outcome outcome =
        Run({QStringLiteral("getvar"), nameArgument}, output, std::chrono::milliseconds(0), text);
    outcome.answer.ok = outcome.answer.end == ToolAnswer::End::Finished && outcome.exitedZero;
    return outcome.answer;
}

bool CFastbootRunner::ReachesNamedPhone() const {
    return !m_serial.isEmpty() || !qEnvironmentVariableIsEmpty("ANDROID_SERIAL");
}

ToolAnswer CFastbootRunner::ListPhones(QByteArray* text) {
    if (!text)
        return NotStarted("no text");
    text->clear();
    char output[OUTPUT_BUFFER_SIZE] = {};
    Outcome outcome =
        Run({QStringLiteral("devices"), QStringLiteral("-l")}, output, m_rebootLimit, text, false);
    outcome.answer.ok = outcome.answer.end == ToolAnswer::End::Finished && outcome.exitedZero;
    return outcome.answer;
}

CFastbootRunner::Outcome CFastbootRunner::Run(const QStringList& arguments, char* output,
                                              std::chrono::milliseconds limit, QByteArray* whole,
                                              bool pin, int inherited) const {
    Outcome outcome;
    if (StopRequested()) {
        outcome.answer.end = ToolAnswer::End::Stopped;
        return outcome;
    }
    QStringList all;
    if (pin && !m_serial.isEmpty()) {
        // One argument whatever it holds; -s also wins over ANDROID_SERIAL.
        QString serial;
        if (!ArgumentFromBytes(m_serial, &serial)) {
            outcome.answer = NotStarted("the phone's serial is not text in the system's encoding");
            return outcome;
        }
        all << QStringLiteral("-s") << serial;
    }
    all += arguments;

    QProcess process;
    process.setProgram(m_toolPath);
    process.setArguments(all);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    // Should this program die, the tool dies with it rather than write a stale image into
    // the next phone.
    CToolChild::TieToStarter(process, inherited);
    // On Windows QProcess starts a console tool with CREATE_NO_WINDOW from a program that has
    // no console, so no window of the tool's shows.
    process.start();
    if (!process.waitForStarted(-1)) {
        // Output untouched; QProcess has released what it made.
        outcome.answer = NotStarted(SystemReason(process.errorString()));
        return outcome;
    }
    QElapsedTimer running;
    running.start();

    CToolOutput text;
    const auto take = [this, &text, whole](const QByteArray& chunk) {
        if (chunk.isEmpty())
            return;
        if (m_observer)
            m_observer(chunk.constData(), std::size_t(chunk.size()));
        text.Append(chunk);
        if (whole && whole->size() < TEXT_LIMIT)
            whole->append(chunk.left(TEXT_LIMIT - whole->size()));
    };
    ToolAnswer::End end = ToolAnswer::End::Finished;
    while (process.state() != QProcess::NotRunning) {
        if (StopRequested())
            end = ToolAnswer::End::Stopped;
        else if (limit.count() > 0 && running.elapsed() >= limit.count())
            end = ToolAnswer::End::TimedOut;
        if (end != ToolAnswer::End::Finished) {
            process.kill();
            break;
        }
        process.waitForReadyRead(STOP_POLL_MS);
        take(process.readAll());
    }
    process.waitForFinished(-1);
    take(process.readAll());
    // A tool killed by a signal we did not send was most likely interrupted together with us
    // (Ctrl-C reaches the whole foreground group): give our own handler a moment to say so
    // before the death passes for a failed write that earns a log line and a reboot.
    if (end == ToolAnswer::End::Finished && process.exitStatus() == QProcess::CrashExit && m_stop) {
        QElapsedTimer grace;
        grace.start();
        while (!StopRequested() && grace.elapsed() < SIGNAL_GRACE_MS)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (StopRequested())
            end = ToolAnswer::End::Stopped;
    }

    text.CopyTo(output);
    outcome.answer.end = end;
    outcome.exitedZero = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    outcome.sawOkay = text.ContainsOkay();
    return outcome;
}
