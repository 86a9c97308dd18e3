// The Login password (hash, comparison, korvane-passwd) and the Login and About dialogs.

#include "KorvaneVersion.h"
#include "settings/CIniFile.h"
#include "settings/CLoginPassword.h"
#include "tests/support/Child.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"
#include "ui/common/CAboutDlg.h"
#include "ui/common/CLoginDlg.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace {

// Answers the next message box with OK, after noting what it showed.
struct BoxAnswerer {
    // Stays false when no box appeared while this object lived, which is how LoginThroughWindow
    // tells an accepted entry from a refused one.
    bool shown = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Kept only for comparison with the dialog that should own the box.
    QWidget* owner = nullptr;

    // Declared last on purpose: members are initialised in order, so the fields the callback
    // writes exist before it can run. The callback holds this, so a BoxAnswerer must stay where it
    // was made. Create it before the key or click that opens the box. The static_cast relies on
    // the ModalAnswer::is<QMessageBox> filter passed as second argument.
    ModalAnswer modal{[this](QWidget* w) {
                          auto* box = static_cast<QMessageBox*>(w);
                          shown = true;
                          text = box->text();
                          title = box->windowTitle();
                          icon = box->icon();
                          buttons = box->standardButtons();
                          owner = box->parentWidget();
                          // The click comes last because it ends the box; everything of interest
                          // has to be read before it.
                          QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                      },
                      ModalAnswer::is<QMessageBox>};
};

// Runs the password tool with the input on its standard input and returns all it said as one text,
// so callers can search for a message without knowing which stream carried it. A failure to run
// the program is put in front in parentheses and so shows up in the failure messages of the
// callers.
QString RunPasswd(const QStringList& args, const QByteArray& input, int* exitCode) {
    ProgramOptions options;
    options.input = input;
    options.limitMs = 30000;
    const ProgramRun run =
        runProgram(TestPaths::executable(QStringLiteral("korvane-passwd")), args, options);
    *exitCode = run.exitCode;
    const QString said = QString::fromUtf8(run.err + run.out);
    return run.error.isEmpty() ? said : QStringLiteral("(%1) ").arg(run.error) + said;
}

// Looks for the password in the file in several spellings and encodings. A failing QVERIFY2 leaves
// only this helper, not the calling test, but the test still counts as failed.
void ExpectNoTrace(const QByteArray& file, const QString& password) {
    for (const QString& form :
         {password, password.toUpper(), password.toLower(), CLoginPassword::Normalize(password)}) {
        // The empty password has nothing to look for, and contains() is true for an empty needle,
        // so without this the row "empty" would fail.
        if (form.trimmed().isEmpty())
            continue;
        QVERIFY2(!file.contains(form.toUtf8()), qPrintable(form));
        // Finds the text written out as hex digits: "Bench" would appear as 42656e6368.
        QVERIFY2(!file.contains(form.toLatin1().toHex()), qPrintable(form));
        // Finds a plain Base64 encoding: "Bench Seven" would appear as QmVuY2ggU2V2ZW4=.
        QVERIFY2(!file.contains(form.toUtf8().toBase64()), qPrintable(form));
    }
}

// A secret is kept in the test only shifted by one code point, so that the test itself holds
// no copy of it; Unshift() makes a plain copy that Wipe() overwrites again.
QString Unshift(const QString& shifted) {
    // The string gets its full size at once, so it never grows and leaves no partly filled buffer
    // behind. "Rk8" comes out as "Qj7".
    QString plain(shifted.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < shifted.size(); ++i)
        plain[i] = QChar(char16_t(shifted[i].unicode() - 1));
    return plain;
}
// The string must not share its buffer at this point: begin() on a shared QString detaches first,
// and the dots would then go into a new copy while the old text stayed in the other one.
void Wipe(QString& plain) {
    // Overwriting has to come before clear(), which merely releases the buffer and leaves its
    // characters in freed memory.
    std::fill(plain.begin(), plain.end(), QChar(u'.'));
    plain.clear();
}

