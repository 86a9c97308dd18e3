// The guard before the first write: the set's requirements through the real client and
// phonesim, its checksums, the partition sizes, the one-phone rule of an unpinned run, the hash
// cache, and korvane-cli's --check and exit statuses.
#include "engine/run/CChecksumCache.h"
#include "engine/run/CImageGuard.h"
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/PhoneFacts.h"
#include "engine/run/UpgradeWorker.h"
#include "engine/station/CPhoneRun.h"
#include "engine/tool/CFastbootRunner.h"
#include "tests/support/FakeClient.h"
#include "tests/support/FakeUpgradeHost.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RealRun.h"
#include "tests/support/SetSigner.h"
#include "tests/support/TerminalRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WorkFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// toHex writes 64 lower-case digits. SumLine builds list lines from this form and the cache test
// compares digests with it byte for byte, so a change of case here would break both.
QByteArray Sha256Hex(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Overwrites an existing file in place. The QFile closes as the function returns, so a reader or
// program started on the next line finds the bytes on disk.
bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that cannot be opened and an empty file both come back as an empty array, so a caller
// cannot tell them apart.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A SHA256SUMS line as sha256sum writes it for the file at dir/name.
QByteArray SumLine(const QString& dir, const QString& name) {
    // Two spaces part digest and name, and the line ends in LF. The "unlisted" case removes this
    // exact line from what ImageSetMaker::sumsOf wrote, so both must agree byte for byte;
    // otherwise the replacement finds nothing and the set stays complete.
    return Sha256Hex(ReadFile(dir + QLatin1Char('/') + name)) + "  " + name.toUtf8() + '\n';
}

// The worker's log after the prompt, and its verdict.
struct Run {
    RunVerdict verdict = RunVerdict::Stopped;
    QStringList log;
    QStringList calls;
    PhoneFacts facts; // what the host was told the phone answered
    int answers = 0;
};

// Plans the folder, then runs the worker against a fake host and copies out what that host
// recorded. The plan's guard policy is replaced by the argument, so whatever rule CRunStart found
// is not in force here; tests of that rule call CRunStart themselves. The runner comes from the
// caller, who thereby chooses the phone and whether the run is pinned.
Run RunWorker(const QString& folder, IFastbootRunner& runner, GuardPolicy policy = GuardPolicy()) {
    FakeUpgradeHost host;
    RunStartResult plan = CRunStart().Check(QFile::encodeName(folder));
    plan.guard = policy;
    Run run;
    run.verdict = UpgradeWorker(host, runner, plan).Run();
    run.log = host.LogAfterPrompt();
    run.calls = host.Calls();
    run.facts = host.Facts();
    run.answers = host.PhoneAnswers();
    return run;
}

// Nothing was sent to the phone but questions: no download, no write, no reboot.
void CheckUntouched(const PhoneSim& sim, const Run& run, const QString& reason) {
    // A failed QCOMPARE or QVERIFY returns from this helper only; the calling test function goes
    // on to its next statement, though Qt Test has already marked it as failed.
    QCOMPARE(run.verdict, RunVerdict::Refused);
    // QStringList::endsWith compares the whole last entry, so the refusal must be the final log
    // line and match completely, not just end with the text.
    QVERIFY2(run.log.endsWith(reason), qPrintable(run.log.join(QLatin1Char('|'))));
    // The last three host calls in order: the refusal with its reason, then FAIL, then the Upgrade
    // button back. Earlier calls are left open.
    QCOMPARE(run.calls.mid(run.calls.size() - 3),
             (QStringList{QStringLiteral("refused:") + reason, QStringLiteral("fail"),
                          QStringLiteral("upgrade:on")}));
    // The full journal holds the questions too, which the loop at the end needs. The pattern is
    // anchored at the line start, so a question that merely mentions one of these words does not
    // count as a write.
    const QStringList journal = sim.fullJournal();
    QVERIFY2(journal.filter(QRegularExpression(QStringLiteral("^(download|flash|fail|reboot)")))
                 .isEmpty(),
             qPrintable(journal.join(QLatin1Char('|'))));
    // Each variable asked once at most.
    for (const QString& line : journal)
        QCOMPARE(journal.count(line), 1);
}

// A sparse image of blocks blockSize-byte blocks that holds nothing (one don't-care chunk).
QByteArray EmptySparseImage(quint32 blocks, quint32 blockSize = 4096) {
    // Builds 40 bytes in all: a 28-byte file header (one 32-bit field, four 16-bit, four 32-bit)
    // and a 12-byte chunk header. The file stays tiny while it declares blocks * blockSize bytes:
    // 512 blocks of 4096 declare 2 MiB. Nothing is checked here, so a caller can also ask for
    // sizes that must be refused.
    QByteArray image;
    // Low byte first, as the sparse format wants it whatever the byte order of the machine that
    // runs the test.
    const auto put16 = [&image](quint16 v) { image.append(char(v & 0xFF)).append(char(v >> 8)); };
    // Low half first, then each half through put16: 0xED26FF3A lands in the file as 3A FF 26 ED.
    const auto put32 = [&](quint32 v) {
        put16(quint16(v & 0xFFFF));
        put16(quint16(v >> 16));
    };
    put32(0xED26FF3A);
    put16(1);
    put16(0);
    // The sizes of the two headers, 28 and 12 bytes. They must match what is really appended below
    // and above, or a reader would look for the chunk at the wrong offset.
    put16(28);
    put16(12);
    put32(blockSize);
    put32(blocks);
    put32(1); // chunks
    put32(0); // checksum
    put16(0xCAC3);
    put16(0);
    // The single chunk spans all the blocks, so the chunk total agrees with the block count in the
    // file header.
    put32(blocks);
    // The chunk's size in the file, its own 12-byte header included; 12 therefore means that no
    // data follows.
    put32(12);
    return image;
}

// korvane-cli in dir, where its run records land.
ProgramRun RunCli(const QStringList& args, const QString& dir) {
    // The working folder matters beyond tidiness: --history later reads the records that earlier
    // runs left in the same folder, so calls that belong together must pass the same dir.
    ProgramOptions options;
    options.workDir = dir;
    return runProgram(TestPaths::executable(QStringLiteral("korvane-cli")), args, options);
}

} // namespace

