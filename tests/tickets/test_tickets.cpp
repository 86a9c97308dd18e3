// Repair tickets: the one rule for a ticket, korvane-cli's --ticket (refused lines, and a run
// whose record carries it), and the station's [STATION] TICKET setting.
#include "engine/run/CTicket.h"
#include "engine/run/OperatorTexts.h"
#include "settings/CIniFile.h"
#include "settings/CStationSettings.h"
#include "tests/support/ImageFolder.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs korvane-cli with workDir as its current directory. The records of a run land there, so a
// later --history started from the same folder reads them back, and a refused call can be checked
// for having left the folder empty.
ProgramRun RunCli(const QStringList& args, const QString& workDir) {
    ProgramOptions options;
    options.workDir = workDir;
    return runProgram(TestPaths::executable(QStringLiteral("korvane-cli")), args, options);
}

// QString's fill constructor repeats a single UTF-16 unit, which is not enough for a character
// made of a surrogate pair: Repeat(phone, 64) gives 64 characters in 128 units.
QString Repeat(const QString& text, int times) {
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

class TestTickets : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void rule_data();
    void rule();
    void cliRefused_data();
    void cliRefused();
    void cliTicketInRecord();
    void stationSetting_data();
    void stationSetting();

  private:
    // Must stay above m_images: members are initialised in the order of declaration, and m_images
    // takes its path from this one.
    const ImageFolder m_set;
    const QString m_images = m_set.path();
};

void TestTickets::rule_data() {
    QTest::addColumn<QString>("ticket");
    QTest::addColumn<bool>("valid");
    const QString phone = QStringLiteral("\U0001F4F1"); // one character, two UTF-16 units
    QTest::newRow("repair ticket") << QStringLiteral("RMA-2026-0001") << true;
    QTest::newRow("IMEI") << QStringLiteral("356938035643809") << true;
    QTest::newRow("letters beyond ASCII") << QStringLiteral("Reparatur Nr. 4711 \u00FC") << true;
    // No ticket passes the rule itself; it is the command line that refuses an empty --ticket, in
    // a row of cliRefused_data.
    QTest::newRow("none") << QString() << true;
    QTest::newRow("64 characters") << QString(64, QLatin1Char('7')) << true;
    QTest::newRow("65 characters") << QString(65, QLatin1Char('7')) << false;
    // The limit counts characters, not units: 64 of these take 128 units and pass, while 65 plain
    // digits take only 65 units and fail.
    QTest::newRow("64 characters of two units each") << Repeat(phone, 64) << true;
    QTest::newRow("65 characters of two units each") << Repeat(phone, 65) << false;
    QTest::newRow("tab") << QStringLiteral("RMA\t1") << false;
    QTest::newRow("line feed") << QStringLiteral("RMA 1\n") << false;
    QTest::newRow("escape") << QStringLiteral("\x1b[31mRMA") << false;
    QTest::newRow("DEL") << QStringLiteral("RMA\x7f") << false;
    QTest::newRow("C1 next line") << QStringLiteral("RMA\u0085") << false;
    // A high surrogate with no low one after it is no character, and could not be turned into
    // UTF-8 without loss.
    QTest::newRow("half a surrogate pair") << (QStringLiteral("RMA") + QChar(0xD83D)) << false;
}

void TestTickets::rule() {
    QFETCH(QString, ticket);
    QFETCH(bool, valid);
    QCOMPARE(CTicket::IsValid(ticket), valid);
    // The message names the rule as it is enforced.
    QVERIFY(CTicket::RuleText().contains(QString::number(CTicket::LIMIT)));
}

void TestTickets::cliRefused_data() {
    QTest::addColumn<QStringList>("args"); // SIM stands for the phone's serial
    QTest::addColumn<QString>("message");
    const QString pairing = QStringLiteral("--ticket goes with one phone: at most one --serial");
    const QString rule = QString::fromLatin1(OperatorTexts::TICKET_RULE);
    QTest::newRow("two serials") << QStringList{"--yes",           "--serial", "SIM",  "--serial",
                                                "tcp:127.0.0.1:9", "--ticket", "RMA-1"}
                                 << pairing;
    QTest::newRow("two tickets") << QStringList{"--yes", "--serial", "SIM",  "--ticket",
                                                "RMA-1", "--ticket", "RMA-2"}
                                 << pairing;
    QTest::newRow("empty") << QStringList{"--yes", "--serial", "SIM", "--ticket", ""}
                           << QStringLiteral("a TICKET must not be empty");
    QTest::newRow("too long") << QStringList{"--yes", "--serial", "SIM", "--ticket",
                                             QString(65, QLatin1Char('9'))}
                              << rule;
    QTest::newRow("control character")
        << QStringList{"--yes", "--serial", "SIM", "--ticket", "RMA\x1b[2J"} << rule;
    // The last two rows join --ticket with a command that only reads records, so they expect that
    // command's own message and get no image folder.
    QTest::newRow("with --history")
        << QStringList{"--history", "--ticket", "RMA-1"} << QStringLiteral("--history takes");
    QTest::newRow("with --report") << QStringList{"--report", "day.html", "--ticket", "RMA-1"}
                                   << QStringLiteral("--report takes");
}

void TestTickets::cliRefused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    PHONESIM_START(sim);
    // The simulator's serial is known only once it runs, so the table holds a mark. The anchors
    // replace an argument that is SIM as a whole and leave any longer text alone.
    args.replaceInStrings(QRegularExpression(QStringLiteral("^SIM$")), sim.serial());
    // The -- ends the options, so that the folder behind it is read as a plain argument.
    if (!args.contains(QStringLiteral("--history")) && !args.contains(QStringLiteral("--report")))
        args << QStringLiteral("--") << m_images;
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    const ProgramRun run = RunCli(args, bench.path());
    // A refused command line ends with 2 and speaks on the error stream alone; standard output
    // stays empty for whatever reads it.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    // Nothing started: the phone was never asked anything, and no record was left.
    QCOMPARE(sim.journal(), QStringList());
    QVERIFY(QDir(bench.path()).isEmpty());
}