// Whether this process's writable memory holds the secret (given shifted) in order as UTF-16
// at one fixed distance of 2 to 64 bytes: a plain copy, or one character per entry of a table
// such as a line edit's undo history. Mappings too large to be a heap are skipped.
bool MemoryHolds(const QString& shifted) {
    // A false result also covers an empty secret and proc files that cannot be opened, so a caller
    // must first see true while the text is known to be present. typedTextLeavesNoCopy() does that
    // before it trusts any false.
    const qsizetype n = shifted.size();
    // Shifts back one character at a time, so the scan never puts the whole plain secret together
    // in memory and then finds its own copy.
    const auto plainAt = [&shifted](qsizetype k) { return char16_t(shifted[k].unicode() - 1); };
    QFile maps(QStringLiteral("/proc/self/maps"));
    const int mem = ::open("/proc/self/mem", O_RDONLY);
    // The empty secret is turned away here because plainAt(0) below needs a first character.
    if (n == 0 || mem < 0 || !maps.open(QIODevice::ReadOnly)) {
        if (mem >= 0)
            ::close(mem);
        return false;
    }
    // The list of mappings is read once, before the scan. A mapping may be gone by the time its
    // turn comes; the pread check below copes with that.
    const QList<QByteArray> lines = maps.readAll().split('\n');
    constexpr qsizetype kMaxStride = 64;
    constexpr qsizetype kWindow = 4 << 20;
    // Each read goes this far beyond its window, so a match that starts near the window's end can
    // still be compared to its last character. For a secret of 15 characters that is 64 * 15 = 960
    // bytes, more than the 14 * 64 + 2 = 898 a match can span.
    const qsizetype reach = kMaxStride * n;
    QByteArray window(kWindow + reach, '\0');
    // The two bytes of the first character, low byte first as UTF-16 lies in memory on a
    // little-endian machine. They serve as a cheap filter before the strides are tried.
    const char firstLow = char(plainAt(0) & 0xff);
    const char firstHigh = char(plainAt(0) >> 8);
    bool found = false;
    for (const QByteArray& line : lines) {
        // The fields of a maps line are address range, permissions, offset, device, inode and, for
        // some mappings, a name. Anonymous memory has only five fields and is scanned; the empty
        // piece after the last line end has fewer and is skipped.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5 || !f[1].startsWith("rw"))
            continue;
        if (f.size() > 5 && f[5] != "[heap]" && f[5] != "[stack]")
            continue; // a file's data, not where typed text is kept
        const QList<QByteArray> range = f[0].split('-');
        // The addresses are hex without a prefix. A missing part gives 0 through value(), and the
        // end <= begin test then drops the line.
        const quint64 begin = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        // The limit is 1 GiB per mapping.
        if (end <= begin || end - begin > (quint64(1) << 30))
            continue;
        for (quint64 at = begin; at < end && !found; at += kWindow) {
            // Windows advance by 4 MiB but read up to reach bytes more. For a mapping of 5 MiB and
            // 15 characters the first read takes 4 MiB + 960 bytes and the second the remaining 1
            // MiB.
            const qsizetype want = qsizetype(std::min<quint64>(end - at, kWindow + reach));
            // A failed or short read gives up on this mapping only; the loop over the lines goes
            // on with the next one.
            if (::pread(mem, window.data(), size_t(want), off_t(at)) != want)
                break;
            const char* d = window.constData();
            // Matches may start only in the first 4 MiB. The extra bytes behind serve to finish a
            // match, since the next window starts there itself.
            const char* stop = d + std::min(want, kWindow);
            // memchr jumps to the next byte equal to the first character's low byte, and the high
            // byte is compared after that. The bound p + 1 < stop keeps the length given to memchr
            // at 1 or more and p[1] inside the window.
            for (const char* p = d; !found && p + 1 < stop; ++p) {
                p = static_cast<const char*>(std::memchr(p, firstLow, size_t(stop - p - 1)));
                if (!p)
                    break;
                if (p[1] != firstHigh)
                    continue;
                // Stride 2 is ordinary text with its characters side by side; a larger one, say
                // 16, finds one character in each 16-byte entry. Only even strides are tried, as a
                // character takes two bytes.
                for (qsizetype stride = 2; stride <= kMaxStride && !found; stride += 2) {
                    // The last character's high byte has to lie within the bytes read. Larger
                    // strides reach even further, so the loop ends here instead of going on.
                    if (p + stride * (n - 1) + 1 >= d + want)
                        break;
                    // Character 0 has been compared already, so counting starts at 1; k reaches n
                    // only when no character differed.
                    qsizetype k = 1;
                    for (; k < n; ++k) {
                        const char* c = p + stride * k;
                        if (c[0] != char(plainAt(k) & 0xff) || c[1] != char(plainAt(k) >> 8))
                            break;
                    }
                    found = k == n;
                }
            }
        }
        if (found)
            break;
    }
    // The window held copies of memory, perhaps the very text: it must not be found next time.
    window.fill('\0');
    ::close(mem);
    return found;
}

} // namespace

// The tests go from the hashing alone, through the password tool run as a separate process, to the
// dialogs alone and then the dialogs opened from the main window. One object serves all of them,
// so m_dir, m_serial and m_hashes last from test to test, and a test that uses a fixed file name
// for several rows must remove or truncate that file first.
class TestLogin : public QObject {
    Q_OBJECT