// Qt Test runs the private slots as tests, once for each row of the slot of the same name ending
// in _data. What the tests share is m_work, which init replaces, and the process environment,
// which init does not reset: an ANDROID_SERIAL set with qputenv outlives the test that set it.
class TestGuard : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Called by Qt Test before each test function and before each data row, so no row sees the
    // files of another.
    void init();

    void phoneFactsBothForms();
    void requirementsThroughThePhone_data();
    void requirementsThroughThePhone();
    void checksums_data();
    void checksums();
    void partitionSizes_data();
    void partitionSizes();
    void unpinnedRunWithSeveralPhones_data();
    void unpinnedRunWithSeveralPhones();
    void hashCacheKeysOnTheFileState();
    void phonesShareOneHashing();
    void checkWithoutAPhone_data();
    void checkWithoutAPhone();
    void refusedRunExitsFive();
    void serialsOneOfAnotherProduct();
    void setFilesThatAreNoFiles_data();
    void setFilesThatAreNoFiles();
    void signedSets_data();
    void signedSets();
    void signingRuleIsTheAdministrators_data();
    void signingRuleIsTheAdministrators();
    void signerInTheLogAndCheck();

  private:
    // Declared outside the slots section, because Qt Test would otherwise try to run it as a test.
    QString MakeSet(const QString& name = QStringLiteral("images"));
    // A Login.ini at dir/Login.ini holding text; its path.
    QString WriteLogin(const QString& dir, const QByteArray& text);
    // Assigning a new folder in init destroys the previous QTemporaryDir, which deletes the
    // earlier row's files.
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestGuard::init() {
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

// The name lets one test hold two sets side by side in m_work, as the unpinned-run test does with
// "images" and "again". An empty string reports that the folder or an image could not be written.
QString TestGuard::MakeSet(const QString& name) {
    const QString dir = m_work->filePath(name);
    if (!QDir().mkpath(dir) || !ImageSetMaker::write(dir))
        return QString();
    return dir;
}

// Creates dir when it is not there yet. The folder counts, not just the text: relative paths in
// TRUSTED_KEYS are resolved from where Login.ini lies. An empty string means that the file could
// not be written.
QString TestGuard::WriteLogin(const QString& dir, const QByteArray& text) {
    const QString path = QDir(dir).filePath(QStringLiteral("Login.ini"));
    return QDir().mkpath(dir) && WriteFile(path, text) ? path : QString();
}

// The sample shows why neither the first nor the last colon alone can part name from value:
// "partition-size:boot" has a colon in its name, and the serial number "a:b" has one in its value.
// Some lines put a space after the separating colon and some do not.
void TestGuard::phoneFactsBothForms() {
    const PhoneFacts facts = PhoneFacts::Parse("(bootloader) product:X7\n"
                                               "(bootloader) version-bootloader: B1.2\r\n"
                                               "(bootloader) partition-size:boot: 0x00100000\n"
                                               "(bootloader) partition-size:system:4096\n"
                                               "(bootloader) partition-size:cache: 9000a \n"
                                               "(bootloader) partition-size:tz:0x\n"
                                               "(bootloader) partition-size:sdi:12g4\n"
                                               "(bootloader) serialno: a:b\n"
                                               "all: \nFinished. Total time: 0.001s\n");
    QVERIFY(facts.answered);
    QCOMPARE(facts.Value("product"), QByteArray("X7"));
    // This line ends in CR LF in the sample; the CR must not become part of the value.
    QCOMPARE(facts.Value("version-bootloader"), QByteArray("B1.2"));
    QCOMPARE(facts.Value("serialno"), QByteArray("a:b"));
    QCOMPARE(facts.PartitionSize("boot"), qint64(0x100000));
    // Hexadecimal whether or not 0x is written, as the client reads them.
    QCOMPARE(facts.PartitionSize("system"), qint64(0x4096));
    // Written as " 9000a " in the sample: blanks on both sides are dropped before the digits are
    // read.
    QCOMPARE(facts.PartitionSize("cache"), qint64(0x9000a));
    // -1 stands for a size that is not known, for whatever cause: a bare 0x without digits here,
    // "12g4" next, which must not be read as 0x12, and modem last, which the phone never
    // mentioned.
    QCOMPARE(facts.PartitionSize("tz"), qint64(-1));
    QCOMPARE(facts.PartitionSize("sdi"), qint64(-1));
    QCOMPARE(facts.PartitionSize("modem"), qint64(-1));
    // A refused getvar all leaves answered false, which tells a phone that said nothing from one
    // that merely lacks a variable.
    QVERIFY(!PhoneFacts::Parse("getvar:all  FAILED (remote: 'no')\n").answered);
}

void TestGuard::requirementsThroughThePhone_data() {
    // A QByteArray, since one row holds a NUL. That row gives the length 22 explicitly; built from
    // the bare literal the array would end at the NUL and lose the part under test.
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QStringList>("phone"); // phonesim's options
    QTest::addColumn<QString>("refusal");   // empty: the run passes
    // The product has to be the second entry of each option list: the test compares phone.value(1)
    // with the product that the phone reported.
    const QStringList x7{"--product", "X7"};
    const QStringList x9{"--product", "X9", "--variable", "version-bootloader=B1.2"};
    QTest::newRow("board matches") << QByteArray("require board=X7\n") << x7 << QString();
    // "board" is checked against the phone's product variable. X9 is neither X7 nor X7b, and the
    // refusal quotes the alternatives as the file writes them.
    QTest::newRow("keyword left out, board asks product")
        << QByteArray("board=X7|X7b\n") << x9
        << "This image set is for board X7|X7b, the phone is X9";
    // A CR left on the line would turn the second requirement into "B1.2\r", which the phone's
    // B1.2 does not equal. The blank line between the two is skipped.
    QTest::newRow("one of a|b, CRLF and blank lines")
        << QByteArray("require board=X9|X7\r\n\r\nrequire version-bootloader=B1.2\r\n") << x9
        << QString();
    // The star leaves the prefix "B1.", with which B1.2 begins. In the next row the prefix is
    // "B1.4", so the same phone is refused.
    QTest::newRow("trailing star matches a prefix")
        << QByteArray("require version-bootloader=B1.*\n") << x9 << QString();
    QTest::newRow("trailing star refuses another")
        << QByteArray("require version-bootloader=B1.4*\n") << x9
        << "The phone's version-bootloader is B1.2, the image set requires B1.4*";
    // One match among the alternatives is enough to refuse: the phone's B1.2 is the second of
    // them.
    QTest::newRow("reject")
        << QByteArray("reject version-bootloader=B1.1|B1.2\n") << x9
        << "The phone's version-bootloader is B1.2, the image set rejects B1.1|B1.2";
    // B2 would not match this phone's B1.2, so the row passes only because the line is for X7 and
    // the phone is an X9. The next row has the same condition for X9, and there it refuses.
    QTest::newRow("for another product: ignored")
        << QByteArray("require-for-product:X7 version-bootloader=B2\n") << x9 << QString();
    QTest::newRow("for this product")
        << QByteArray("require-for-product:X9 version-bootloader=B2\n") << x9
        << "The phone's version-bootloader is B1.2, the image set requires B2";
    QTest::newRow("partition exists")
        << QByteArray("require partition-exists=vendor\n") << x7 << QString();
    // The phone's own words for its refusal are carried to the end of the message, after the
    // variable's name.
    QTest::newRow("a variable the phone refuses")
        << QByteArray("require version-baseband=M1\n") << x7
        << "The phone did not tell its version-baseband: Variable not implemented";
    // An empty answer counts as no answer, so the message says that the product was not told, not
    // that the board is wrong.
    QTest::newRow("an empty product")
        << QByteArray("require board=X7\n") << QStringList{"--product", ""}
        << "The phone did not tell its product: the answer was empty";
    // The first line would match this phone, yet the file is refused as a whole. Lines are counted
    // from 1.
    QTest::newRow("an unknown line")
        << QByteArray("require board=X7\nflash everything\n") << x7
        << "android-info.txt line 2 is not understood: flash everything";
    QTest::newRow("a name the client would take for its option")
        << QByteArray("require -w=1\n") << x7
        << "android-info.txt line 1 is not understood: require -w=1";
    QTest::newRow("an empty value list")
        << QByteArray("require board=\n") << x7
        << "android-info.txt line 1 is not understood: require board=";
    // The client cuts the line at the NUL and the value at the '=': a line not understood.
    QTest::newRow("a value holding a NUL")
        << QByteArray("require board=X9\0junk\n", 22) << x9
        << QString::fromUtf8(
               "android-info.txt line 1 is not understood: require board=X9\uFFFDjunk");
    QTest::newRow("a value holding =")
        << QByteArray("require board=X9=X7\n") << x9
        << "android-info.txt line 1 is not understood: require board=X9=X7";
    // partition-exists is the client's check on every phone, whatever product the line names.
    QTest::newRow("partition-exists for another product")
        << QByteArray("require-for-product:X7 partition-exists=vendor\n")
        << QStringList{"--product", "X9", "--variable", "has-slot:vendor="}
        << "The phone has no partition vendor, the image set requires it";
}

// Sends each row's android-info.txt through the real client to a simulated phone, then checks the
// host's record of the answers, the log and what reached the phone. The refusal column also tells
// which way the run must have gone.
void TestGuard::requirementsThroughThePhone() {
    QFETCH(QByteArray, info);
    QFETCH(QStringList, phone);
    QFETCH(QString, refusal);
    const QString set = MakeSet();
    QVERIFY(WriteFile(set + QStringLiteral("/android-info.txt"), info));
    PhoneSim sim(phone);
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    // Pinned by serial, so the run reaches this simulated phone whatever ANDROID_SERIAL holds.
    CFastbootRunner runner = RealRunner(nullptr, sim.serial().toLatin1());

    const Run run = RunWorker(set, runner);
    // value() gives an empty string for a missing entry, so a log that is too short fails the
    // comparison instead of reading past the end.
    QCOMPARE(run.log.value(0), QStringLiteral("Check image set..."));
    // The host heard the phone's own answer once, before any write; a file that cannot be
    // read is refused before the phone is asked anything.
    const bool asked = !refusal.contains(QLatin1String("not understood"));
    QCOMPARE(run.answers, asked ? 1 : 0);
    if (asked) {
        QCOMPARE(run.facts.Value("product"), QFile::encodeName(phone.value(1)));
        QCOMPARE(run.facts.Value("serialno"), QByteArray("phonesim"));
    }
    if (!refusal.isEmpty()) {
        // Just the opening line and the refusal: no line for a write was ever logged.
        QCOMPARE(run.log.size(), 2);
        CheckUntouched(sim, run, refusal);
        return;
    }
    QCOMPARE(run.verdict, RunVerdict::Passed);
    QCOMPARE(run.log.value(1), QStringLiteral("Image set checked: android-info.txt"));
    QCOMPARE(run.log.value(2), QStringLiteral("Write modem file..."));
    // A passed run leaves one journal entry for each image, and nothing more.
    QCOMPARE(sim.journal().size(), IMAGE_COUNT);
}

// The fault word selects the branch of checksums() that damages the set or the policy; the refusal
// is the exact reason expected, empty when the set must pass.
void TestGuard::checksums_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("match") << "none" << QString();
    QTest::newRow("one flipped byte in the largest image")
        << "flip"
        << "system.img does not match SHA256SUMS";
    QTest::newRow("an image not listed") << "unlisted"
                                         << "boot.img is not listed in SHA256SUMS";
    QTest::newRow("a malformed line") << "malformed"
                                      << "SHA256SUMS line 14 is not a checksum line";
    QTest::newRow("escaped names, binary marks and other files") << "escaped" << QString();
    QTest::newRow("an image name in another case") << "case" << QString();
    // The image itself is found whatever the case of its name, but the list is searched for the
    // name as it stands on disk: BOOT.IMG is not covered by an entry for boot.img.
    QTest::newRow("the other case's name not listed") << "case-unlisted"
                                                      << "BOOT.IMG is not listed in SHA256SUMS";
    QTest::newRow("two names of SHA256SUMS")
        << "two"
        << "SHA256SUMS File name is ambiguous: Sha256Sums sha256sums";
    QTest::newRow("REQUIRE_SUMS=1 without the file") << "required"
                                                     << "The image set has no SHA256SUMS";
    QTest::newRow("REQUIRE_INFO=1 without android-info.txt")
        << "required-info"
        << "The image set has no android-info.txt";
    // An unreadable setting refuses the set; it is not quietly taken as "not required".
    QTest::newRow("a [GUARD] value that is neither 0 nor 1")
        << "bad-setting"
        << "[GUARD] REQUIRE_SUMS must be 0 or 1";
}

