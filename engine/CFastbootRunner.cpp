#include "CFastbootRunner.h"

#include "CToolOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstring>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
const char TOOL_NAME[] = "fastboot.exe";
#else
const char TOOL_NAME[] = "fastboot";
#endif

// How long one wait on the tool's output lasts before the stop signal is looked at again.
constexpr int STOP_POLL_MS = 50;

// Bytes of a path or name as a QString that QProcess turns back into the very same bytes;
// false when the bytes would not survive the trip (altered, they would name another file).
bool ArgumentFromBytes(const QByteArray& raw, QString* argument) {
    *argument = QFile::decodeName(raw);
    return QFile::encodeName(*argument) == raw;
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

bool CFastbootRunner::Flash(const char* partition, const char* imagePath, char* output) {
    if (!partition || !imagePath || !output)
        return false;
    // A path such as "-s..." would be read as an option of the tool's (choosing another phone,
    // say); "./-s..." names the same file.
    QByteArray path(imagePath);
    if (path.startsWith('-'))
        path.prepend("./");
    QString partitionArgument;
    QString pathArgument;
    if (!ArgumentFromBytes(QByteArray(partition), &partitionArgument) ||
        !ArgumentFromBytes(path, &pathArgument))
        return false;

    const Outcome outcome = Run({QStringLiteral("flash"), partitionArgument, pathArgument}, output);
    // The upload line of a refused write already says OKAY, so the exit status decides too.
    return outcome.started && outcome.finished && outcome.exitedZero && outcome.sawOkay;
}

bool CFastbootRunner::Reboot(char* output) {
    if (!output)
        return false;
    const Outcome outcome = Run({QStringLiteral("reboot")}, output);
    return outcome.started && outcome.finished;
}

CFastbootRunner::Outcome CFastbootRunner::Run(const QStringList& arguments, char* output) const {
    Outcome outcome;
    if (StopRequested())
        return outcome;
    QStringList all;
    if (!m_serial.isEmpty()) {
        // One argument whatever it holds; -s also wins over ANDROID_SERIAL.
        QString serial;
        if (!ArgumentFromBytes(m_serial, &serial))
            return outcome;
        all << QStringLiteral("-s") << serial;
    }
    all += arguments;

    QProcess process;
    process.setProgram(m_toolPath);
    process.setArguments(all);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
#ifdef Q_OS_LINUX
    // Should this program die, the tool dies with it rather than write a stale image into
    // the next phone. Only async-signal-safe calls here: the child has just forked.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
#endif
    // On Windows QProcess starts a console tool with CREATE_NO_WINDOW from a program that has
    // no console, so no window of the tool's shows.
    process.start();
    if (!process.waitForStarted(-1))
        return outcome; // output untouched; QProcess has released what it made
    outcome.started = true;

    CToolOutput text;
    const auto take = [this, &text](const QByteArray& chunk) {
        if (chunk.isEmpty())
            return;
        if (m_observer)
            m_observer(chunk.constData(), std::size_t(chunk.size()));
        text.Append(chunk);
    };
    bool stopped = false;
    while (process.state() != QProcess::NotRunning) {
        if (StopRequested()) {
            stopped = true;
            process.kill();
            break;
        }
        process.waitForReadyRead(STOP_POLL_MS);
        take(process.readAll());
    }
    process.waitForFinished(-1);
    take(process.readAll());

    text.CopyTo(output);
    outcome.finished = !stopped;
    outcome.exitedZero = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    outcome.sawOkay = text.ContainsOkay();
    return outcome;
}