  private:
    // Opens the main window with its Login settings read from the given path. Returns null when
    // the window does not become active in time, so callers check the pointer before they send
    // keys or read focus.
    std::unique_ptr<CUpgradeDlg> MakeWindow(const QString& loginIni) {
        UpgradeDlgSeams seams;
        seams.loginIniPath = loginIni;
        auto window = std::make_unique<CUpgradeDlg>(nullptr, std::move(seams));
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get()) ? std::move(window) : nullptr;
    }
    // Returns the state of the folder box alone and reports through consistent whether the Browse
    // button agrees. A caller has to check both, or a half-set lock would go unnoticed.
    static bool FolderUnlocked(CUpgradeDlg& w, bool* consistent) {
        const bool box = Child<QLineEdit>(w, "IDC_FOLDER")->isEnabled();
        const bool browse = Child<QPushButton>(w, "IDC_BROWSE")->isEnabled();
        *consistent = box == browse;
        return box;
    }
    // One Login through the window's menu: types each entry and presses Enter, answering
    // the box of a refused one. When the dialog is still open after the entries, endWay 0, 1
    // or 2 ends it with Cancel, Escape or the close box. Returns the texts of the boxes.
    static QStringList LoginThroughWindow(CUpgradeDlg& w, const QStringList& entries,
                                          int endWay = 0) {
        QStringList boxes;
        // The answer is set up before the menu action is triggered, because the dialog has to be
        // dealt with while trigger() is still running: the boxes are returned right after it. The
        // callback works on this function's locals by reference, which is fine as both end
        // together.
        ModalAnswer login(
            [&](QWidget* dlg) {
                auto* edit = Child<QLineEdit>(*dlg, "IDC_PASSWORD");
                for (const QString& entry : entries) {
                    QTest::keyClicks(edit, entry);
                    // A new answerer for every entry, so shown starts as false and tells about
                    // this entry only.
                    BoxAnswerer box;
                    QTest::keyClick(edit, Qt::Key_Return);
                    if (box.shown)
                        boxes << box.text;
                    // The dialog has ended by itself, either because the entry was accepted or
                    // because no password is set. Remaining entries and endWay no longer apply.
                    if (!dlg->isVisible())
                        return;
                }
                if (endWay == 0)
                    QTest::mouseClick(Child<QPushButton>(*dlg, "IDCANCEL"), Qt::LeftButton);
                else if (endWay == 1)
                    QTest::keyClick(edit, Qt::Key_Escape);
                else
                    dlg->close();
            },
            ModalAnswer::is<CLoginDlg>);
        Child<QAction>(w, "ID_LOGIN")->trigger();
        // The extra text makes an expectation of no boxes fail when the dialog never opened;
        // otherwise an empty list would look like a successful Login.
        if (!login.fired())
            boxes << QStringLiteral("(no Login dialog opened)");
        return boxes;
    }

    WorkFolder m_dir; // the window reads Config.ini from the current directory: ours
    // Writes a settings file holding the hash of the password and returns its path, or an empty
    // string if the write failed. The running number gives each call its own file, Login-1.ini,
    // Login-2.ini and so on, so no test sees the password of another.
    QString IniWith(const QString& password) {
        const QString path = m_dir.filePath(QStringLiteral("Login-%1.ini").arg(++m_serial));
        if (!CLoginPassword::WriteHash(path, CLoginPassword::Hash(password)))
            return {};
        return path;
    }
    int m_serial = 0;
    // Filled by comparison() and keyed by the exact expected text, so "Bench7" is hashed once for
    // its eight rows.
    QHash<QString, QByteArray> m_hashes;

  private Q_SLOTS:
    // A failure here keeps all the other tests from running, which is wanted as nearly all of them
    // put their files into this folder.
    void initTestCase() { QVERIFY2(m_dir.isValid(), qPrintable(m_dir.errorString())); }

    // The rows fix what counts as the same password: case does not matter, while blanks, accents
    // and length do.
    void comparison_data() {
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("exact") << "Bench7"
                               << "Bench7" << true;
        QTest::newRow("small letters") << "Bench7"
                                       << "bench7" << true;
        QTest::newRow("mixed case") << "Bench7"
                                    << "bEnCH7" << true;
        QTest::newRow("other text") << "Bench7"
                                    << "Bench8" << false;
        QTest::newRow("prefix only") << "Bench7"
                                     << "Bench" << false;
        QTest::newRow("blank before") << "Bench7"
                                      << " Bench7" << false;
        QTest::newRow("blank after") << "Bench7"
                                     << "Bench7 " << false;
        QTest::newRow("blanks inside count") << "two  words"
                                             << "TWO  WORDS" << true;
        QTest::newRow("empty typed, password set") << "Bench7"
                                                   << "" << false;
        QTest::newRow("empty expected, empty typed") << ""
                                                     << "" << true;
        QTest::newRow("empty expected, blank typed") << ""
                                                     << " " << false;
        // Upper-casing turns the one letter ß into two, so the six characters of "Straße" must
        // match the seven of "STRASSE". A comparison letter by letter could not do that.
        QTest::newRow("sharp s upper-cased to SS")
            << QString::fromUtf8("Straße") << "STRASSE" << true;
        // The same pair the other way round: the longer text is stored and the shorter one typed.
        QTest::newRow("SS against sharp s") << "strasse" << QString::fromUtf8("STRAßE") << true;
        QTest::newRow("accent, other case")
            << QString::fromUtf8("café") << QString::fromUtf8("CAFÉ") << true;
        // The typed text ends in e plus the combining accent U+0301, two code points for one
        // visible letter. It can match only if both sides are brought to one Unicode form before
        // hashing.
        QTest::newRow("accent decomposed")
            << QString::fromUtf8("CAFÉ") << QString::fromUtf8("cafe\u0301") << true;
        QTest::newRow("accent missing") << QString::fromUtf8("café") << "CAFE" << false;
        // The Chinese characters have no case and must pass unchanged, while the x beside them is
        // still compared without regard to case.
        QTest::newRow("Chinese") << QString::fromUtf8("密码x") << QString::fromUtf8("密码X")
                                 << true;
    }
    void comparison() {
        QFETCH(QString, expected);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // Deep copies: the hashing code wipes its own copies, never the caller's text.
        const QString expectedBefore(expected.constData(), expected.size());
        // Built from pointer and length because a plain QString copy would share the buffer. Text
        // wiped in place would then change in both, and the comparison at the end could not
        // notice.
        const QString typedBefore(typed.constData(), typed.size());
        // Hashing is slow by design: rows with the same expected password share one hash.
        QByteArray& hash = m_hashes[expected];
        // Looking up a missing key has just inserted an empty value; the hash is stored through
        // the reference and is there for later rows.
        if (hash.isEmpty())
            hash = CLoginPassword::Hash(expected);
        QVERIFY(hash.startsWith("$argon2id$"));
        QCOMPARE(CLoginPassword::Verify(typed, hash), accepted);
        QCOMPARE(expected, expectedBefore);
        QCOMPARE(typed, typedBefore);
    }

    // Two hashes of one text differ because each gets its own random salt. A password can
    // therefore be checked only with Verify(), which has the salt in the stored value, and never
    // by comparing two results of Hash().
    void hashIsSaltedAndMalformedValuesAreRefused() {
        const QByteArray a = CLoginPassword::Hash(QStringLiteral("same"));
        const QByteArray b = CLoginPassword::Hash(QStringLiteral("same"));
        QVERIFY(a != b);
        // Includes the bare password, which would pass if Verify() ever fell back to comparing
        // plain text, hashes cut at three lengths and one with a letter too many. "$argon2id$" has
        // 10 characters, so mid(10) keeps everything after it and only the variant's name changes.
        for (const QByteArray& bad :
             {QByteArray(), QByteArray("same"), QByteArray("SAME"), a.left(a.size() - 5),
              a.left(a.size() - 7), a.left(a.size() - 11), a + "A",
              QByteArray("$argon2i$") + a.mid(10), QByteArray("$2y$10$abcdefghijklmnopqrstuv")}) {
            QVERIFY2(!CLoginPassword::IsWellFormed(bad), bad.constData());
            // Verify() must refuse these by itself and not count on its caller having asked
            // IsWellFormed() first.
            QVERIFY(!CLoginPassword::Verify(QStringLiteral("same"), bad));
        }
        // Costs beyond libsodium's moderate limits are refused before any hashing: a planted
        // t=4294967295 would freeze the window for good inside the check.
        const QByteArray interactiveCosts = "m=65536,t=2,p=1";
        // The replacements below depend on this text being in the hash. If Hash() used other
        // costs, replace() would change nothing and the supposedly costly values would be ordinary
        // valid hashes.
        QVERIFY(a.contains(interactiveCosts));
        QElapsedTimer clock;
        clock.start();
        // The values lie just past a limit or far beyond it: t=4 is one pass above 3, m=262145 is
        // one KiB above 262144, t=4294967295 is the largest 32-bit number, and the last m is 2^64,
        // which becomes 0 if it wraps around in 64 bits.
        for (const char* costs : {"m=65536,t=4294967295,p=1", "m=65536,t=4,p=1", "m=262145,t=2,p=1",
                                  "m=18446744073709551616,t=2,p=1"}) {
            QByteArray costly = a;
            costly.replace(interactiveCosts, costs);
            QVERIFY2(!CLoginPassword::IsWellFormed(costly), costs);
            QVERIFY(!CLoginPassword::Verify(QStringLiteral("same"), costly));
        }
        QVERIFY2(clock.elapsed() < TimeoutScale::endingMs(), "a costly hash was worked through");
        // The moderate limits themselves still count.
        QByteArray moderate = a;
        // Both limits are inclusive: 262144 KiB, which is 256 MiB, and 3 passes. Only the form is
        // checked, because a hash with altered costs no longer belongs to the password "same".
        moderate.replace(interactiveCosts, "m=262144,t=3,p=1");
        QVERIFY(CLoginPassword::IsWellFormed(moderate));

        // The store refuses to write what Login could never verify.
        const QString path = m_dir.filePath(QStringLiteral("refused.ini"));
        // The value handed over is the plain password in place of a hash. The refusal must come
        // before the file is created, as the next check shows.
        QVERIFY(!CLoginPassword::WriteHash(path, "same"));
        QVERIFY(!QFile::exists(path));
    }

    void readHashTreatsBrokenSettingsAsUnset_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no key") << QByteArray("[LOGIN]\nUSER=x\n");
        // The hash itself is valid, so this row fails only if the key were taken from a section
        // other than [LOGIN].
        QTest::newRow("other section")
            << QByteArray("[SET]\nPASSWORD=") + CLoginPassword::Hash("x") + "\n";
        QTest::newRow("password in clear") << QByteArray("[LOGIN]\nPASSWORD=Bench7\n");
        QTest::newRow("empty value") << QByteArray("[LOGIN]\nPASSWORD=\n");
        QTest::newRow("costs beyond the moderate limits")
            << QByteArray("[LOGIN]\nPASSWORD=") +
                   CLoginPassword::Hash("x").replace("t=2,", "t=4294967295,") + "\n";
    }
    void readHashTreatsBrokenSettingsAsUnset() {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("broken.ini"));
        QFile f(path);
        // All rows write the same file name, so the content of the row before must be cut off.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        // Closing writes out what QFile still buffers; ReadHash() opens the file on its own and
        // would otherwise see it empty.
        f.close();
        // An empty result means that no password is set, whether the file, the section or the key
        // is missing or the value cannot be used.
        QVERIFY(CLoginPassword::ReadHash(path).isEmpty());
        QVERIFY(CLoginPassword::ReadHash(m_dir.filePath(QStringLiteral("missing.ini"))).isEmpty());
    }

    // The rows vary what ends the input line, as the line end must not become part of the
    // password. An empty line is a legal password here, unlike no input at all, which
    // passwdRefusesBadInput() covers.
    void passwdWritesOnlyTheHashAndChecks_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("LF") << QStringLiteral("Bench Seven") << QByteArray("\n");
        QTest::newRow("CR LF") << QStringLiteral("Bench Seven") << QByteArray("\r\n");
        QTest::newRow("no line end") << QStringLiteral("Bench Seven") << QByteArray();
        QTest::newRow("non-ASCII") << QString::fromUtf8("Straße 密码") << QByteArray("\n");
        QTest::newRow("empty") << QString() << QByteArray("\n");
    }
    void passwdWritesOnlyTheHashAndChecks() {
        QFETCH(QString, password);
        QFETCH(QByteArray, lineEnd);
        const QString path = m_dir.filePath(QStringLiteral("Login.ini"));
        QFile::remove(path);
        {
            // Other content of the file survives byte for byte.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The comment line, the CR LF ends, the blanks around the equals sign and the blank at
            // the line's end are details that a rewrite through a settings parser would lose.
            f.write("; install notes\r\n[OTHER]\r\nKEY = kept \r\n");
        }
        int rc = -1;
        QString said =
            RunPasswd({QStringLiteral("--file"), path}, password.toUtf8() + lineEnd, &rc);
        QCOMPARE(rc, 0);
        // The tool has to mention an empty password when it stores one, and must not use the word
        // otherwise.
        QCOMPARE(said.contains(QLatin1String("empty")), password.isEmpty());
        // Left out for the empty password, since every text contains the empty string.
        if (!password.isEmpty())
            QVERIFY2(!said.contains(password), qPrintable(said));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        QVERIFY(file.startsWith("; install notes\r\n[OTHER]\r\nKEY = kept \r\n"));
        QVERIFY(file.contains("PASSWORD=$argon2id$"));
        ExpectNoTrace(file, password);

        // Login compares without regard to case, and so does the check.
        RunPasswd({QStringLiteral("--check"), QStringLiteral("--file"), path},
                  password.toLower().toUtf8() + "\n", &rc);
        // This also proves that the line end was stripped when the hash was written: in the row
        // "CR LF" a stored "\r" would make this check, which ends its line with LF alone, fail.
        QCOMPARE(rc, 0);
        RunPasswd({QStringLiteral("--check"), QStringLiteral("--file"), path},
                  password.toUtf8() + "x\n", &rc);
        // Exit code 1 stands for a password that does not match. passwdRefusesBadInput() expects 2
        // when there is no password to check against.
        QCOMPARE(rc, 1);
    }

    // Exit code 1 goes with refused input and 2 with a wrong call or with nothing to check
    // against. Whatever the reason, no file may appear.
    void passwdRefusesBadInput_data() {
        QTest::addColumn<QStringList>("args");
        // Bytes, not text, so that a row can hold what is not valid UTF-8. The NUL row gives its
        // length of 6, because QByteArray would otherwise stop at the NUL and pass on "ab", a
        // password the tool would take.
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no input at all") << QStringList() << QByteArray() << 1 << "no password";
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("not UTF-8")
            << QStringList() << QByteArray("\xff\xfe\n") << 1 << "not valid text";
        // Nobody could type these into the Login box.
        QTest::newRow("a NUL") << QStringList() << QByteArray("ab\0cd\n", 6) << 1
                               << "control character";
        QTest::newRow("a tab") << QStringList() << QByteArray("ab\tcd\n") << 1
                               << "control character";
        QTest::newRow("an escape")
            << QStringList() << QByteArray("\x1b[A\n") << 1 << "control character";
        // 40000 characters are more than 32767, the default maximum length of a QLineEdit.
        QTest::newRow("longer than the box takes")
            << QStringList() << QByteArray(40000, 'a') << 1 << "longer";
        QTest::newRow("unknown option")
            << QStringList{"--force"} << QByteArray("x\n") << 2 << "Usage";
        QTest::newRow("check, none set")
            << QStringList{"--check"} << QByteArray("x\n") << 2 << "no Login password";
    }
    void passwdRefusesBadInput() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QStringLiteral("refused-by-tool.ini"));
        int rc = -1;
        const QString said = RunPasswd(args << QStringLiteral("--file") << path, input, &rc);
        QCOMPARE(rc, exitCode);
        QVERIFY2(said.contains(message), qPrintable(said));
        QVERIFY(!QFile::exists(path));
    }

    // Through a link whose folder cannot take the file (here: it is missing; as root a
    // read-only folder would not stop the write), the tool names the file behind the link
    // and why, and leaves the link as it was.
    void passwdExplainsAFolderItCannotWrite() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("no-such-folder/Login.ini"));
        const QString link = dir.filePath(QStringLiteral("Login.ini"));
        // The first argument is where the link points and the second is the link itself. Its
        // target does not exist, so the link dangles, which link() allows.
        QVERIFY(QFile::link(target, link));
        int rc = -1;
        const QString said = RunPasswd({QStringLiteral("--file"), link}, "x\n", &rc);
        QCOMPARE(rc, 1);
        QVERIFY2(said.contains(target) && said.contains(QLatin1String("does not exist")),
                 qPrintable(said));
        // Replacing the link by a regular file would leave no target to read, so this shows that
        // the link itself was not overwritten.
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QVERIFY(!QFileInfo::exists(target));
    }

    // An operator's account in front of the administrator's folder: the tool says so, and the
    // file behind the link stays as it was. Root may write anywhere, so the tool runs as
    // nobody; where that account cannot reach the build tree the case cannot be shown.
    void passwdExplainsAFolderItMayNotWrite() {
        if (::geteuid() != 0)
            QSKIP("needs root to start the tool as another account");
        const QString setpriv = QStringLiteral("/usr/bin/setpriv");
        // User and group 65534 are nobody. Clearing the supplementary groups matters too: with
        // root's groups kept, access could come from a group permission and not from the bits for
        // others.
        const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"),
                                   TestPaths::executable(QStringLiteral("korvane-passwd"))};
        // A trial run with --version separates an environment where nobody cannot start the
        // program, or setpriv is missing, from a real failure of the test.
        QProcess probe;
        probe.start(setpriv, asNobody + QStringList{QStringLiteral("--version")});
        if (!probe.waitForFinished(TimeoutScale::ms(10000)) || probe.exitCode() != 0)
            QSKIP("the account nobody cannot run this build's korvane-passwd");

        QTemporaryDir dir;
        // QTemporaryDir gives access to its owner alone. Others get read and search permission
        // here so that nobody can follow the link, but no write permission.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        const QString etc = dir.filePath(QStringLiteral("etc"));
        QVERIFY(QDir().mkdir(etc));
        const QString target = etc + QStringLiteral("/Login.ini");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("[LOGIN]\nPASSWORD=old\n");
        old.close();
        // The old file is readable for the other account, so what stops the tool is writing and
        // not reading.
        QVERIFY(
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QString link = dir.filePath(QStringLiteral("Login.ini"));
        QVERIFY(QFile::link(target, link));

        QProcess p;
        p.start(setpriv, asNobody + QStringList{QStringLiteral("--file"), link});
        QVERIFY(p.waitForStarted(TimeoutScale::ms(10000)));
        p.write("x\n");
        // Ends the input, so the tool cannot wait for more than the one line.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(TimeoutScale::ms(30000)));
        const QString said = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(said.contains(QLatin1String("may not write the folder ") + etc), qPrintable(said));
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("[LOGIN]\nPASSWORD=old\n"));
        // Hidden files are listed too, so a temporary file left beside the old one would be
        // noticed.
        QCOMPARE(QDir(etc).entryList(QDir::Files | QDir::Hidden), QStringList{"Login.ini"});
    }

    // On a terminal the tool asks twice with echo off; two different entries write nothing.
    void passwdOnTerminal_data() {
        // Only the second entry varies; the first is "Tty Secret" in both rows.
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("same twice") << QByteArray("Tty Secret\n") << 0;
        QTest::newRow("entries differ") << QByteArray("Tty Secreet\n") << 1;
    }
    void passwdOnTerminal() {
        QFETCH(QByteArray, second);
        QFETCH(int, exitCode);
        // The test holds the master end of a pseudo-terminal and plays the keyboard. O_NOCTTY
        // keeps the terminal from becoming the controlling one of the test process.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // Both calls have to succeed before the other end can be opened by its name.
        QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(ptsname(master));
        const QString path = m_dir.filePath(QStringLiteral("tty.ini"));
        QFile::remove(path);

        QProcess p;
        // Only the standard input is the terminal. Output and errors stay pipes, so the prompts
        // can be read from the error stream apart from anything echoed on the terminal.
        p.setStandardInputFile(slave);
        p.start(TestPaths::executable(QStringLiteral("korvane-passwd")),
                {QStringLiteral("--file"), path});
        QVERIFY(p.waitForStarted(TimeoutScale::ms(10000)));
        QByteArray said;
        // Collects the error output until the prompt has appeared. said keeps everything from the
        // start, so the later checks see the whole conversation.
        auto waitFor = [&](const char* prompt) {
            QElapsedTimer t;
            t.start();
            while (!said.contains(prompt) && t.elapsed() < TimeoutScale::ms(10000) &&
                   p.waitForReadyRead(100))
                said += p.readAllStandardError();
            said += p.readAllStandardError();
            return said.contains(prompt);
        };
        // Nothing is typed before the prompt, since text sent while the terminal still echoes
        // would come back and spoil the echo check below.
        QVERIFY2(waitFor("New Login password: "), said.constData());
        QVERIFY(::write(master, "Tty Secret\n", 11) == 11);
        QVERIFY2(waitFor("Type it again: "), said.constData());
        QVERIFY(::write(master, second.constData(), second.size()) == second.size());
        QVERIFY(p.waitForFinished(TimeoutScale::ms(30000)));
        said += p.readAllStandardError();
        QCOMPARE(p.exitCode(), exitCode);
        // The file exists exactly when the tool reported success.
        QCOMPARE(QFile::exists(path), exitCode == 0);
        if (exitCode != 0)
            QVERIFY2(said.contains("differ"), said.constData());

        // Nothing typed was echoed back to the terminal.
        fcntl(master, F_SETFL, O_NONBLOCK);
        char echoed[256];
        // With the master non-blocking, a terminal that echoed nothing makes read() return at once
        // without data, and n <= 0 counts as a pass. Without that flag it could wait here for
        // ever.
        const ssize_t n = ::read(master, echoed, sizeof echoed);
        ::close(master);
        QVERIFY2(n <= 0 || !QByteArray(echoed, int(n)).contains("Secret"), echoed);
        QVERIFY(!said.contains("Secret"));
    }

    // A wrong password is refused with the message and may be typed again; the right one in
    // another case, with Enter, ends the dialog with OK.
    void loginRefusesThenAccepts() {
        const QString ini = IniWith(QStringLiteral("Bench7"));
        QVERIFY(!ini.isEmpty());
        CLoginDlg dlg(ini);
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* edit = Child<QLineEdit>(dlg, "IDC_PASSWORD");
        QVERIFY(edit);
        // The box has the focus from the start, so the user can type without clicking.
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Login"));

        QTest::keyClicks(edit, QStringLiteral("Bench8"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!edit->displayText().contains(QLatin1String("Bench")));
        // One mask character for each of the six letters of "Bench8".
        QCOMPARE(edit->displayText().size(), 6);

        BoxAnswerer seen;
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(seen.shown);
        QCOMPARE(seen.text, QString::fromUtf8("密码错误,请重新输入!"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(seen.title, QCoreApplication::applicationName());
        QCOMPARE(seen.owner, &dlg);
        QVERIFY(dlg.isVisible());
        // The refused text is gone, so the next attempt starts from an empty box and needs no
        // deleting.
        QVERIFY(edit->text().isEmpty());

        // The OK button leads to the same check as Enter.
        BoxAnswerer again;
        QTest::mouseClick(Child<QPushButton>(dlg, "IDOK"), Qt::LeftButton);
        // The box is empty at this point. A password is set, so the empty entry is refused like
        // any other wrong one.
        QVERIFY(again.shown);
        QVERIFY(dlg.isVisible());

        QTest::keyClicks(edit, QStringLiteral("bENCH7"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(edit->text().isEmpty());
    }

    void loginCancelWays_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel button") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void loginCancelWays() {
        QFETCH(int, way);
        // Even the right password typed ends with Cancel: nothing is checked.
        CLoginDlg dlg(IniWith(QStringLiteral("Bench7")));
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto* edit = Child<QLineEdit>(dlg, "IDC_PASSWORD");
        QTest::keyClicks(edit, QStringLiteral("Bench7"));
        if (way == 0)
            QTest::mouseClick(Child<QPushButton>(dlg, "IDCANCEL"), Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            QVERIFY(dlg.close());
        QVERIFY(!dlg.isVisible());
        // The stored password was typed in full, so Rejected shows that leaving this way does not
        // submit it.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(edit->text().isEmpty());
    }

    // Whichever way the dialog ends, no copy of what was typed stays in memory: not the box's
    // text and not its undo history, which keeps every typed character and is not wiped when
    // the box is cleared or freed. Typing, a refused attempt and editing fill that history.
    void typedTextLeavesNoCopy_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("Cancel") << 0;
        QTest::newRow("refused, then Escape") << 1;
        QTest::newRow("accepted") << 2;
    }
    void typedTextLeavesNoCopy() {
        // The digit at the secret's end differs from row to row, so text left behind by one row
        // cannot be found in the scans of the next.
        QFETCH(int, way);
        // "Qj7#Wx2%Kz9@Tv" and the row's digit, shifted by one.
        const QString secret = QStringLiteral("Rk8$Xy3&L{:AUw") + QChar(u'1' + way);
        // Types a shifted text while its plain form exists only for the length of the call.
        const auto type = [](QWidget* edit, const QString& shifted) {
            QString plain = Unshift(shifted);
            QTest::keyClicks(edit, plain);
            Wipe(plain);
        };
        QString plain = Unshift(secret);
        // Only the row "accepted" stores the secret as the password; with "Other1" the attempt in
        // way 1 is bound to be refused.
        const QString ini = IniWith(way == 2 ? plain : QStringLiteral("Other1"));
        Wipe(plain);
        QVERIFY(!ini.isEmpty());
        {
            // The dialog lives in a block of its own so that the last scan runs after its
            // destructor.
            CLoginDlg dlg(ini);
            dlg.open();
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            auto* edit = Child<QLineEdit>(dlg, "IDC_PASSWORD");
            // Types five characters and two wrong ones, removes those with Backspace and goes on
            // from the sixth. The box ends up with the secret, while its undo history holds
            // insertions and deletions in several pieces.
            type(edit, secret.left(5) + QStringLiteral("yz"));
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClick(edit, Qt::Key_Backspace);
            type(edit, secret.mid(5));
            QCOMPARE(edit->text().size(), secret.size());
            // Proves that the scan can find the text at all. MemoryHolds() also returns false when
            // it cannot read memory, and without this check all the later ones would then pass for
            // nothing.
            QVERIFY2(MemoryHolds(secret), "the scan does not see the typed text");
            if (way == 1) {
                BoxAnswerer box;
                QTest::keyClick(edit, Qt::Key_Return);
                QVERIFY(box.shown);
                QVERIFY2(!MemoryHolds(secret), "a refused password stays in memory");
                // The refusal has already emptied the box, so the secret is typed again to give
                // Escape something to wipe.
                type(edit, secret);
                QTest::keyClick(edit, Qt::Key_Escape);
            } else if (way == 2) {
                QTest::keyClick(edit, Qt::Key_Return);
                QCOMPARE(dlg.result(), int(QDialog::Accepted));
            } else {
                QTest::mouseClick(Child<QPushButton>(dlg, "IDCANCEL"), Qt::LeftButton);
            }
            QVERIFY(!dlg.isVisible());
            // The dialog and its line edit still exist here, so this checks the wiping at the
            // dialog's end. The scan after the block checks that destroying them leaves nothing in
            // freed memory either.
            QVERIFY2(!MemoryHolds(secret), "the typed text stays in memory after the dialog ended");
        }
        QVERIFY2(!MemoryHolds(secret), "the typed text stays in memory after the dialog went");
    }

    void loginWithoutPasswordSet_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no Login.ini at all
        QTest::newRow("no Login.ini") << QByteArray();
        QTest::newRow("no key") << QByteArray("[LOGIN]\n");
        // Starts like a real hash but is not one, so testing the prefix alone would not be enough.
        QTest::newRow("unreadable value") << QByteArray("[LOGIN]\nPASSWORD=$argon2id$garbage\n");
    }
    void loginWithoutPasswordSet() {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("unset.ini"));
        QFile::remove(path);
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // An empty box must not slip through as "the empty password".
        CLoginDlg dlg(path);
        dlg.open();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        BoxAnswerer seen;
        QTest::keyClick(Child<QLineEdit>(dlg, "IDC_PASSWORD"), Qt::Key_Return);
        QVERIFY(seen.shown);
        QVERIFY2(seen.text.contains(QLatin1String("No Login password is set")),
                 qPrintable(seen.text));
        QVERIFY(seen.text.contains(QLatin1String("korvane-passwd")));
        // The message names both the tool to use and the file it must write, so the user can act
        // on it.
        QVERIFY(seen.text.contains(path));
        QCOMPARE(seen.owner, &dlg);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Unlike after a wrong password, the dialog does not stay open, because with nothing to
        // compare against no further entry could succeed.
        QVERIFY(!dlg.isVisible());
    }

    // The template's frame must not lie over the password box and swallow its clicks, and
    // every control stands inside the fixed client area.
    void layoutFollowsTemplates() {
        CLoginDlg login(IniWith(QStringLiteral("x")));
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        auto* edit = Child<QLineEdit>(login, "IDC_PASSWORD");
        auto* group = Child<QGroupBox>(login);
        auto* ok = Child<QPushButton>(login, "IDOK");
        auto* cancel = Child<QPushButton>(login, "IDCANCEL");
        // childAt() returns the topmost child at a point, so a group box stacked above the edit
        // would be returned in its place.
        QCOMPARE(login.childAt(edit->geometry().center()), edit);
        QVERIFY(group->geometry().contains(edit->geometry()));
        QVERIFY(ok->isDefault() && !cancel->isDefault());
        QCOMPARE(cancel->y() - ok->y() > 0, true); // Cancel stands one unit lower
        // Equal minimum and maximum sizes keep the user from resizing the dialog.
        QCOMPARE(login.minimumSize(), login.maximumSize());

        QPixmap icon(32, 32);
        icon.fill(Qt::red);
        // Gives the application an icon of known size, so the check of iconLabel does not depend
        // on one being set already.
        QApplication::setWindowIcon(QIcon(icon));
        CAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.minimumSize(), about.maximumSize());
        // Only direct children are checked, as a widget's geometry is given relative to its parent
        // and could not be compared with the dialog's rectangle further down.
        for (QWidget* w : {static_cast<QWidget*>(&login), static_cast<QWidget*>(&about)}) {
            for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                QVERIFY2(w->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
        auto* iconLabel = Child<QLabel>(about, "iconLabel");
        QVERIFY(!iconLabel->pixmap().isNull());
        QCOMPARE(iconLabel->pixmap().size(), QSize(32, 32));
        // The window icon belongs to the whole application and would otherwise carry over into
        // later tests.
        QApplication::setWindowIcon(QIcon());
    }

    // Every Login sets the lock anew: the right password, after a refused one, unlocks both
    // folder controls; a later Login that ends any other way locks them again.
    void windowLoginSetsTheLock_data() {
        QTest::addColumn<QStringList>("secondEntries");
        QTest::addColumn<int>("endWay");
        QTest::newRow("Cancel") << QStringList() << 0;
        QTest::newRow("Escape") << QStringList() << 1;
        QTest::newRow("close box") << QStringList() << 2;
        QTest::newRow("refused, then Cancel") << QStringList{"Bench8"} << 0;
    }
    void windowLoginSetsTheLock() {
        QFETCH(QStringList, secondEntries);
        QFETCH(int, endWay);
        const QString wrong = QString::fromUtf8("密码错误,请重新输入!");
        auto w = MakeWindow(IniWith(QStringLiteral("Bench7")));
        QVERIFY(w);
        bool together = false;
        // The folder controls are locked before anybody has logged in.
        QVERIFY(!FolderUnlocked(*w, &together));
        QVERIFY(together);

        // "Bench 7" is refused for its blank, so one box appears; "bench7" is then accepted in the
        // same dialog without a second one.
        QCOMPARE(LoginThroughWindow(*w, {QStringLiteral("Bench 7"), QStringLiteral("bench7")}),
                 QStringList{wrong});
        QVERIFY(FolderUnlocked(*w, &together));
        QVERIFY(together);

        // Every entry of the second Login must be refused with one box, and the rows without
        // entries must show none.
        QCOMPARE(LoginThroughWindow(*w, secondEntries, endWay).size(), secondEntries.size());
        QVERIFY(!FolderUnlocked(*w, &together));
        QVERIFY(together);
    }

    void windowLoginWithoutPassword() {
        auto w = MakeWindow(m_dir.filePath(QStringLiteral("never-written.ini")));
        QVERIFY(w);
        // The single empty entry means just pressing Enter. Its message box ends the dialog too,
        // so the Cancel that would follow is not reached.
        const QStringList boxes = LoginThroughWindow(*w, {QString()});
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QLatin1String("No Login password is set")),
                 qPrintable(boxes.first()));
        bool together = false;
        QVERIFY(!FolderUnlocked(*w, &together));
        QVERIFY(together);
    }

    // The About box opens from its menu-bar entry (or Alt+A), centred over the window, and
    // closes with OK or Escape without changing the window.
    void windowAbout_data() {
        QTest::addColumn<bool>("byAltA");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("menu entry, OK") << false << false;
        QTest::newRow("menu entry, Escape") << false << true;
        QTest::newRow("Alt+A, OK") << true << false;
    }
    void windowAbout() {
        QFETCH(bool, byAltA);
        QFETCH(bool, byEscape);
        auto w = MakeWindow(IniWith(QStringLiteral("Bench7")));
        QVERIFY(w);
        // Logs in first so that the folder controls are unlocked. In the locked state the check at
        // the end could not tell whether the About box had set the lock again.
        QVERIFY(LoginThroughWindow(*w, {QStringLiteral("BENCH7")}).isEmpty());
        auto* entry = Child<QAction>(*w, "IDM_ABOUTBOX");
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("About Korvane(&A)..."));
        const QString titleBefore = w->windowTitle();
        const QString folderBefore = Child<QLineEdit>(*w, "IDC_FOLDER")->text();

        // Filled while the box is open; after the answer the dialog may no longer exist.
        QString title;
        QPoint centre;
        QStringList labels;
        ModalAnswer about(
            [&](QWidget* dlg) {
                title = dlg->windowTitle();
                centre = dlg->geometry().center();
                for (QLabel* label : dlg->findChildren<QLabel*>())
                    labels << label->text();
                if (byEscape)
                    QTest::keyClick(dlg, Qt::Key_Escape);
                else
                    QTest::mouseClick(Child<QPushButton>(*dlg), Qt::LeftButton);
            },
            ModalAnswer::is<CAboutDlg>);
        // The Login's end hands activation back to the window only asynchronously.
        w->activateWindow();
        // Alt+A reaches the menu only in the active window, so the test waits until activation has
        // arrived.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        if (byAltA)
            QTest::keyClick(w->windowHandle(), Qt::Key_A, Qt::AltModifier);
        else
            entry->trigger();
        QVERIFY(about.fired());
        QCOMPARE(title, QStringLiteral("About Korvane"));
        // The version macro must expand to a string literal, because it is joined to the text
        // before it at compile time.
        QVERIFY(labels.contains(QStringLiteral("Korvane_V" KORVANE_VERSION)));
        // Two pixels in total are allowed, as the centre of an odd or even size is rounded: one
        // pixel off in both directions still passes.
        QVERIFY2((centre - w->geometry().center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));

        bool together = false;
        QVERIFY(FolderUnlocked(*w, &together));
        QVERIFY(together);
        QCOMPARE(w->windowTitle(), titleBefore);
        QCOMPARE(Child<QLineEdit>(*w, "IDC_FOLDER")->text(), folderBefore);
        // The main window may itself be the active modal widget, so only some other one, such as
        // an About box left open, is an error.
        QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == w.get());
    }

    // Enter counts as OK, while Escape and the close box end the dialog as rejected.
    void aboutEnds_data() {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << 0 << int(QDialog::Accepted);
        QTest::newRow("Enter") << 1 << int(QDialog::Accepted);
        QTest::newRow("Escape") << 2 << int(QDialog::Rejected);
        QTest::newRow("close box") << 3 << int(QDialog::Rejected);
    }
    void aboutEnds() {
        QFETCH(int, way);
        QFETCH(int, result);
        CAboutDlg about;
        about.open();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Korvane"));
        QCOMPARE(Child<QLabel>(about, "nameLabel")->text(),
                 QStringLiteral("Korvane_V" KORVANE_VERSION));
        const auto buttons = about.findChildren<QPushButton*>();
        // windowAbout() looks the button up by type without a name, which is clear only as long as
        // there is just one.
        QCOMPARE(buttons.size(), 1);
        QPushButton* ok = buttons.first();
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QCOMPARE(QApplication::focusWidget(), ok);
        if (way == 0)
            QTest::mouseClick(ok, Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(ok, Qt::Key_Return);
        else if (way == 2)
            QTest::keyClick(ok, Qt::Key_Escape);
        else
            QVERIFY(about.close());
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), result);
    }
};

// Creates the QApplication the dialogs need and runs the private slots one by one. The .moc file
// is included below because a class with Q_OBJECT defined in a source file needs its generated
// code in the same unit.
QTEST_MAIN(TestLogin)
#include "test_login.moc"