// Works on CImageGuard directly, without a phone: ReadFiles first, then VerifySums if the first
// gave no reason. The sums are taken from the whole set before the fault goes in, which is what
// makes the two disagree.
void TestGuard::checksums() {
    QFETCH(QString, fault);
    QFETCH(QString, refusal);
    const QString set = m_work->filePath(QStringLiteral("images"));
    QVector<qint64> sizes;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        sizes << ImageSetMaker::defaultSize(row);
    // 3 << 20 is 3145728 bytes. The total reported later must exceed this one image, since the
    // other twelve are counted too.
    sizes[IMAGE_COUNT - 1] = 3 << 20; // system, the largest
    QVERIFY(QDir().mkpath(set) && ImageSetMaker::write(set, sizes));
    QByteArray sums = ImageSetMaker::sumsOf(set);
    GuardPolicy policy;
    const QString system = set + QStringLiteral("/system.img");
    if (fault == QLatin1String("flip")) {
        // One bit in the middle changes and the length stays, so only the digest can tell.
        QByteArray data = ReadFile(system);
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x01);
        QVERIFY(WriteFile(system, data));
    } else if (fault == QLatin1String("unlisted")) {
        sums.replace(SumLine(set, QStringLiteral("boot.img")), QByteArray());
    } else if (fault == QLatin1String("malformed")) {
        // A checksum line in another tool's form. The digest in it does not matter, since the line
        // is refused for its shape.
        sums += "SHA256 (boot.img) = " + Sha256Hex("x") + '\n';
    } else if (fault == QLatin1String("escaped")) {
        // The star takes the place of the second space: the mark for binary mode, not a part of
        // the name.
        sums.replace("  sdi.mbn", " *sdi.mbn");
        QVERIFY(WriteFile(set + QStringLiteral("/notes\\1"), "a"));
        // A leading backslash says that the name is escaped: notes\\1 in the list is the file
        // notes\1 on disk, and \n in the second name is a line end. That second file does not
        // exist, and the set must still pass, as it is no image. The comment, the blank line and
        // the "./" before tz.mbn must do no harm either.
        sums = "\\" + Sha256Hex("a") + "  notes\\\\1\n\\" + Sha256Hex("b") + "  two\\nlines\n" +
               "# a comment\n\n" + sums.replace("  tz.mbn", "  ./tz.mbn");
    } else if (fault.startsWith(QLatin1String("case"))) {
        QVERIFY(
            QFile::rename(set + QStringLiteral("/boot.img"), set + QStringLiteral("/BOOT.IMG")));
        // Only "case" renames the entry along with the file; "case-unlisted" keeps boot.img in the
        // list and so must be refused.
        if (fault == QLatin1String("case"))
            sums.replace("  boot.img", "  BOOT.IMG");
    } else if (fault == QLatin1String("two")) {
        // The exact name would win; without it, two names in other cases are not guessed at.
        QVERIFY(WriteFile(set + QStringLiteral("/sha256sums"), sums));
        QVERIFY(WriteFile(set + QStringLiteral("/Sha256Sums"), sums));
        // Cleared so that the exact name SHA256SUMS is not written below; with it there, the two
        // other spellings would not be ambiguous.
        sums.clear();
    } else if (fault == QLatin1String("required")) {
        policy = GuardPolicy::FromValues("1", QByteArray());
        sums.clear();
    } else if (fault == QLatin1String("required-info")) {
        // SHA256SUMS is still written for this case, so the missing android-info.txt is the only
        // thing left to refuse.
        policy = GuardPolicy::FromValues("0", "1");
    } else if (fault == QLatin1String("bad-setting")) {
        policy = GuardPolicy::FromValues("yes", QByteArray());
    }
    if (!sums.isEmpty())
        QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), sums));

    RunStartResult plan = CRunStart().Check(QFile::encodeName(set));
    QVERIFY(plan.IsReady());
    // Must be set before the guard is built from the plan, or the guard would not see the case's
    // policy.
    plan.guard = policy;
    CImageGuard guard(plan);
    QByteArray reason = guard.ReadFiles().reason;
    // -1 lets a first report of 0 bytes pass the order check, and afterwards still shows whether a
    // report came at all.
    qint64 lastDone = -1;
    qint64 lastTotal = -1;
    if (reason.isEmpty())
        reason = guard
                     .VerifySums(
                         [&](qint64 done, qint64 total) {
                             // Progress may stand still but not go back, and may not pass the
                             // total. A failure here leaves only the lambda; the hashing goes on.
                             QVERIFY(done >= lastDone && done <= total);
                             lastDone = done;
                             lastTotal = total;
                         },
                         {})
                     .reason;
    QCOMPARE(QString::fromUtf8(reason), refusal);
    // The flipped image is included: although the set is refused, the bytes reported must still
    // have reached the total.
    if (refusal.isEmpty() || fault == QLatin1String("flip")) {
        QVERIFY(lastTotal > 3 << 20);
        QCOMPARE(lastDone, lastTotal); // the bar reaches 100% before the writes begin
    }
    // Names only what the set really had: no android-info.txt lies in these folders, so it is not
    // claimed as checked.
    if (refusal.isEmpty())
        QCOMPARE(guard.Checked(), QByteArrayList{"SHA256SUMS"});
}