void TestTickets::cliTicketInRecord() {
    PHONESIM_START(sim);
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    // Blanks, a slash, a letter beyond ASCII and a leading = all stay the operator's text.
    const QString ticket = QStringLiteral("=RMA 7/\u00FC");
    const ProgramRun run = RunCli({QStringLiteral("--yes"), QStringLiteral("--serial"),
                                   sim.serial(), QStringLiteral("--ticket"), ticket, m_images},
                                  bench.path());
    QCOMPARE(run.exitCode, 0);

    const ProgramRun csv =
        RunCli({QStringLiteral("--history"), QStringLiteral("--csv")}, bench.path());
    QCOMPARE(csv.exitCode, 0);
    const QStringList lines = QString::fromUtf8(csv.out).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 3); // header, the run, the empty rest after the last line end
    QVERIFY2(lines[1].startsWith(sim.serial() + QLatin1Char(',')), qPrintable(lines[1]));
    // Kept as text: a spreadsheet would run a cell that begins with =. (No cell of this row
    // holds a comma.)
    const qsizetype column = lines[0].split(QLatin1Char(',')).indexOf(QStringLiteral("ticket"));
    // indexOf gives -1 when the header has no such column, and value(-1) below would only yield an
    // empty text.
    QVERIFY2(column >= 0, qPrintable(lines[0]));
    // The cell expected here is the ticket with one apostrophe before its equals sign; the
    // apostrophe belongs to the CSV alone, as the plain listing below shows the ticket without it.
    QCOMPARE(lines[1].split(QLatin1Char(',')).value(column), QLatin1String("'") + ticket);

    const ProgramRun text = RunCli({QStringLiteral("--history")}, bench.path());
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(QString::fromUtf8(text.out).contains(sim.serial() + QStringLiteral("  ticket ") +
                                                  ticket + QStringLiteral("  PASS")),
             text.out.constData());

    // The phone the client finds, named by no --serial, keeps its ticket as well.
    QTemporaryDir unpinned;
    QVERIFY(unpinned.isValid());
    ProgramOptions options;
    options.workDir = unpinned.path();
    // The client reads ANDROID_SERIAL when no serial is given to it, so this run reaches the
    // simulator although its command line names no phone.
    options.env.insert(QStringLiteral("ANDROID_SERIAL"), sim.serial());
    const ProgramRun found = runProgram(
        TestPaths::executable(QStringLiteral("korvane-cli")),
        {QStringLiteral("--yes"), QStringLiteral("--ticket"), QStringLiteral("RMA-9"), m_images},
        options);
    QCOMPARE(found.exitCode, 0);
    const ProgramRun foundCsv =
        RunCli({QStringLiteral("--history"), QStringLiteral("--csv")}, unpinned.path());
    const QStringList foundLines = QString::fromUtf8(foundCsv.out).split(QStringLiteral("\r\n"));
    QCOMPARE(foundLines.size(), 3);
    // The column found in the first table holds here too, as the same command writes the header.
    // RMA-9 does not begin with = and so gets no apostrophe.
    QCOMPARE(foundLines[1].split(QLatin1Char(',')).value(column), QStringLiteral("RMA-9"));
}

void TestTickets::stationSetting_data() {
    QTest::addColumn<QByteArray>("config"); // empty: no Config.ini at all
    QTest::addColumn<bool>("tickets");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QByteArray>("refusedValue");
    QTest::newRow("no file") << QByteArray() << false << false << QByteArray();
    QTest::newRow("no key") << QByteArray("[STATION]\r\n") << false << false << QByteArray();
    QTest::newRow("on") << QByteArray("[STATION]\r\nTICKET=1\r\n") << true << false << QByteArray();
    // Section and key are found whatever their letter case, with blanks around the = and with bare
    // line feeds.
    QTest::newRow("off") << QByteArray("[station]\nticket = 0\n") << false << false << QByteArray();
    QTest::newRow("yes") << QByteArray("[STATION]\r\nTICKET=yes\r\n") << false << true
                         << QByteArray("yes");
    // An empty value is refused, unlike a missing key. As the refused value is empty in both rows,
    // only the refused flag tells them apart.
    QTest::newRow("empty") << QByteArray("[STATION]\r\nTICKET=\r\n") << false << true
                           << QByteArray();
    QTest::newRow("two") << QByteArray("[STATION]\r\nTICKET=2\r\n") << false << true
                         << QByteArray("2");
}

// Only 1 turns tickets on. A value that is neither 0 nor 1 leaves them off and is kept, byte for
// byte, so that it can be shown.
void TestTickets::stationSetting() {
    QFETCH(QByteArray, config);
    QFETCH(bool, tickets);
    QFETCH(bool, refused);
    QFETCH(QByteArray, refusedValue);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    if (!config.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config);
    }
    CIniFile ini;
    // SetPath succeeds for a file that does not exist; the row without a file then reads as the
    // defaults.
    QVERIFY(ini.SetPath(path));
    const CStationSettings settings = CStationSettings::Read(ini);
    QCOMPARE(settings.Tickets(), tickets);
    QCOMPARE(settings.TicketValueRefused(), refused);
    QCOMPARE(settings.RefusedTicketValue(), refusedValue);
}

// No case here needs a window, so a QCoreApplication is enough and the suite runs without a
// display.
QTEST_GUILESS_MAIN(TestTickets)
#include "test_tickets.moc"
