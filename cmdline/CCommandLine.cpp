/*
 * Turns argv into options and positionals with Qt's parser while keeping their bytes out of Qt's
 * text decoding. Options are declared first; Parse then keeps the raw bytes in m_raw, gives Qt
 * tokens that point into it, and turns the tokens Qt returns back into bytes for the lookups to
 * read. When Parse returns false, the help, version or usage text is already printed and
 * m_exitCode holds the status to exit with. Refuse prints the same usage line for refusals of the
 * program's own.
 */
#include "cmdline/CCommandLine.h"

#include "KorvaneVersion.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <utility>

namespace {

// Stands in Qt's argument list for the raw bytes of argument N ("<mark>N"): Qt hands these
// strings back as positionals and values, and they lead back to the bytes without a decoding.
// A noncharacter, so it never comes from a real argument.
constexpr char16_t RAW_MARK = 0xFDD0;

QString RawToken(qsizetype index) {
    return QChar(RAW_MARK) + QString::number(index);
}

const QString HELP = QStringLiteral("help");
const QString VERSION = QStringLiteral("version");

} // namespace

CCommandLine::CCommandLine(QString program, QString synopsis, QString summary)
    : m_program(std::move(program)), m_synopsis(std::move(synopsis)),
      m_summary(std::move(summary)) {}

void CCommandLine::AddOption(const QString& name, const QString& description,
                             const QString& valueName) {
    m_options.append({name, description, valueName});
}

bool CCommandLine::Parse(int argc, const char* const* argv) {
    // A second Parse starts afresh, and a call that returns false leaves no options, values or
    // positionals behind, because they are filled only after the last early return.
    m_raw.clear();
    m_positionals.clear();
    m_set.clear();
    m_values.clear();

    // Option names are handed to Qt as text; every positional and every value travels as a
    // token for its bytes.
    QStringList arguments{m_program};
    // Slot 0 stands for the program name, so no real argument has index 0; RawOf relies on that
    // when it asks for index > 0.
    m_raw.append(QByteArray());
    bool optionsEnded = false;
    // With the arguments --out=a and b, m_raw becomes "", "--out=a", "a", "b", and Qt sees --out=
    // with token 2, then token 3. Which token is a value and which a positional is left to Qt,
    // since this loop does not look at m_options.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        m_raw.append(arg);
        const qsizetype index = m_raw.size() - 1;
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            arguments.append(RawToken(index));
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            arguments.append(QStringLiteral("--"));
            continue;
        }
        const qsizetype equals = arg.indexOf('=');
        if (equals < 0) {
            arguments.append(QString::fromLocal8Bit(arg));
            continue;
        }
        // The value gets a slot of its own right after the whole argument, hence index + 1. Only
        // the first '=' splits, so --set=a=b has the value a=b.
        m_raw.append(arg.mid(equals + 1));
        arguments.append(QString::fromLocal8Bit(arg.left(equals + 1)) + RawToken(index + 1));
    }

    QCommandLineParser parser;
    // One dash works like two here: -abc is the option abc, not the flags a, b and c.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), HELP});
    const QCommandLineOption version(VERSION);
    parser.addOption(help);
    parser.addOption(version);
    for (const Option& option : std::as_const(m_options)) {
        parser.addOption(
            option.valueName.isEmpty()
                ? QCommandLineOption(option.name)
                : QCommandLineOption(option.name, option.description, option.valueName));
    }

    // parse() only reports errors, where process() would print them and end the program itself.
    // Errors are looked at first, so --help next to an unknown option is still refused.
    if (!parser.parse(arguments)) {
        m_exitCode = Refuse(parser.errorText());
        return false;
    }
    if (parser.isSet(help)) {
        Print(stdout, HelpText());
        m_exitCode = EXIT_OK;
        return false;
    }
    if (parser.isSet(version)) {
        Print(stdout, VersionText());
        m_exitCode = EXIT_OK;
        return false;
    }
    for (const Option& option : std::as_const(m_options)) {
        if (!parser.isSet(option.name))
            continue;
        m_set.append(option.name);
        if (option.valueName.isEmpty())
            continue;
        const QStringList values = parser.values(option.name);
        for (const QString& value : values)
            m_values.append({option.name, RawOf(value)});
    }
    const QStringList positionals = parser.positionalArguments();
    for (const QString& positional : positionals)
        m_positionals.append(RawOf(positional));
    m_exitCode = EXIT_OK;
    return true;
}

QByteArray CCommandLine::RawOf(const QString& parsed) const {
    if (parsed.startsWith(QChar(RAW_MARK))) {
        bool ok = false;
        const qsizetype index = parsed.mid(1).toLongLong(&ok);
        if (ok && index > 0 && index < m_raw.size())
            return m_raw[index];
    }
    // No usable mark means the argument went to Qt as text: it began with '-' and was taken as an
    // option's value. It is encoded back with the local encoding.
    return parsed.toLocal8Bit();
}

bool CCommandLine::IsSet(const QString& name) const {
    return m_set.contains(name);
}

QByteArray CCommandLine::Value(const QString& name) const {
    const QList<QByteArray> all = Values(name);
    return all.isEmpty() ? QByteArray() : all.constLast();
}

QList<QByteArray> CCommandLine::Values(const QString& name) const {
    QList<QByteArray> found;
    for (const auto& [option, value] : m_values) {
        if (option == name)
            found.append(value);
    }
    return found;
}

int CCommandLine::Refuse(const QString& message) const {
    QString text;
    if (!message.isEmpty())
        text = m_program + QStringLiteral(": ") + message + QLatin1Char('\n');
    // arg() applies to the last literal alone, so a %1 inside the message or the synopsis is
    // printed as it stands.
    Print(stderr, text + UsageLine() +
                      QStringLiteral("Try '%1 --help' for more information.\n").arg(m_program));
    return EXIT_USAGE;
}

QString CCommandLine::UsageLine() const {
    return QStringLiteral("Usage: ") + m_program +
           (m_synopsis.isEmpty() ? QString() : QLatin1Char(' ') + m_synopsis) + QLatin1Char('\n');
}

QString CCommandLine::HelpText() const {
    QList<QPair<QString, QString>> rows;
    for (const Option& option : m_options) {
        QString left = QStringLiteral("--") + option.name;
        if (!option.valueName.isEmpty())
            left += QLatin1Char(' ') + option.valueName;
        rows.append({left, option.description});
    }
    rows.append({QStringLiteral("-h, --help"), QStringLiteral("show this help and exit")});
    rows.append({QStringLiteral("--version"), QStringLiteral("show the version and exit")});
    qsizetype width = 0;
    for (const auto& row : std::as_const(rows))
        width = qMax(width, row.first.size());

    QString text = UsageLine();
    if (!m_summary.isEmpty())
        text +=
            m_summary + (m_summary.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n"));
    text += QStringLiteral("\nOptions:\n");
    for (const auto& [left, description] : std::as_const(rows)) {
        // A description of several lines keeps its later lines under its first.
        QString right = description;
        // The indent is two leading spaces, the left column and two spaces of gap: with a width of
        // 10, later lines start after 14 spaces.
        right.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(width + 4, QLatin1Char(' ')));
        text += QStringLiteral("  ") + left.leftJustified(width) + QStringLiteral("  ") + right +
                QLatin1Char('\n');
    }
    return text;
}

QString CCommandLine::VersionText() const {
    return m_program + QLatin1Char(' ') + QStringLiteral(KORVANE_VERSION) + QLatin1Char('\n');
}

void CCommandLine::Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}