// Refusals give sizes in whole KB, cut down: 0x186a0 is 100000 bytes, a little over 97 KB, and is
// shown as 97. The raw image is 4 << 20 = 4194304 bytes, shown as 4096.
void TestGuard::partitionSizes_data() {
    QTest::addColumn<QByteArray>("boot"); // boot.img's content
    QTest::addColumn<QStringList>("phone");
    QTest::addColumn<QString>("refusal");
    const QByteArray raw = ImageSetMaker::content(11, 4 << 20);
    QTest::newRow("raw image larger than its partition")
        << raw << QStringList{"--partition-size", "boot=1048576"}
        << "boot.img (4096 KB) is larger than the phone's boot partition (1024 KB)";
    // The partition has exactly the image's 4194304 bytes: equal sizes fit, and only a larger
    // image is refused.
    QTest::newRow("raw image that fits")
        << raw << QStringList{"--partition-size", "boot=4194304"} << QString();
    // The file itself is 40 bytes and would fit anywhere. 512 blocks of 4096 bytes expand to
    // 2097152, twice the 0x100000 bytes of the partition.
    QTest::newRow("sparse image counts its expanded size")
        << EmptySparseImage(512) << QStringList{"--partition-size", "boot=0x100000"}
        << "boot.img (2048 KB) is larger than the phone's boot partition (1024 KB)";
    // Without a size there is nothing to compare, so the run goes on; a missing size is no
    // refusal.
    QTest::newRow("a phone that tells no sizes")
        << raw << QStringList{"--no-getvar-all"} << QString();
    // An A/B phone: the client writes the current slot's partition, so that one's size counts.
    QTest::newRow("A/B: too large for boot_a")
        << raw << QStringList{"--slots", "a", "--partition-size", "boot=0x186a0"}
        << "boot.img (4096 KB) is larger than the phone's boot_a partition (97 KB)";
    // 0x400000 equals the image's size. The option names the partition without a slot, while the
    // size that counts is the one of boot_b, the current slot's.
    QTest::newRow("A/B: fits boot_b")
        << raw << QStringList{"--slots", "b", "--partition-size", "boot=0x400000"} << QString();
    // Newer clients drop a leading '_' of the slot, and so does the check. (Debian's 29.0.6
    // writes boot__b instead, which the phone refuses: there is no size of it to check.)
    QTest::newRow("A/B: the current slot told as _b")
        << raw << QStringList{"--slots",      "b",          "--partition-size",
                              "boot=0x186a0", "--variable", "current-slot=_b"}
        << "boot.img (4096 KB) is larger than the phone's boot_b partition (97 KB)";
    // An empty answer is not a slot. The run cannot know which partition the client would write,
    // so it is refused at modem, the first image, before boot's size comes up.
    QTest::newRow("A/B without a current slot")
        << raw << QStringList{"--slots",       "a",          "--partition-size",
                              "boot=0x400000", "--variable", "current-slot="}
        << "The phone has slots for modem but tells no current slot";
    // Older bootloaders leave the 0x out; the client reads hexadecimal all the same.
    QTest::newRow("a size without 0x that is too small")
        << raw << QStringList{"--variable", "partition-size:boot=100000"}
        << "boot.img (4096 KB) is larger than the phone's boot partition (1024 KB)";
    QTest::newRow("a size without 0x that fits (16 MiB, not 976 KB)")
        << raw << QStringList{"--variable", "partition-size:boot=1000000"} << QString();
    // 0xFFFFFFFC blocks of 0xFFFFFFFF bytes: beyond 63 bits, refused whatever the phone tells.
    QTest::newRow("a sparse header whose expanded size overflows")
        << EmptySparseImage(0xFFFFFFFFu, 0xFFFFFFFCu) << QStringList{"--no-getvar-all"}
        << "boot.img has a malformed sparse header";
    // The phone tells no sizes in this row either, so the refusal comes from the header alone:
    // 4095 leaves a remainder of 3 when divided by 4.
    QTest::newRow("a sparse block size that is no multiple of 4")
        << EmptySparseImage(16, 4095) << QStringList{"--no-getvar-all"}
        << "boot.img has a malformed sparse header";
}

// Replaces boot.img in an otherwise good set and runs the whole worker against a phone with the
// row's partition sizes.
void TestGuard::partitionSizes() {
    QFETCH(QByteArray, boot);
    QFETCH(QStringList, phone);
    QFETCH(QString, refusal);
    const QString set = MakeSet();
    QVERIFY(WriteFile(set + QStringLiteral("/boot.img"), boot));
    PhoneSim sim(phone);
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));
    CFastbootRunner runner = RealRunner(nullptr, sim.serial().toLatin1());

    const Run run = RunWorker(set, runner);
    if (!refusal.isEmpty()) {
        // A folder with neither file says nothing of its checks but a refusal.
        QCOMPARE(run.log, QStringList{refusal});
        CheckUntouched(sim, run, refusal);
        return;
    }
    // Written as QVERIFY2 so that a failure prints the log with the actual reason, not just two
    // verdicts.
    QVERIFY2(run.verdict == RunVerdict::Passed, qPrintable(run.log.join(QLatin1Char('|'))));
    // With neither android-info.txt nor SHA256SUMS the checks leave no line, so the first write
    // opens the log.
    QCOMPARE(run.log.value(0), QStringLiteral("Write modem file..."));
    QCOMPARE(sim.journal().size(), IMAGE_COUNT);
}

void TestGuard::unpinnedRunWithSeveralPhones_data() {
    QTest::addColumn<QByteArray>("listing");
    QTest::addColumn<bool>("refused");
    QTest::newRow("two phones") << QByteArray("SER1  fastboot usb:1-2\nSER2  fastboot usb:1-3\n")
                                << true;
    // A phone that the client may not open still counts as a second phone, though it could not be
    // written.
    QTest::newRow("one that may not be opened beside another")
        << QByteArray("no permissions (user x is not in the plugdev group)  fastboot usb:1-4\n"
                      "SER1  fastboot usb:1-2\n")
        << true;
    QTest::newRow("one phone") << QByteArray("SER1  fastboot usb:1-2\n") << false;
}

