// The command-line conventions every program keeps (--help, --version, a refused option), and
// the parser's hand-back of raw argument bytes.
#include "KorvaneVersion.h"
#include "cmdline/CCommandLine.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <vector>

namespace {

// Without any display or platform choice: the window program must answer before it needs one.
ProgramRun runWithoutDisplay(const QString& program, const QStringList& args) {
    ProgramOptions options;
    // The programs inherit the tester's environment otherwise, and a desktop's DISPLAY or a
    // QT_QPA_PLATFORM such as offscreen would let a window program start its GUI first and still
    // pass.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        options.env.remove(QString::fromLatin1(name));
    options.limitMs = 30000;
    return runProgram(TestPaths::executable(program), args, options);
}

// Parses a line given as raw byte strings, as main() would receive it.
bool parse(CCommandLine& line, const QList<QByteArray>& args) {
    // The argument count includes the program name, so two arguments give 3. The vector borrows
    // the bytes of args, which must outlive the call to Parse; each pointer ends at its first zero
    // byte, so a row cannot carry one inside an argument.
    std::vector<const char*> argv{"prog"};
    for (const QByteArray& arg : args)
        argv.push_back(arg.constData());
    return line.Parse(int(argv.size()), argv.data());
}

} // namespace

// The conventions are checked on the built programs, run as processes; rawBytes and refusals call
// CCommandLine in this process, where bytes can be passed and compared directly. Qt Test runs each
// test once per row of its _data function.
class TestCmdline : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void conventions_data();
    void conventions();
    void rawBytes_data();
    void rawBytes();
    void refusals_data();
    void refusals();
};

void TestCmdline::conventions_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QStringList programs{"korvane", "korvane-cli", "korvane-passwd", "phonesim"};
    // Only korvane-station may be absent from a build and then gets no row. The other four are
    // listed unconditionally, so one that was not built fails its row instead of being passed
    // over.
    if (QFile::exists(TestPaths::executable(QStringLiteral("korvane-station"))))
        programs << QStringLiteral("korvane-station");
    for (const QString& program : programs)
        QTest::newRow(qPrintable(program)) << program << program;
}

// --help and --version on standard output with exit 0; an unknown option refused with the
// usage on standard error and exit 2, before anything else happens.
void TestCmdline::conventions() {
    QFETCH(QString, program);
    QFETCH(QString, name);

    const ProgramRun help = runWithoutDisplay(program, {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.out.startsWith("Usage: " + name.toUtf8()), help.out.constData());
    QVERIFY(help.out.contains("--version"));
    QCOMPARE(help.err, QByteArray());

    const ProgramRun version = runWithoutDisplay(program, {QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The literals join at compile time, so KORVANE_VERSION must be a string literal. The whole
    // output is compared: one extra line would fail.
    QCOMPARE(version.out, name.toUtf8() + " " KORVANE_VERSION "\n");
    QCOMPARE(version.err, QByteArray());

    const ProgramRun unknown = runWithoutDisplay(program, {QStringLiteral("--no-such-option")});
    QCOMPARE(unknown.exitCode, 2);
    QCOMPARE(unknown.out, QByteArray());
    // The usage may follow a message about the option, so its place in the output is left open,
    // unlike for --help.
    QVERIFY2(unknown.err.contains("Usage: " + name.toUtf8()), unknown.err.constData());
}

void TestCmdline::rawBytes_data() {
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<QList<QByteArray>>("positionals");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("flag");

    // In UTF-8 the byte e9 opens a three-byte sequence, and the letter i cannot continue it.
    // Decoding would put a replacement character there, from which the byte cannot be recovered.
    QTest::newRow("not UTF-8 positional")
        << QList<QByteArray>{"lat\xe9in"} << QList<QByteArray>{"lat\xe9in"} << QByteArray()
        << false;
    // The first -- is dropped from the positionals and ends the options: --flag after it is plain
    // text, and the flag stays unset.
    QTest::newRow("dash positional after --")
        << QList<QByteArray>{"--", "-s\xff", "--flag"} << QList<QByteArray>{"-s\xff", "--flag"}
        << QByteArray() << false;
    QTest::newRow("value, own argument") << QList<QByteArray>{"--value", "a\xff", "x"}
                                         << QList<QByteArray>{"x"} << QByteArray("a\xff") << false;
    // Only the first = separates name from value; the second belongs to the value.
    QTest::newRow("value after =") << QList<QByteArray>{"--value=b\xfe=c", "--flag"}
                                   << QList<QByteArray>{} << QByteArray("b\xfe=c") << true;
    // An empty argument still counts as a positional and keeps its place.
    QTest::newRow("option after positional") << QList<QByteArray>{"x", "--flag", ""}
                                             << QList<QByteArray>{"x", ""} << QByteArray() << true;
    QTest::newRow("single dash is a positional")
        << QList<QByteArray>{"-"} << QList<QByteArray>{"-"} << QByteArray() << false;
}

// What comes back is the bytes that came in, wherever Qt's decoding would have changed them.
void TestCmdline::rawBytes() {
    QFETCH(QList<QByteArray>, args);
    QFETCH(QList<QByteArray>, positionals);
    QFETCH(QByteArray, value);
    QFETCH(bool, flag);

    CCommandLine line(QStringLiteral("prog"), QStringLiteral("[--flag] [--value V] ARG..."),
                      QString());
    line.AddOption(QStringLiteral("flag"), QStringLiteral("a flag"));
    // The third argument names the value and makes the option take one; without it the option is a
    // bare flag, which refuses --flag=1.
    line.AddOption(QStringLiteral("value"), QStringLiteral("a value"), QStringLiteral("V"));
    QVERIFY(parse(line, args));
    QCOMPARE(line.Positionals(), positionals);
    QCOMPARE(line.Value(QStringLiteral("value")), value);
    QCOMPARE(line.IsSet(QStringLiteral("flag")), flag);
}

void TestCmdline::refusals_data() {
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("unknown option") << QList<QByteArray>{"--nope"} << 2;
    QTest::newRow("missing value") << QList<QByteArray>{"--value"} << 2;
    QTest::newRow("value for a flag") << QList<QByteArray>{"--flag=1"} << 2;
    // Parse returns false here too, though nothing is wrong: false means the program should end
    // now, and ExitCode() tells a served request (0) from a refusal (2).
    QTest::newRow("help wins over the rest") << QList<QByteArray>{"x", "--help"} << 0;
}

void TestCmdline::refusals() {
    QFETCH(QList<QByteArray>, args);
    QFETCH(int, exitCode);
    CCommandLine line(QStringLiteral("prog"), QString(), QString());
    line.AddOption(QStringLiteral("flag"), QStringLiteral("a flag"));
    line.AddOption(QStringLiteral("value"), QStringLiteral("a value"), QStringLiteral("V"));
    QVERIFY(!parse(line, args));
    QCOMPARE(line.ExitCode(), exitCode);
}

QTEST_GUILESS_MAIN(TestCmdline)
#include "test_cmdline.moc"
