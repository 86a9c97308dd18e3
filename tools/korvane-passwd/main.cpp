// korvane-passwd: sets the Login password of Korvane by storing its salted hash in Login.ini.
// The password itself is never printed, logged or stored.

#include "cmdline/CCommandLine.h"
#include "settings/CLoginPassword.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// The Login box takes no more than this; a longer password could never be typed there.
constexpr qsizetype kMaxPasswordLength = 32767;
// Enough for kMaxPasswordLength characters of four UTF-8 bytes each, and a line end.
constexpr size_t kMaxLineBytes = 4 * kMaxPasswordLength + 2;

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

void Say(const char* text) {
    std::fputs(text, stderr);
}

void Say(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

void WipeBytes(std::string& s) {
    if (!s.empty())
        sodium_memzero(&s[0], s.size());
    s.clear();
}

bool StdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

#ifndef _WIN32
// The terminal's settings while echo is off, so that Ctrl+C still leaves it echoing.
// A signal handler can reach nothing else.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

void RestoreTerminalAndExit(int sig) {
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    const char nl = '\n';
    (void)!write(STDERR_FILENO, &nl, 1);
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// Turns the terminal's echo off for its lifetime.
class CEchoOff {
  public:
    CEchoOff() {
#ifdef _WIN32
        m_handle = GetStdHandle(STD_INPUT_HANDLE);
        m_ok = GetConsoleMode(m_handle, &m_mode) &&
               SetConsoleMode(m_handle, m_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0)
            return;
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        signal(SIGINT, RestoreTerminalAndExit);
        signal(SIGTERM, RestoreTerminalAndExit);
        signal(SIGHUP, RestoreTerminalAndExit);
        m_ok = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        g_echoOff = m_ok ? 1 : 0;
#endif
    }
    ~CEchoOff() {
#ifdef _WIN32
        if (m_ok)
            SetConsoleMode(m_handle, m_mode);
#else
        if (m_ok)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
#endif
    }
    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

  private:
    bool m_ok = false;
#ifdef _WIN32
    HANDLE m_handle = nullptr;
    DWORD m_mode = 0;
#endif
};

enum class LineResult { Line, NoInput, TooLong };

// Reads one line from standard input without its line end (LF or CR LF), unbuffered so
// that no copy stays behind in a stdio buffer.
LineResult ReadLine(std::string& line) {
    line.clear();
    line.reserve(256);
    bool any = false;
    for (;;) {
        char c = 0;
#ifdef _WIN32
        const int n = _read(_fileno(stdin), &c, 1);
#else
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
#endif
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size() >= kMaxLineBytes) {
            WipeBytes(line);
            return LineResult::TooLong;
        }
        if (line.size() == line.capacity()) {
            // Grow by hand so that the old buffer is wiped before it is freed.
            std::string bigger;
            bigger.reserve(line.capacity() * 2);
            bigger.assign(line);
            WipeBytes(line);
            line.swap(bigger);
        }
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any ? LineResult::Line : LineResult::NoInput;
}

// Reads a password (asking with `prompt` on a terminal) and decodes it. False, with a
// message said, when there is none or it is not valid text.
bool ReadPassword(const char* prompt, bool terminal, QString& password) {
    std::string bytes;
    LineResult result;
    if (terminal) {
        // Echo goes off before the prompt shows, so nothing typed after it can be echoed.
        CEchoOff quiet;
        Say(prompt);
        result = ReadLine(bytes);
        Say("\n");
    } else {
        result = ReadLine(bytes);
    }
    if (result == LineResult::NoInput) {
        Say("korvane-passwd: no password was given (standard input ended before a line).\n");
        return false;
    }
    if (result == LineResult::TooLong) {
        Say(QStringLiteral("korvane-passwd: the password is longer than the Login box takes "
                           "(%1 characters).\n")
                .arg(kMaxPasswordLength));
        return false;
    }
    QStringDecoder decode(QStringDecoder::System);
    password = decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    WipeBytes(bytes);
    if (decode.hasError()) {
        CLoginPassword::Wipe(password);
        Say("korvane-passwd: the password is not valid text in the system's encoding.\n");
        return false;
    }
    // Nobody could type such a password into the Login box (a NUL, a tab, an escape...).
    if (std::any_of(password.cbegin(), password.cend(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        CLoginPassword::Wipe(password);
        Say("korvane-passwd: the password holds a control character (a NUL, a tab, an "
            "escape...), which the Login box cannot take.\n");
        return false;
    }
    if (password.size() > kMaxPasswordLength) {
        CLoginPassword::Wipe(password);
        Say(QStringLiteral("korvane-passwd: the password is longer than the Login box takes "
                           "(%1 characters).\n")
                .arg(kMaxPasswordLength));
        return false;
    }
    return true;
}

// Why Login.ini could not be written, in words an administrator can act on. The file is
// written whole or not at all, so the old setting always stays.
QString WriteFailure(const QString& iniPath) {
    const QString target = CLoginPassword::StorePath(iniPath);
    const QString folder = QFileInfo(target).absolutePath();
    const QFileInfo folderInfo(folder);
    QString why;
    if (!folderInfo.isDir())
        why = QStringLiteral("the folder %1 does not exist").arg(folder);
    else if (!folderInfo.isWritable())
        why = QStringLiteral("this account may not write the folder %1; set the password as "
                             "its administrator (for instance with sudo)")
                  .arg(folder);
    else
        why = QStringLiteral("the file could not be read or replaced");
    const QString through =
        target == iniPath ? QString() : QStringLiteral(" (through %1)").arg(iniPath);
    return QStringLiteral("korvane-passwd: could not write %1%2: %3. Nothing was changed; the "
                          "old setting stays.\n")
        .arg(target, through, why);
}

int SetPassword(const QString& iniPath, bool terminal) {
    QString password;
    if (!ReadPassword("New Login password: ", terminal, password))
        return kFailed;
    if (terminal) {
        QString again;
        if (!ReadPassword("Type it again: ", terminal, again)) {
            CLoginPassword::Wipe(password);
            return kFailed;
        }
        const bool same = password == again;
        CLoginPassword::Wipe(again);
        if (!same) {
            CLoginPassword::Wipe(password);
            Say("korvane-passwd: the two entries differ; nothing was written.\n");
            return kFailed;
        }
    }
    const bool empty = password.isEmpty();
    QByteArray hash = CLoginPassword::Hash(password);
    CLoginPassword::Wipe(password);
    if (hash.isEmpty()) {
        Say("korvane-passwd: the password could not be hashed (out of memory?); nothing was "
            "written.\n");
        return kFailed;
    }
    if (!CLoginPassword::WriteHash(iniPath, hash)) {
        Say(WriteFailure(iniPath));
        return kFailed;
    }
    if (empty)
        Say("korvane-passwd: note: the password is empty, so Login accepts an empty box.\n");
    Say(QStringLiteral("korvane-passwd: Login password set in %1\n")
            .arg(CLoginPassword::StorePath(iniPath)));
    return kOk;
}

int CheckPassword(const QString& iniPath, bool terminal) {
    const QByteArray hash = CLoginPassword::ReadHash(iniPath);
    if (hash.isEmpty()) {
        Say(QStringLiteral("korvane-passwd: no Login password is set in %1\n").arg(iniPath));
        return kUsage;
    }
    QString password;
    if (!ReadPassword("Login password: ", terminal, password))
        return kUsage;
    const bool match = CLoginPassword::Verify(password, hash);
    CLoginPassword::Wipe(password);
    Say(match ? "korvane-passwd: the password matches.\n"
              : "korvane-passwd: the password does not match.\n");
    return match ? kOk : kFailed;
}

} // namespace

int main(int argc, char** argv) {
    // A full or limited disk is the settings store's failed write, told as such, not a signal.
    signal(SIGXFSZ, SIG_IGN);
    CCommandLine line(
        QStringLiteral("korvane-passwd"), QStringLiteral("[--check] [--file LOGIN_INI]"),
        QStringLiteral("Sets the password that Korvane's Login asks for, storing only its salted "
                       "hash\nin Login.ini beside the program (or in LOGIN_INI). Case is ignored "
                       "at Login.\nOn a terminal the password is asked twice without echo; "
                       "otherwise one line is\nread from standard input. An empty line sets an "
                       "empty password."));
    line.AddOption(QStringLiteral("check"),
                   QStringLiteral("read a password the same way and say whether it matches\n"
                                  "(exit 0 when it does, 1 when it does not, 2 when none is set)"));
    line.AddOption(QStringLiteral("file"), QStringLiteral("the Login.ini to write or check"),
                   QStringLiteral("LOGIN_INI"));
    if (!line.Parse(argc, argv))
        return line.ExitCode();
    if (!line.Positionals().isEmpty())
        return line.Refuse(QStringLiteral("unexpected argument '%1'")
                               .arg(QString::fromLocal8Bit(line.Positionals().front())));
    const bool check = line.IsSet(QStringLiteral("check"));

    QCoreApplication app(argc, argv);
    if (sodium_init() < 0) {
        Say("korvane-passwd: the hashing library could not be initialised.\n");
        return kFailed;
    }
    QString iniPath = QFile::decodeName(line.Value(QStringLiteral("file")));
    if (iniPath.isEmpty())
        iniPath = CLoginPassword::DefaultIniPath();

    const bool terminal = StdinIsTerminal();
    return check ? CheckPassword(iniPath, terminal) : SetPassword(iniPath, terminal);
}