void TestGuard::unpinnedRunWithSeveralPhones() {
    // USB places the real client cannot be made to print: a fake client lists them, notes every
    // other call and confirms it.
    QFETCH(QByteArray, listing);
    QFETCH(bool, refused);
    FakeClient client;
    client.setListing(listing);
    // One route for any call: the fake client answers each as a success, so a run that is let
    // through reaches PASS without a phone.
    client.setRoutes({{FakeClient::ANY, "", FakeClient::To::Okay}});
    const QByteArray oldSerial = qgetenv("ANDROID_SERIAL");
    // The client takes its phone from ANDROID_SERIAL when no -s is given, so a value left by
    // another test would make this run a pinned one.
    qunsetenv("ANDROID_SERIAL");
    CFastbootRunner runner(client.dir());
    const Run run = RunWorker(MakeSet(), runner);
    qputenv("ANDROID_SERIAL", oldSerial);

    // Listings are kept apart from the other calls, which is why a refused run can be expected to
    // have none here.
    const QStringList calls = client.calls();
    if (refused) {
        QCOMPARE(run.verdict, RunVerdict::Refused);
        QCOMPARE(run.log, QStringList{QLatin1String(OperatorTexts::MORE_THAN_ONE_PHONE)});
        QCOMPARE(calls, QStringList()); // nothing but the listing
    } else {
        QCOMPARE(run.verdict, RunVerdict::Passed);
        // The questions come before the first write, in a run of a single unpinned phone as well.
        QCOMPARE(calls.value(0), QStringLiteral("getvar all"));
        QVERIFY(calls.value(1).startsWith(QStringLiteral("flash modem ")));
    }
    // A pinned run never lists: its calls reach its phone alone.
    const int listings = int(client.listings().size());
    CFastbootRunner pinned(client.dir(), nullptr, "SER1");
    // The listing is still the row's own, with two phones in two of the rows. The run passes all
    // the same, since its serial already names the phone.
    QCOMPARE(RunWorker(MakeSet(QStringLiteral("again")), pinned).verdict, RunVerdict::Passed);
    QCOMPARE(int(client.listings().size()), listings);
}

// Takes one cache through four situations: an unchanged file, a change that keeps size and
// modification time, a change during the hashing, and several callers at once. HashCount tells a
// cached answer from a new one where the digests alone could not.
void TestGuard::hashCacheKeysOnTheFileState() {
    const QString path = m_work->filePath(QStringLiteral("image"));
    QVERIFY(WriteFile(path, QByteArray(1 << 20, 'a')));
    CChecksumCache cache;
    const QByteArray encoded = QFile::encodeName(path);
    const CChecksumCache::Result first = cache.Digest(encoded);
    QCOMPARE(first.status, CChecksumCache::Result::Status::Done);
    QCOMPARE(first.hex, Sha256Hex(QByteArray(1 << 20, 'a')));
    // Nothing changed since the first call, so the digest is the same and the count below stays at
    // 1.
    QCOMPARE(cache.Digest(encoded).hex, first.hex);
    QCOMPARE(cache.HashCount(), 1);

    // Rewritten in place with the same size and modification time: only the change time
    // tells, and it is hashed again.
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        // ReadWrite does not truncate, so the size stays while one byte changes.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(1000) && file.write("b", 1) == 1);
        file.close();
        // Opened a second time on purpose: closing writes out the buffered byte, which moves the
        // modification time. Setting the old time before that close would be undone by it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // Makes sure that the old time really came back; otherwise the test would pass on the
    // modification time and show nothing about the change time.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QByteArray changed(1 << 20, 'a');
    changed[1000] = 'b';
    const CChecksumCache::Result second = cache.Digest(encoded);
    QCOMPARE(second.hex, Sha256Hex(changed));
    QCOMPARE(cache.HashCount(), 2);

    // Changed while it is hashed: hashed again, and the digest is the new content's.
    QVERIFY(WriteFile(path, QByteArray(4 << 20, 'c')));
    bool rewritten = false;
    const CChecksumCache::Result moving = cache.Digest(encoded, [&](qint64) {
        // Rewrites on the first report only. Writing at each one would change the file again
        // during the second pass, and the hashing could not settle. The new content has the old
        // one's size.
        if (!rewritten)
            rewritten = WriteFile(path, QByteArray(4 << 20, 'd'));
    });
    QVERIFY(rewritten);
    QCOMPARE(moving.hex, Sha256Hex(QByteArray(4 << 20, 'd')));
    QCOMPARE(cache.Digest(encoded).hex, moving.hex); // and kept
    // The test does not fix how many passes the moving file took, so the next check counts from
    // here.
    const int before = cache.HashCount();

    // Eight callers at once: one hashes, the others wait for its result.
    const QString big = m_work->filePath(QStringLiteral("big"));
    // 64 MiB take long enough to hash that the callers are likely to overlap.
    QVERIFY(ImageSetMaker::writeImage(big, 3, 64 << 20));
    // Sized before the threads start and not resized after, so each thread writes its own element
    // without a lock.
    std::vector<QByteArray> digests(8);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < digests.size(); ++i)
        callers.emplace_back([&, i] { digests[i] = cache.Digest(QFile::encodeName(big)).hex; });
    for (std::thread& caller : callers)
        caller.join();
    // One more pass for eight callers. A count of before + 8 would mean that each had hashed for
    // itself.
    QCOMPARE(cache.HashCount(), before + 1);
    for (const QByteArray& digest : digests)
        QCOMPARE(digest, digests.front());
    // Hashes the file apart from the cache, since eight equal digests could still all be wrong.
    QCOMPARE(digests.front(), Sha256Hex(ReadFile(big)));
}

void TestGuard::phonesShareOneHashing() {
    // Three pinned runs of one run start's plan: every image hashed once for all of them.
    const QString set = MakeSet();
    // Without a SHA256SUMS there would be no digests to compare, and the count at the end would
    // show nothing.
    QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), ImageSetMaker::sumsOf(set)));
    // Kept as a named object because its checksum cache is asked for the count after the runs.
    const CRunStart start;
    const RunStartResult plan = start.Check(QFile::encodeName(set));
    std::vector<std::unique_ptr<PhoneSim>> sims;
    // Declared after the phones, so the runs are destroyed first and none outlives the phone it
    // talks to.
    std::vector<std::unique_ptr<CPhoneRun>> runs;
    for (int i = 0; i < 3; ++i) {
        sims.push_back(std::make_unique<PhoneSim>());
        QVERIFY(sims.back()->isRunning());
        runs.push_back(std::make_unique<CPhoneRun>(sims.back()->serial().toLatin1(), plan,
                                                   std::make_shared<FakeUpgradeHost>(), nullptr,
                                                   TestPaths::binDir() + QStringLiteral("/cmd")));
    }
    // All three are started before the first is waited for, so that they ask for the digests at
    // the same time.
    for (auto& run : runs)
        QVERIFY(run->Start());
    for (auto& run : runs) {
        QVERIFY(run->WaitForEnd(std::chrono::seconds(60)));
        QCOMPARE(run->GetState(), CPhoneRun::State::Passed);
    }
    // 13 in total; separate caches would have given 39.
    QCOMPARE(start.Checksums()->HashCount(), IMAGE_COUNT);
}

// Exit status 0 is a good set, 3 an image that is missing, 5 a set that the guard refuses. The
// output is compared whole, so the verdict line is the only one on it.
void TestGuard::checkWithoutAPhone_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("a whole set") << "none" << 0
                                 << QByteArray("Image set checked: android-info.txt, SHA256SUMS\n");
    QTest::newRow("a plain folder")
        << "plain" << 0
        << QByteArray("Image set checked: the thirteen images (no android-info.txt, no "
                      "SHA256SUMS)\n");
    QTest::newRow("an image missing") << "missing" << 3 << QByteArray("boot File not exist\n");
    QTest::newRow("a corrupted copy")
        << "corrupt" << 5 << QByteArray("tz.mbn does not match SHA256SUMS\n");
    QTest::newRow("android-info.txt that cannot be read")
        << "info" << 5 << QByteArray("android-info.txt line 1 is not understood: board X7\n");
}

void TestGuard::checkWithoutAPhone() {
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    const QString set = MakeSet();
    // The "plain" case gets neither file, and the verdict line must then name what was absent. For
    // the others the sums are written while the set is still whole, before an image is removed or
    // replaced.
    if (fault != QLatin1String("plain")) {
        QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), ImageSetMaker::sumsOf(set)));
        QVERIFY(WriteFile(set + QStringLiteral("/android-info.txt"),
                          fault == QLatin1String("info") ? "board X7\n" : "require board=X7\n"));
    }
    if (fault == QLatin1String("missing"))
        QVERIFY(QFile::remove(set + QStringLiteral("/boot.img")));
    if (fault == QLatin1String("corrupt"))
        QVERIFY(WriteFile(set + QStringLiteral("/tz.mbn"), "not the image"));
    // No phone anywhere: a tool started would wait for one without end.
    qputenv("ANDROID_SERIAL", PhoneSim::absentSerial().toLatin1());
    const ProgramRun cli = RunCli({QStringLiteral("--check"), set}, m_work->path());
    QCOMPARE(cli.exitCode, exitCode);
    QCOMPARE(cli.out, out);
    QCOMPARE(cli.err, QByteArray());

    // On a terminal the status line shows the share hashed, erased before the verdict line.
    if (fault == QLatin1String("none")) {
        // The program's output goes to a file, so only the status line is left on the terminal.
        // The file must then hold exactly what the piped run printed, with no trace of the
        // progress.
        const QString outFile = m_work->filePath(QStringLiteral("out"));
        const TerminalRun shown =
            runOnTerminal(TestPaths::executable(QStringLiteral("korvane-cli")),
                          {QStringLiteral("--check"), set}, 80, outFile);
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.terminal.contains("Checking 100%"), shown.terminal.constData());
        QCOMPARE(shown.out, out);
    }
}

void TestGuard::refusedRunExitsFive() {
    const QString set = MakeSet();
    QVERIFY(WriteFile(set + QStringLiteral("/android-info.txt"), "require board=X7\n"));
    PHONESIM_START(sim, QStringLiteral("--product"), QStringLiteral("X9"));
    const ProgramRun cli = RunCli({QStringLiteral("--yes"), set}, m_work->path());
    // The same status that --check gives for a refused set.
    QCOMPARE(cli.exitCode, 5);
    // The reason follows the opening line directly, and FAIL ends the output.
    QVERIFY2(cli.out.endsWith("Check image set...\nThis image set is for board X7, the phone is "
                              "X9\nFAIL\n"),
             cli.out.constData());
    QVERIFY(sim.journal().isEmpty()); // no write, no rescue reboot
}

void TestGuard::serialsOneOfAnotherProduct() {
    // Eight phones, one of another product: that one refused, the others written.
    const QString set = MakeSet();
    QVERIFY(WriteFile(set + QStringLiteral("/android-info.txt"), "require board=X7\n"));
    QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), ImageSetMaker::sumsOf(set)));
    std::vector<std::unique_ptr<PhoneSim>> sims;
    // Grows to one --serial pair for each phone; the folder is added last.
    QStringList args{QStringLiteral("--yes")};
    for (int i = 0; i < 8; ++i) {
        sims.push_back(std::make_unique<PhoneSim>(
            QStringList{QStringLiteral("--product"), i == 5 ? QStringLiteral("X9") : "X7"}));
        QVERIFY(sims.back()->isRunning());
        args << QStringLiteral("--serial") << sims.back()->serial();
    }
    args << set;
    const ProgramRun cli = RunCli(args, m_work->path());
    // 1, not 5: some phones were written and one was not. 5 is kept for a command that wrote no
    // phone, as the second run below shows.
    QCOMPARE(cli.exitCode, 1);
    const QByteArray odd = sims[5]->serial().toLatin1();
    QVERIFY2(cli.out.contains(odd + ": This image set is for board X7, the phone is X9\n"),
             cli.out.constData());
    QByteArray verdicts;
    // The verdicts stand at the very end, in the order of the serials on the command line,
    // whichever phone finished first.
    for (int i = 0; i < 8; ++i)
        verdicts += sims[std::size_t(i)]->serial().toLatin1() + (i == 5 ? ": FAIL\n" : ": PASS\n");
    QVERIFY2(cli.out.endsWith(verdicts), cli.out.constData());
    QVERIFY(sims[5]->journal().isEmpty());
    QCOMPARE(sims[0]->journal().size(), IMAGE_COUNT);

    // No phone of the command written: 5.
    const ProgramRun none =
        RunCli({QStringLiteral("--yes"), QStringLiteral("--serial"), sims[5]->serial(), set},
               m_work->path());
    QCOMPARE(none.exitCode, 5);

    // Its records say REFUSED, the others' PASS.
    const ProgramRun history = RunCli({QStringLiteral("--history"), QStringLiteral("--csv"),
                                       QStringLiteral("--serial"), sims[5]->serial()},
                                      m_work->path());
    QCOMPARE(history.exitCode, 0);
    // One record from the run with eight phones and one from the run with this phone alone; both
    // used the same working folder.
    QCOMPARE(history.out.count("REFUSED"), 2);
    QVERIFY(!history.out.contains("PASS"));
    const ProgramRun passed = RunCli({QStringLiteral("--history"), QStringLiteral("--csv"),
                                      QStringLiteral("--serial"), sims[0]->serial()},
                                     m_work->path());
    QCOMPARE(passed.out.count("PASS"), 1);
}

void TestGuard::setFilesThatAreNoFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    // A set copied with a relative link, a folder or a FIFO of the name: refused, never absent.
    QTest::newRow("android-info.txt, a link to nothing")
        << "android-info.txt"
        << "link"
        << "android-info.txt cannot be read: it is a link to nothing";
    QTest::newRow("android-info.txt, a folder")
        << "android-info.txt"
        << "folder"
        << "android-info.txt cannot be read: it is a folder";
    // Opening a FIFO for reading normally blocks until something writes to it, so the kind of file
    // has to be known before it is read, or the check would hang here.
    QTest::newRow("SHA256SUMS, a FIFO") << "SHA256SUMS"
                                        << "fifo"
                                        << "SHA256SUMS cannot be read: it is not a regular file";
    // The message uses the name found on disk, not the standard spelling.
    QTest::newRow("SHA256SUMS in another case, a link to nothing")
        << "Sha256Sums"
        << "link"
        << "Sha256Sums cannot be read: it is a link to nothing";
    QTest::newRow("SHA256SUMS.minisig, a folder")
        << "SHA256SUMS.minisig"
        << "folder"
        << "SHA256SUMS.minisig cannot be read: it is a folder";
}

// Puts something of the right name but the wrong kind into a good set, then expects the same
// refusal twice: from --check without a phone, and from a run with one.
void TestGuard::setFilesThatAreNoFiles() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    const QString set = MakeSet();
    const QString path = set + QLatin1Char('/') + name;
    // The target's folder is never made, so the link points nowhere. A plain test for existence
    // follows links and would report the file as absent, which would let the set pass unchecked.
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(QStringLiteral("../elsewhere/") + name, path));
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // No phone anywhere: the refusal comes before any tool.
    qputenv("ANDROID_SERIAL", PhoneSim::absentSerial().toLatin1());
    const ProgramRun cli = RunCli({QStringLiteral("--check"), set}, m_work->path());
    QCOMPARE(cli.exitCode, 5);
    QCOMPARE(QString::fromUtf8(cli.out), refusal + QLatin1Char('\n'));

    // The same in a run, with nothing sent to the phone but questions.
    PHONESIM_START(sim);
    CFastbootRunner runner = RealRunner(nullptr, sim.serial().toLatin1());
    const Run run = RunWorker(set, runner);
    QCOMPARE(run.log, (QStringList{QStringLiteral("Check image set..."), refusal}));
    CheckUntouched(sim, run, refusal);
}

// The test acts on the fault word in several places. A word that begins with "plan" also puts a
// fastboot-info.txt into the set, so a new row must not use that beginning for something else.
void TestGuard::signedSets_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("refusal"); // {key}: the shop's key ID, {other}: another one's
    QTest::newRow("signed (ED, prehashed)") << "none" << QString();
    QTest::newRow("signed (legacy Ed)") << "legacy" << QString();
    QTest::newRow("trusted through a folder of keys") << "folder" << QString();
    QTest::newRow("unsigned, nothing required") << "unsigned" << QString();
    QTest::newRow("a plan listed") << "plan-listed" << QString();
    QTest::newRow("SHA256SUMS changed after signing")
        << "sums"
        << "SHA256SUMS.minisig does not verify: SHA256SUMS is not the file key {key} signed";
    // The trusted comment has a signature of its own in the file, which covers the first one too.
    // The sums still verify here; only the comment does not.
    QTest::newRow("the trusted comment changed")
        << "comment"
        << "The trusted comment of SHA256SUMS.minisig does not verify with key {key}";
    QTest::newRow("a key no trusted key has")
        << "unknown"
        << "SHA256SUMS.minisig is signed by key {other}, which is not a trusted key";
    // TRUSTED_KEYS is empty in this case. A signature that is there must still be by a trusted
    // key, even though no rule asks for one.
    QTest::newRow("a signature and no trusted key at all")
        << "no-keys"
        << "SHA256SUMS.minisig is signed by key {key}, which is not a trusted key";
    QTest::newRow("REQUIRE_SIGNATURE=1 without a signature")
        << "required"
        << "The image set is not signed: it has no SHA256SUMS.minisig";
    QTest::newRow("a signature without SHA256SUMS")
        << "no-sums"
        << "The image set has SHA256SUMS.minisig but no SHA256SUMS";
    QTest::newRow("a signature file of another form")
        << "malformed"
        << "SHA256SUMS.minisig is not a minisign signature: line 3 is not a trusted comment";
    // What a run reads beside the images must be under the signature too.
    QTest::newRow("android-info.txt not listed") << "info-unlisted"
                                                 << "android-info.txt is not listed in SHA256SUMS";
    // The signature is good and the file is listed, so it is the digest that refuses: the
    // signature reaches the other files only through the list.
    QTest::newRow("android-info.txt changed under the signature")
        << "info-changed"
        << "android-info.txt does not match SHA256SUMS";
    QTest::newRow("a plan not listed") << "plan-unlisted"
                                       << "fastboot-info.txt is not listed in SHA256SUMS";
}

// Builds the set and its list, signs the list, applies the fault, writes the rule and then asks
// the guard. The order matters: what is meant to be signed must be in SHA256SUMS before sign(),
// and changes that should break the signature must come after it.
void TestGuard::signedSets() {
    QFETCH(QString, fault);
    QFETCH(QString, refusal);
    const QString set = MakeSet();
    const QString info = set + QStringLiteral("/android-info.txt");
    QVERIFY(WriteFile(info, "require board=X7\n"));
    if (fault.startsWith(QLatin1String("plan")))
        QVERIFY(WriteFile(set + QStringLiteral("/fastboot-info.txt"), "version 1\n"));
    QByteArray sums = ImageSetMaker::sumsOf(set);
    if (fault != QLatin1String("info-unlisted"))
        sums += SumLine(set, QStringLiteral("android-info.txt"));
    if (fault == QLatin1String("plan-listed"))
        sums += SumLine(set, QStringLiteral("fastboot-info.txt"));
    const QString sumsPath = set + QStringLiteral("/SHA256SUMS");
    QVERIFY(WriteFile(sumsPath, sums));

    const QString keys = m_work->filePath(QStringLiteral("keys"));
    QVERIFY(QDir().mkpath(keys));
    SetSigner shop(keys);
    QVERIFY2(shop.isValid(), qPrintable(shop.errorString()));
    // A second valid key, used only to sign the "unknown" case; its ID also fills {other} in the
    // expected text.
    SetSigner other(keys, QStringLiteral("other"));
    QVERIFY2(other.isValid(), qPrintable(other.errorString()));
    const QByteArray comment = "Service release 2026-12";
    const QString signature = sumsPath + QStringLiteral(".minisig");
    if (fault == QLatin1String("unknown"))
        QVERIFY(other.sign(sumsPath, comment));
    else if (fault != QLatin1String("unsigned") && fault != QLatin1String("required"))
        QVERIFY2(shop.sign(sumsPath, comment, fault == QLatin1String("legacy")),
                 qPrintable(shop.errorString()));
    // The added line is a comment, which the list allows, so nothing but the signature can notice
    // it.
    if (fault == QLatin1String("sums"))
        QVERIFY(WriteFile(sumsPath, sums + "# a line added after signing\n"));
    if (fault == QLatin1String("comment"))
        QVERIFY(WriteFile(signature, ReadFile(signature).replace("2026-12", "2027-01")));
    if (fault == QLatin1String("no-sums"))
        QVERIFY(QFile::remove(sumsPath));
    // Keeps the first two of the file's lines, so the third, where the trusted comment belongs, is
    // the one reported.
    if (fault == QLatin1String("malformed"))
        QVERIFY(WriteFile(signature, ReadFile(signature).split('\n').mid(0, 2).join('\n')));
    // Changed after its digest went into the signed list, so list and signature stay as they were.
    if (fault == QLatin1String("info-changed"))
        QVERIFY(WriteFile(info, "require board=X9\n"));

    // The rule is the administrator's: [GUARD] of Login.ini, its key paths from its own folder.
    QByteArray rule = "[GUARD]\r\nTRUSTED_KEYS=" +
                      (fault == QLatin1String("folder")    ? QByteArray("../keys")
                       : fault == QLatin1String("no-keys") ? QByteArray()
                                                           : QByteArray("../keys/shop.pub")) +
                      "\r\n";
    if (fault == QLatin1String("required"))
        rule += "REQUIRE_SIGNATURE=1\r\n";
    // The admin folder lies beside keys, so ../keys in the rule leads there. Read from the current
    // folder or from the set, the same path would miss it.
    const QString login = WriteLogin(m_work->filePath(QStringLiteral("admin")), rule);
    QVERIFY(!login.isEmpty());

    const RunStartResult plan = CRunStart(login).Check(QFile::encodeName(set));
    QVERIFY(plan.IsReady());
    CImageGuard guard(plan);
    // Both callbacks are left empty: the test needs neither progress nor a way to stop.
    const QByteArray reason = guard.CheckSet({}, {}).reason;
    // The IDs are known only once the signers exist, so the rows hold placeholders that are filled
    // in here.
    refusal.replace(QLatin1String("{key}"), QString::fromLatin1(shop.keyId()))
        .replace(QLatin1String("{other}"), QString::fromLatin1(other.keyId()));
    QCOMPARE(QString::fromUtf8(reason), refusal);
    if (!refusal.isEmpty()) {
        // A refused set names no signer, even where the signature itself was good, as in the
        // "info-changed" case.
        QCOMPARE(guard.SignedBy(), QByteArray());
        return;
    }
    if (fault == QLatin1String("unsigned")) {
        QCOMPARE(guard.SignedBy(), QByteArray());
        QCOMPARE(guard.Checked(), (QByteArrayList{"android-info.txt", "SHA256SUMS"}));
        return;
    }
    QCOMPARE(guard.SignedBy(),
             "Image set signed by key " + shop.keyId() + ": \"Service release 2026-12\"");
    QCOMPARE(guard.SignerKey(), shop.keyId());
    // The plan-listed case ends here as well: fastboot-info.txt is verified through the list but
    // not named among the checked files.
    QCOMPARE(guard.Checked(),
             (QByteArrayList{"android-info.txt", "SHA256SUMS", "SHA256SUMS.minisig"}));
}

// Each row sets the administrator's Login.ini against the operator's Config.ini, on a set that has
// sums but no signature.
void TestGuard::signingRuleIsTheAdministrators_data() {
    QTest::addColumn<QByteArray>("login");  // Login.ini's text; "-": none at all
    QTest::addColumn<QByteArray>("config"); // Config.ini's text in the current folder
    QTest::addColumn<QString>("refusal");   // of an unsigned set; {keys}: the keys folder
    QTest::addColumn<QString>("notice");
    QTest::newRow("no Login.ini: nothing required")
        << QByteArray("-") << QByteArray() << QString() << QString();
    QTest::newRow("REQUIRE_SIGNATURE=1")
        << QByteArray("[GUARD]\nREQUIRE_SIGNATURE=1\n") << QByteArray()
        << "The image set is not signed: it has no SHA256SUMS.minisig" << QString();
    QTest::newRow("REQUIRE_SIGNATURE=yes refuses with the rule")
        << QByteArray("[GUARD]\nREQUIRE_SIGNATURE=yes\n") << QByteArray()
        << "[GUARD] REQUIRE_SIGNATURE in Login.ini must be 0 or 1" << QString();
    // The relative path is completed with the folder of Login.ini, and the message shows the full
    // result so that the administrator sees where the key was looked for.
    QTest::newRow("a key path that is not there")
        << QByteArray("[GUARD]\nTRUSTED_KEYS=missing.pub\n") << QByteArray()
        << "[GUARD] TRUSTED_KEYS in Login.ini: {admin}/missing.pub cannot be read: no such file "
           "or folder"
        << QString();
    // Login.ini names itself as the key file: it exists and can be read, so the refusal is about
    // its content.
    QTest::newRow("a key file that is no key")
        << QByteArray("[GUARD]\nTRUSTED_KEYS=Login.ini\n") << QByteArray()
        << "[GUARD] TRUSTED_KEYS in Login.ini: {admin}/Login.ini is not a minisign public key: "
           "line 1 is not an untrusted comment"
        << QString();
    // Config.ini is the operator's: naming keys or the rule there changes nothing.
    QTest::newRow("the rule in Config.ini is ignored, with a notice")
        << QByteArray("-") << QByteArray("[GUARD]\r\nREQUIRE_SIGNATURE=1\r\nTRUSTED_KEYS=x.pub\r\n")
        << QString()
        << "[GUARD] TRUSTED_KEYS and REQUIRE_SIGNATURE in Config.ini are ignored: the trusted "
           "keys and the signature rule are the administrator's, in Login.ini";
    QTest::newRow("Config.ini cannot lift Login.ini's rule")
        << QByteArray("[GUARD]\nREQUIRE_SIGNATURE=1\n")
        << QByteArray("[GUARD]\nREQUIRE_SIGNATURE=0\n")
        << "The image set is not signed: it has no SHA256SUMS.minisig"
        << "[GUARD] REQUIRE_SIGNATURE in Config.ini is ignored: the trusted keys and the signature "
           "rule are the administrator's, in Login.ini";
}

void TestGuard::signingRuleIsTheAdministrators() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, config);
    QFETCH(QString, refusal);
    QFETCH(QString, notice);
    WorkFolder work;
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    const QString set = work.makeImages();
    // Sums without a signature, so REQUIRE_SIGNATURE=1 has something to refuse and the other rows
    // can pass.
    QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), ImageSetMaker::sumsOf(set)));
    if (!config.isEmpty())
        QVERIFY(work.writeConfigBytes(config));
    const QString admin = m_work->filePath(QStringLiteral("admin"));
    // For "-" the path is still handed over but nothing is written there: a missing Login.ini is
    // the case under test.
    const QString loginPath =
        login == "-" ? QDir(admin).filePath(QStringLiteral("Login.ini")) : WriteLogin(admin, login);
    QVERIFY(!loginPath.isEmpty());

    const RunStartResult plan = CRunStart(loginPath).Check(QFile::encodeName(set));
    // A wrong rule does not stop the planning; it comes out as the reason of CheckSet below, and
    // the notice about Config.ini travels in the plan.
    QVERIFY(plan.IsReady());
    QCOMPARE(QString::fromUtf8(plan.guard.notice), notice);
    refusal.replace(QLatin1String("{admin}"), admin);
    QCOMPARE(QString::fromUtf8(CImageGuard(plan).CheckSet({}, {}).reason), refusal);
}

void TestGuard::signerInTheLogAndCheck() {
    // korvane-cli as installed: the administrator's Login.ini beside it, the real client.
    QTemporaryDir programs;
    // A copy, so that the folder the program runs from is this one, with the Login.ini written
    // below, and not the build folder.
    const QString cli = programs.filePath(QStringLiteral("korvane-cli"));
    QVERIFY(QFile::copy(TestPaths::executable(QStringLiteral("korvane-cli")), cli));
    QVERIFY(QDir().mkpath(programs.filePath(QStringLiteral("cmd"))));
    // Links to the client itself, not to the build folder's link to it, so the new link does not
    // depend on that one.
    QVERIFY(QFile::link(QFile::symLinkTarget(TestPaths::executable(QStringLiteral("cmd/fastboot"))),
                        programs.filePath(QStringLiteral("cmd/fastboot"))));
    // The key pair is made beside Login.ini, which is why the rule can name shop.pub without a
    // folder.
    SetSigner shop(programs.path());
    QVERIFY2(shop.isValid(), qPrintable(shop.errorString()));
    QVERIFY(!WriteLogin(programs.path(), "[GUARD]\nTRUSTED_KEYS=shop.pub\nREQUIRE_SIGNATURE=1\n")
                 .isEmpty());

    const QString set = MakeSet();
    QVERIFY(WriteFile(set + QStringLiteral("/SHA256SUMS"), ImageSetMaker::sumsOf(set)));
    // A comment is text wherever it shows: markup stays as written, a line end cannot split it.
    QVERIFY(shop.sign(set + QStringLiteral("/SHA256SUMS"), "Release <b>7</b> & more"));
    const QByteArray signer =
        "Image set signed by key " + shop.keyId() + ": \"Release <b>7</b> & more\"";
    // Runs the copy made above. RunCli would start the built program, which does not lie beside
    // this Login.ini.
    const auto runCli = [&](const QStringList& args) {
        ProgramOptions options;
        options.workDir = m_work->path();
        return runProgram(cli, args, options);
    };
    qputenv("ANDROID_SERIAL", PhoneSim::absentSerial().toLatin1());
    const ProgramRun check = runCli({QStringLiteral("--check"), set});
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(check.out, signer + "\nImage set checked: SHA256SUMS, SHA256SUMS.minisig\n");

    PHONESIM_START(sim);
    const ProgramRun run = runCli({QStringLiteral("--yes"), set});
    QCOMPARE(run.exitCode, 0);
    // Fixes the order of the lines: the signer comes after the opening line and before the list of
    // checked files, and the first write follows directly.
    QVERIFY2(run.out.contains("Check image set...\n" + signer +
                              "\nImage set checked: "
                              "SHA256SUMS, SHA256SUMS.minisig\nWrite modem file...\n"),
             run.out.constData());

    // The same set unsigned, under the same rule: refused before any write.
    QVERIFY(QFile::remove(set + QStringLiteral("/SHA256SUMS.minisig")));
    const ProgramRun bare = runCli({QStringLiteral("--yes"), set});
    QCOMPARE(bare.exitCode, 5);
    QVERIFY(bare.out.endsWith("The image set is not signed: it has no SHA256SUMS.minisig\nFAIL\n"));
    // Still the entries of the first, signed run: the refused one added nothing.
    QCOMPARE(sim.journal().size(), IMAGE_COUNT);
}

// Gives the program a QCoreApplication only, so it runs without a display. The .moc file has to be
// included below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestGuard)
#include "test_guard.moc"
