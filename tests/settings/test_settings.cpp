/*
 * Checks CIniFile, which reads and writes single values in an ini file, by comparing both the
 * values it answers and the exact bytes it leaves on disk. Most cases come in pairs: a function
 * with the suffix _data fills a table of rows, and the test of the same name runs once per row. A
 * test usually puts a file in place with the helpers here, points a store at it, reads, writes,
 * then looks at the file without going through the store. Most tests have a temporary folder of
 * their own; the ones about the current directory share one and move the whole process, so they
 * put the directory back.
 */
#include "settings/CIniFile.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WorkFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char* const kSection = "SET";
const char* const kKey = "UPGRADEFILE";
// No row stores this text, so getting it back proves that the store found no value. An empty
// default could not be told from a stored empty value.
const QString kDefault = QStringLiteral("<default>");

// Reads the file without the store, so a mistake in the store's own reading cannot hide one in its
// writing. A file that cannot be opened gives a marker instead of an empty array, so a missing
// file does not pass for an empty one.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Truncate drops what the file held before, so a shorter text leaves no tail of a longer one. A
// short write counts as a failure, and callers check the result before they trust the starting
// state.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// text in UTF-16 with its byte-order mark, in the byte order asked for.
QByteArray Utf16(const QString& text, bool littleEndian) {
    // The encoder writes the mark with the first text it encodes, so a new one is made for each
    // call. The result starts with FF FE in little-endian order and FE FF in big-endian order.
    QStringEncoder encoder(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                           QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// A file of the given size that takes no room on the disk.
bool MakeSparse(const QString& path, qint64 size) {
    // Growing an empty file with resize leaves a hole that reads as zeros. That lets a test pass
    // the size limit without writing that many bytes.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

} // namespace

// Qt Test runs the private slots as tests, in the order declared, and calls the slot with the
// added _data first to get the rows. The two names must match exactly, and each QFETCH must use
// the name and type of a column added there.
class TestSettings : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void store_data();
    void store();
    void roundTrip_data();
    void roundTrip();
    void refusedWrite_data();
    void refusedWrite();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void rewriteOfSameValueWrites();
    void failureReasons_data();
    void failureReasons();
    void symbolicLinks_data();
    void symbolicLinks();
    void bytesKeptAsTheyStand_data();
    void bytesKeptAsTheyStand();
    void notText_data();
    void notText();
    void notRegularFile();
    void editorForms_data();
    void editorForms();
    void problemTold();
    void setFileUsesCurrentDirectory();
    void setFileLongCurrentDirectory();
    void setFileWithoutCurrentDirectory();
    void sectionEntries_data();
    void sectionEntries();

  private:
    // Lives as long as the test object and is shared by the three setFile tests that change the
    // current directory. What one leaves behind is still there for the next, so each uses folder
    // names of its own.
    QTemporaryDir m_tmp;
};

// When exists is false no file is made, and before is not used. The value column is both what gets
// written and what must be read back, while expectedRead belongs to the file before the write.
void TestSettings::store_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("expectedRead");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // With no file there is no line end to copy, so the new section and key get CR LF.
    QTest::newRow("first start, no file") << false << QByteArray() << kDefault << "/srv/images"
                                          << QByteArray("[SET]\r\nUPGRADEFILE=/srv/images\r\n");
    // Writing an empty value still makes the key line, and the read afterwards must give the empty
    // value, not the default.
    QTest::newRow("empty file") << true << QByteArray() << kDefault << ""
                                << QByteArray("[SET]\r\nUPGRADEFILE=\r\n");
    // The added lines end in LF because the file's lines do; CR LF here would leave the file with
    // two kinds of line end.
    QTest::newRow("no section, LF file")
        << true << QByteArray("; kept\n[OTHER]\nA=1\n") << kDefault << "/x"
        << QByteArray("; kept\n[OTHER]\nA=1\n[SET]\nUPGRADEFILE=/x\n");
    // The open last line must be closed before the section is added. Without that the header would
    // run on as "A=1[SET]" and no longer be a header.
    QTest::newRow("no section, last line without line end")
        << true << QByteArray("[OTHER]\r\nA=1") << kDefault << "/x"
        << QByteArray("[OTHER]\r\nA=1\r\n[SET]\r\nUPGRADEFILE=/x\r\n");
    // The new key goes right after OTHER=1, before the blank line. Put at the end of the section's
    // range, it would land between the comment "; about B" and the header [B] it belongs to.
    QTest::newRow("no key: added after the section's last entry")
        << true << QByteArray("[SET]\r\nOTHER=1\r\n\r\n; about B\r\n[B]\r\nUPGRADEFILE=/b\r\n")
        << kDefault << "/x"
        << QByteArray(
               "[SET]\r\nOTHER=1\r\nUPGRADEFILE=/x\r\n\r\n; about B\r\n[B]\r\nUPGRADEFILE=/b\r\n");
    // The header has no line end of its own and the file has none to copy, so CR LF is used both
    // to close the header and to end the new line.
    QTest::newRow("no key, header is the file's last line")
        << true << QByteArray("[SET]") << kDefault << "/x"
        << QByteArray("[SET]\r\nUPGRADEFILE=/x\r\n");
    // The line end comes from the section that takes the key, not from the top of the file: [A]
    // uses CR LF, yet the new line ends in LF like OTHER=1.
    QTest::newRow("no key, LF section in a CR LF file keeps LF")
        << true << QByteArray("[A]\r\nK=1\r\n[SET]\nOTHER=1\n") << kDefault << "/x"
        << QByteArray("[A]\r\nK=1\r\n[SET]\nOTHER=1\nUPGRADEFILE=/x\n");
    // Two lines look right and must be passed over: the same key in [A], and the commented one
    // inside [SET]. The last line, z=1, has no line end and must not gain one, since the write
    // changes the key's line only.
    QTest::newRow("key among comments and other sections")
        << true
        << QByteArray("; top\r\n[A]\r\nUPGRADEFILE=/a\r\n[SET]\r\n# note\r\n;UPGRADEFILE=/c\r\n"
                      "UPGRADEFILE=/old\r\nK=v\r\n[Z]\r\nz=1")
        << "/old"
        << "/new"
        << QByteArray("; top\r\n[A]\r\nUPGRADEFILE=/a\r\n[SET]\r\n# note\r\n;UPGRADEFILE=/c\r\n"
                      "UPGRADEFILE=/new\r\nK=v\r\n[Z]\r\nz=1");
    QTest::newRow("key line keeps its own line end")
        << true << QByteArray("[SET]\r\nUPGRADEFILE=/old\n[Z]\r\n") << "/old"
        << "/new" << QByteArray("[SET]\r\nUPGRADEFILE=/new\n[Z]\r\n");
    // Replacing a value does not close an open last line, unlike adding a key after one.
    QTest::newRow("key on the last line without line end")
        << true << QByteArray("[SET]\r\nUPGRADEFILE=/old") << "/old"
        << "/new" << QByteArray("[SET]\r\nUPGRADEFILE=/new");
    // Blanks around the section name, the key and the value do not count when reading, so the
    // value is "/old path" with its inner blank kept. The write keeps everything up to the start
    // of the old value, including the two blanks after '=', and drops the blanks that followed it.
    QTest::newRow("blanks around names, '=' and value")
        << true << QByteArray(" \t[ SET ]  \n  UPGRADEFILE \t=  /old path \t\n") << "/old path"
        << "/new" << QByteArray(" \t[ SET ]  \n  UPGRADEFILE \t=  /new\n");
    // Names match whatever their case, and the write keeps the file's own spelling instead of
    // putting in the caller's.
    QTest::newRow("case of names") << true << QByteArray("[sEt]\r\nUpgradeFile=/old\r\n") << "/old"
                                   << "/new" << QByteArray("[sEt]\r\nUpgradeFile=/new\r\n");
    QTest::newRow("empty stored value is a value")
        << true << QByteArray("[SET]\r\nUPGRADEFILE=\r\n") << ""
        << "/new" << QByteArray("[SET]\r\nUPGRADEFILE=/new\r\n");
    // One slash and 299 letters make 300 bytes. The short value written next must replace all of
    // them and leave no rest of the long one on the line.
    const QByteArray longValue = "/" + QByteArray(299, 'p');
    QTest::newRow("300-byte value read whole")
        << true << "[SET]\r\nUPGRADEFILE=" + longValue + "\r\n"
        << QString::fromLatin1(longValue) << "/short"
        << QByteArray("[SET]\r\nUPGRADEFILE=/short\r\n");
    // The search ends with the first section of that name even when the key is missing there. The
    // read therefore gives the default, and the write adds the key to the first section and leaves
    // the second alone.
    QTest::newRow("only the first matching section counts")
        << true << QByteArray("[SET]\nX=1\n[set]\nUPGRADEFILE=/second\n") << kDefault << "/new"
        << QByteArray("[SET]\nX=1\nUPGRADEFILE=/new\n[set]\nUPGRADEFILE=/second\n");
    // Reading and writing must pick the same line. If the write changed the second key, a read
    // would still answer /a.
    QTest::newRow("only the first matching key counts")
        << true << QByteArray("[SET]\nUPGRADEFILE=/a\nupgradefile=/b\n") << "/a"
        << "/new" << QByteArray("[SET]\nUPGRADEFILE=/new\nupgradefile=/b\n");
    // The line above the first header belongs to no section, so it is neither read nor changed,
    // and [SET] gets a line of its own.
    QTest::newRow("key above every section is not in the section")
        << true << QByteArray("UPGRADEFILE=/g\n[SET]\n") << kDefault << "/new"
        << QByteArray("UPGRADEFILE=/g\n[SET]\nUPGRADEFILE=/new\n");
    // Whole names are compared, in both directions: UPGRADEFILE2 is longer than the key and
    // UPGRADE is shorter, and neither may answer for it.
    QTest::newRow("a longer key name that starts alike does not match")
        << true << QByteArray("[SET]\nUPGRADEFILE2=/a\nUPGRADE=/b\n") << kDefault << "/new"
        << QByteArray("[SET]\nUPGRADEFILE2=/a\nUPGRADE=/b\nUPGRADEFILE=/new\n");
}

// Each row: the value read from the file as it stands, then the file's exact bytes after a write,
// then the written value read back.
void TestSettings::store() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QString, expectedRead);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    if (exists)
        QVERIFY(WriteBytes(path, before));

    CIniFile store;
    QVERIFY(store.SetPath(path));
    // This read has to come before the write, because expectedRead describes the file as the row
    // made it.
    QCOMPARE(store.Read(kSection, kKey, kDefault), expectedRead);
    QVERIFY(store.Write(kSection, kKey, value));
    QCOMPARE(ReadBytes(path), after);
    QCOMPARE(store.Read(kSection, kKey, kDefault), value);
}

// These values hold characters that mean something elsewhere in an ini file. Since they follow the
// key's '=' on the same line, they must be taken as plain text.
void TestSettings::roundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << "";
    QTest::newRow("blank inside") << "/home/bench/image set 7";
    // Only the first '=' on the line parts key from value, so the later ones stay in the value.
    QTest::newRow("equals signs") << "a=b=c";
    QTest::newRow("comment marks") << ";x#y";
    QTest::newRow("hash first") << "#x";
    QTest::newRow("header look") << "[SET]";
    // The quotes are part of the value; they are neither stripped on reading nor added on writing.
    QTest::newRow("quotes") << "\"quoted\"";
    QTest::newRow("backslashes") << "C:\\img\\";
    // A tab is refused at the end of a value but allowed inside it, because only the blanks at the
    // ends are trimmed on reading.
    QTest::newRow("tab inside") << "a\tb";
    QTest::newRow("chinese") << QString::fromUtf8("/数据/升级包");
    QTest::newRow("4096 bytes") << QString(4096, QLatin1Char('q'));
}

// A value comes back unchanged, whether the file is new or already holds other settings.
void TestSettings::roundTrip() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    CIniFile store;
    QVERIFY(store.SetPath(path));

    QVERIFY(store.Write(kSection, kKey, value));
    QCOMPARE(store.Read(kSection, kKey, kDefault), value);

    // The file is replaced behind the store's back, with the same store object still in use. The
    // last read finds /next only if the write worked from the file as it is now, not from a copy
    // kept since the first write.
    const QByteArray others = "[SET]\r\nUPGRADEFILE=/before\r\n[NEXT]\r\nUPGRADEFILE=/next\r\n";
    QVERIFY(WriteBytes(path, others));
    QVERIFY(store.Write(kSection, kKey, value));
    QCOMPARE(store.Read(kSection, kKey, kDefault), value);
    QCOMPARE(store.Read("NEXT", kKey, kDefault), QStringLiteral("/next"));
}

void TestSettings::refusedWrite_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("value");
    // Written as it stands, this value would end its line after /a and add a second [SET] header
    // and a second key line. A value could then forge settings, which is why line breaks are
    // refused.
    QTest::newRow("LF in value") << QByteArray(kSection) << QByteArray(kKey)
                                 << "/a\n[SET]\nUPGRADEFILE=/b";
    QTest::newRow("CR in value") << QByteArray(kSection) << QByteArray(kKey) << "/a\rb";
    QTest::newRow("CR LF at end") << QByteArray(kSection) << QByteArray(kKey) << "/a\r\n";
    // Blanks at the ends are trimmed on reading, so " /a" would come back as "/a". The write
    // refuses such a value, so that whatever is stored reads back unchanged.
    QTest::newRow("leading blank") << QByteArray(kSection) << QByteArray(kKey) << " /a";
    QTest::newRow("trailing blank") << QByteArray(kSection) << QByteArray(kKey) << "/a ";
    QTest::newRow("trailing tab") << QByteArray(kSection) << QByteArray(kKey) << "/a\t";
    QTest::newRow("only blanks") << QByteArray(kSection) << QByteArray(kKey) << "  ";
    // The line would be "A=B=/a", which reads as key A with the value "B=/a".
    QTest::newRow("key with '='") << QByteArray(kSection) << QByteArray("A=B") << "/a";
    QTest::newRow("empty key") << QByteArray(kSection) << QByteArray() << "/a";
    // The line would be ";K=/a", which a read takes for a comment, so the value could never be
    // found again.
    QTest::newRow("key starting a comment") << QByteArray(kSection) << QByteArray(";K") << "/a";
    QTest::newRow("section with ']'") << QByteArray("S]T") << QByteArray(kKey) << "/a";
    QTest::newRow("section with LF") << QByteArray("S\nT") << QByteArray(kKey) << "/a";
}

// A refused write returns false and touches nothing: the old file stays byte for byte, and
// no file appears where there was none.
void TestSettings::refusedWrite() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    const QByteArray old = "; mine\r\n[SET]\r\nUPGRADEFILE=/old\r\n";
    QVERIFY(WriteBytes(path, old));
    // Equal bytes alone would not show a file that had been rewritten with its old content; the
    // modification time does.
    const QDateTime mtime = QFileInfo(path).lastModified();

    CIniFile store;
    QVERIFY(store.SetPath(path));
    QVERIFY(!store.Write(section.constData(), key.constData(), value));
    QCOMPARE(ReadBytes(path), old);
    QCOMPARE(QFileInfo(path).lastModified(), mtime);

    // The second half repeats the call with no file there, since a refusal that came too late
    // could leave an empty or half-made file.
    QVERIFY(QFile::remove(path));
    QVERIFY(!store.Write(section.constData(), key.constData(), value));
    QVERIFY(!QFileInfo::exists(path));
}

void TestSettings::failedWriteKeepsOldFile_data() {
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("links");
    QTest::addColumn<bool>("succeeds");
    // The old file is far below both limits; only the new one crosses the first. Both ways of
    // replacing the file (through a link, or refusing one) must stop the same way.
    for (const QString& links : {QStringLiteral("follow"), QStringLiteral("refuse")}) {
        // The old file is 38 bytes. With its 4-byte value replaced by one of 4001 bytes the new
        // file has 4035, which is over 1024 and far below 1048576.
        QTest::addRow("new file beyond the limit, links %s", qPrintable(links))
            << qint64(1024) << links << false;
        QTest::addRow("limit not reached, links %s", qPrintable(links))
            << qint64(1024 * 1024) << links << true;
    }
}

// The file-size limit makes the write fail part-way for real, root or not.
void TestSettings::failedWriteKeepsOldFile() {
    QFETCH(qint64, limit);
    QFETCH(QString, links);
    QFETCH(bool, succeeds);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    const QByteArray old = "[SET]\r\nUPGRADEFILE=/old\r\n[KEEP]\r\nA=1\r\n";
    QVERIFY(WriteBytes(path, old));
    const QString value = QLatin1Char('/') + QString(4000, QLatin1Char('v'));

    // The write runs in a child process that is given the limit, so the limit does not bind the
    // files this test process writes.
    QProcess helper;
    // The helper's error output goes straight to the test's own, which leaves standard output
    // holding just the reason compared below.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper takes its arguments by position: path, section, key, value, limit in bytes, then
    // follow or refuse. The list must keep this order.
    helper.start(QStringLiteral(KORVANE_TEST_BIN_DIR "/settings-write-limited"),
                 {path, QString::fromLatin1(kSection), QString::fromLatin1(kKey), value,
                  QString::number(limit), links});
    // This also fails when the helper could not be started at all, and the error string then says
    // why.
    QVERIFY2(helper.waitForFinished(TimeoutScale::ms(30000)), qPrintable(helper.errorString()));
    // Crossing a file-size limit raises SIGXFSZ, which by default kills the process. A normal exit
    // shows that the helper lived on to report the failure.
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(helper.exitCode(), succeeds ? 0 : 1);
    // The system's own reason, for the operator.
    QCOMPARE(QString::fromLocal8Bit(helper.readAllStandardOutput()),
             succeeds ? QString() : QString::fromLocal8Bit(std::strerror(EFBIG)));

    CIniFile store;
    QVERIFY(store.SetPath(path));
    if (succeeds) {
        QCOMPARE(store.Read(kSection, kKey, kDefault), value);
    } else {
        // The old bytes must all still be there, so the failure may not have touched the file in
        // place.
        QCOMPARE(ReadBytes(path), old);
    }
    // No temporary file is left beside it either way.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Config.ini")});
}

// Writing the value already stored still writes the file: the window does so after a
// cancelled browse, and a failure then must show.
void TestSettings::rewriteOfSameValueWrites() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    const QByteArray old = "[SET]\r\nUPGRADEFILE=/same\r\n";
    QVERIFY(WriteBytes(path, old));
    // A time in 2001 is so far back that even a file system with coarse time stamps shows the
    // difference. The bytes are the same before and after, so the time is the only sign of a
    // write.
    const QDateTime past = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        // ReadWrite is used because opening with WriteOnly would empty the file. The inner block
        // closes the file before the store gets to it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    CIniFile store;
    QVERIFY(store.SetPath(path));
    QVERIFY(store.Write(kSection, kKey, QStringLiteral("/same")));
    QCOMPARE(ReadBytes(path), old);
    QVERIFY(QFileInfo(path).lastModified() > past);
}

// The reason must match word for word, except that two kinds of text meet here: the store's own
// words, and the system's text for an errno value, which is asked for at run time because it can
// depend on the locale.
void TestSettings::failureReasons_data() {
    QTest::addColumn<QString>("setup"); // what stands at or above the file's path
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("reason");
    QTest::newRow("value with a line break")
        << "file" << QByteArray("/a\nb") << "the value holds a line break";
    QTest::newRow("value ending in a blank")
        << "file" << QByteArray("/a ") << "the value begins or ends with a blank";
    QTest::newRow("a folder at the path")
        << "folder" << QByteArray("/a") << "it is not a regular file";
    QTest::newRow("parent is a regular file")
        << "parent file" << QByteArray("/a") << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("a file over the size limit")
        << "too large" << QByteArray("/a") << "it is too large for a settings file";
    QTest::newRow("UTF-16 with an odd byte at its end")
        << "odd UTF-16" << QByteArray("/a") << "it is not UTF-16 text throughout";
    QTest::newRow("UTF-16 with a lone surrogate")
        << "lone surrogate" << QByteArray("/a") << "it is not UTF-16 text throughout";
    // The byte FF occurs nowhere in valid UTF-8, so the value cannot be turned into UTF-16. The
    // same value would be accepted for a file that is not UTF-16, where bytes are stored as they
    // stand.
    QTest::newRow("bytes that are not text into a UTF-16 file")
        << "UTF-16" << QByteArray("/a\xff")
        << "the value is not text, which a UTF-16 file must hold";
}

// A failed write says why, in words the operator can act on; both ways of replacing the file
// give the same words.
void TestSettings::failureReasons() {
    QFETCH(QString, setup);
    QFETCH(QByteArray, value);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("Config.ini"));
    if (setup == QLatin1String("file"))
        QVERIFY(WriteBytes(path, "[SET]\r\nUPGRADEFILE=/old\r\n"));
    else if (setup == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(path));
    else if (setup == QLatin1String("parent file")) {
        // A plain file stands where the path needs a folder, so the system itself answers ENOTDIR.
        QVERIFY(WriteBytes(dir.filePath(QStringLiteral("plain")), "x"));
        path = dir.filePath(QStringLiteral("plain/Config.ini"));
    } else if (setup == QLatin1String("too large")) {
        // One byte over is the smallest size that must be refused, which pins the limit exactly.
        QVERIFY(MakeSparse(path, CIniFile::MAX_FILE_SIZE + 1));
    } else {
        QByteArray utf16 = Utf16(QStringLiteral("[SET]\r\nUPGRADEFILE=/old\r\n"), true);
        // One extra byte makes the length odd. The bytes 00 D8 form the unit D800, the first half
        // of a surrogate pair, with no second half after it. Their length is given because the
        // array would otherwise end at the leading NUL. The plain UTF-16 setup matches neither
        // branch and stays valid.
        if (setup == QLatin1String("odd UTF-16"))
            utf16 += 'x';
        else if (setup == QLatin1String("lone surrogate"))
            utf16 += QByteArray("\x00\xD8", 2);
        QVERIFY(WriteBytes(path, utf16));
    }
    // The oversized file is not loaded; its size is checked instead. For the folder, and for the
    // path below a plain file, ReadBytes gives its marker both before and after, so the comparison
    // shows that no readable file has appeared there.
    const QByteArray before = setup == QLatin1String("too large") ? QByteArray() : ReadBytes(path);

    // Both stores work on the same setup, one after the other. That is possible because a failed
    // write must leave everything as it was.
    for (CIniFile::Links links : {CIniFile::Links::Follow, CIniFile::Links::Refuse}) {
        CIniFile store(links);
        QVERIFY(store.SetPath(path));
        const CIniFile::WriteResult written = store.WriteBytes(kSection, kKey, value);
        QVERIFY(!written.ok);
        QCOMPARE(written.reason, reason);
        if (setup == QLatin1String("too large"))
            QCOMPARE(QFileInfo(path).size(), CIniFile::MAX_FILE_SIZE + 1);
        else
            QCOMPARE(ReadBytes(path), before);
    }
}

void TestSettings::symbolicLinks_data() {
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("followed") << false << false;
    QTest::newRow("refused") << true << false;
    QTest::newRow("refused, dangling: nothing is made") << true << true;
}

// Reading always goes through a link. A write either replaces the link's target and keeps the
// link (Login.ini, installed as a link) or fails and leaves link and target byte for byte
// (Config.ini, where a link could name any file the operator may write).
void TestSettings::symbolicLinks() {
    QFETCH(bool, refuse);
    QFETCH(bool, dangling);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("shared.ini"));
    const QString link = dir.filePath(QStringLiteral("Config.ini"));
    const QByteArray old = "; other\r\n[SET]\r\nUPGRADEFILE=/old\r\n";
    if (!dangling)
        QVERIFY(WriteBytes(target, old));
    // The link's text is the bare name, which is resolved from the folder the link is in, not from
    // the current directory.
    QVERIFY(QFile::link(QStringLiteral("shared.ini"), link));

    CIniFile store(refuse ? CIniFile::Links::Refuse : CIniFile::Links::Follow);
    QVERIFY(store.SetPath(link));
    // A refusing store still reads through the link, since the refusal concerns writes. A dangling
    // link reads like a missing file and gives the default.
    QCOMPARE(store.Read(kSection, kKey, kDefault), dangling ? kDefault : QStringLiteral("/old"));
    const CIniFile::WriteResult written = store.WriteBytes(kSection, kKey, "/new");

    QCOMPARE(written.ok, !refuse);
    QCOMPARE(written.reason, refuse ? QStringLiteral("it is a symbolic link") : QString());
    // The link must still be a link to the same target, even after a successful write. Replacing
    // the file at the link's own path would have turned it into a regular file.
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    if (refuse) {
        // In the dangling row the target must still be missing, because a write through the link
        // would have created it.
        QCOMPARE(QFileInfo::exists(target), !dangling);
        if (!dangling)
            QCOMPARE(ReadBytes(target), old);
    } else {
        QCOMPARE(ReadBytes(target), QByteArray("; other\r\n[SET]\r\nUPGRADEFILE=/new\r\n"));
    }
    // QDir leaves out links without a target unless System is asked for, so the dangling row would
    // otherwise find an empty folder.
    QCOMPARE(QDir(dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             dangling ? QStringList{QStringLiteral("Config.ini")}
                      : QStringList({QStringLiteral("Config.ini"), QStringLiteral("shared.ini")}));
}

void TestSettings::bytesKeptAsTheyStand_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("not UTF-8") << QByteArray("/srv/\xff\xfe\xc3img");
    // The length is given because the text holds a NUL: 6 bytes before it, the NUL, and 2 after
    // make 9. Without it the array would end at "/srv/a".
    QTest::newRow("NUL inside") << QByteArray("/srv/a\0/b", 9);
    QTest::newRow("UTF-8") << QByteArray("/数据/升级包");
}

// ReadBytes and WriteBytes neither decode nor cut: what was stored comes back, and the file
// holds it byte for byte, with links refused (the window's store) and the permissions of the
// file it replaces.
void TestSettings::bytesKeptAsTheyStand() {
    QFETCH(QByteArray, value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    // The other sections hold FE and FF, which are not valid UTF-8. A store that decoded the whole
    // file and encoded it again would change them, even with a plain value.
    const QByteArray head = "[A]\r\nB=\xfe\r\n[SET]\r\nUPGRADEFILE=";
    const QByteArray tail = "\r\n[Z]\r\nZ=\xff\r\n";
    QVERIFY(WriteBytes(path, head + "/old" + tail));
    // The permissions are set here instead of left to the default for new files, so a replacement
    // that merely got the default can be told apart.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // They are read back because Qt also reports flags for the current user, which were not in the
    // set given above.
    const QFile::Permissions permissions = QFileInfo(path).permissions();

    CIniFile store(CIniFile::Links::Refuse);
    QVERIFY(store.SetPath(path));
    QVERIFY(store.WriteBytes(kSection, kKey, value).ok);
    QCOMPARE(ReadBytes(path), head + value + tail);
    QCOMPARE(store.ReadBytes(kSection, kKey, "<default>"), value);
    QCOMPARE(QFileInfo(path).permissions(), permissions);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Config.ini")});
}

void TestSettings::notText_data() {
    // The file is head + "UPGRADEFILE=" + stored + tail.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("expectedRead");

    // The step 7919 is odd, so any 256 steps in a row give each byte value once, and the 4096
    // bytes hold each one 16 times. They begin 0, 239, 222, so the file does not start with a
    // byte-order mark.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i)
        binary += char((i * 7919) & 0xff); // every byte value, NUL, lone CR and LF included
    QTest::newRow("binary bytes around the section") << binary + "\n[SET]\n"
                                                     << QByteArray("/a") << "\n" + binary << "/a";
    // The length 10 covers the header line of 6 bytes, three NULs and the line end. The NUL line
    // is neither a key nor the end of the section, so the search goes on past it.
    QTest::newRow("NUL before the key")
        << QByteArray("[SET]\n\0\0\0\n", 10) << QByteArray("/a") << QByteArray("\n") << "/a";
    QTest::newRow("NUL inside the value") << QByteArray("[SET]\n") << QByteArray("/a\0b", 4)
                                          << QByteArray("\n") << QString::fromUtf8("/a\0b", 4);
    // Read turns bytes that are not UTF-8 into replacement characters. The expected text is made
    // by the same decoding from the same bytes.
    QTest::newRow("invalid UTF-8 in the value")
        << QByteArray("[SET]\n") << QByteArray("/a\xff\xc3") << QByteArray("\n")
        << QString::fromUtf8("/a\xff\xc3");
    // The tail is empty here, so the key's line is also the file's last line and has no line end.
    QTest::newRow("a line of 8 MB before the section") << QByteArray(8 << 20, 'x') + "\n[SET]\n"
                                                       << QByteArray("/a") << QByteArray() << "/a";
    QTest::newRow("a value of 8 MB")
        << QByteArray("[SET]\n") << "/" + QByteArray(8 << 20, 'v') << QByteArray("\n")
        << QLatin1Char('/') + QString(8 << 20, QLatin1Char('v'));
    // The repeated line is 19 bytes long, so the division gives the number of copies that come
    // just under 50 MB. The file has to stay within MAX_FILE_SIZE, or the read would answer the
    // default.
    QTest::newRow("a file of 50 MB")
        << "[BIG]\n" + QByteArray("k=0123456789abcdef\n").repeated((50 << 20) / 19) + "[SET]\r\n"
        << QByteArray("/a") << QByteArray("\r\n") + QByteArray(1000, '\n') << "/a";
}

// Files that are not text are read without a crash or a hang, and a write there still changes
// only the key's line.
void TestSettings::notText() {
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, tail);
    QFETCH(QString, expectedRead);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    const QByteArray line = "UPGRADEFILE=";
    QVERIFY(WriteBytes(path, head + line + stored + tail));

    CIniFile store;
    QVERIFY(store.SetPath(path));
    QCOMPARE(store.Read(kSection, kKey, kDefault), expectedRead);
    QVERIFY(store.Write(kSection, kKey, QStringLiteral("/new")));
    // Comparing against the same head and tail shows that nothing outside the value moved, and
    // that the bytes before and after were not decoded on the way.
    QVERIFY(ReadBytes(path) == head + line + "/new" + tail); // QCOMPARE would print megabytes
}

// A FIFO would block the open for ever, and a directory is no file: Read answers the default,
// Write refuses and leaves the thing in place.
void TestSettings::notRegularFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
    // Nothing opens the other end of the FIFO, so a plain blocking open for reading would hang the
    // whole test run here.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    QVERIFY(QDir().mkdir(folder));

    for (const QString& path : {fifo, folder}) {
        CIniFile store;
        QVERIFY(store.SetPath(path));
        QCOMPARE(store.Read(kSection, kKey, kDefault), kDefault);
        QVERIFY(!store.Write(kSection, kKey, QStringLiteral("/x")));
    }
    // A write that put a new file in place of the FIFO would leave a regular file under this name.
    QCOMPARE(QFileInfo(fifo).isFile(), false);
    QVERIFY(QFileInfo::exists(fifo));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestSettings::editorForms_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // once UPGRADEFILE is /new

    // The text holds a letter that takes two bytes in UTF-8 and a symbol that takes four there and
    // a surrogate pair in UTF-16. Mistakes in cutting or counting units therefore show up in the
    // value. [SET] comes first, right behind any mark, where a mark taken for text would hide the
    // header.
    const QString text = QStringLiteral("[SET]\r\nUPGRADEFILE=/srv/\u00E9t\u00E9 \U0001F4F1\r\n"
                                        "[HISTORY]\r\nDATABASE=postgresql://bench@db/shop\r\n"
                                        "[GUARD]\r\nMODE=on\r\n");
    QString changed = text;
    changed.replace(QStringLiteral("/srv/\u00E9t\u00E9 \U0001F4F1"), QStringLiteral("/new"));
    QTest::newRow("UTF-8 with a byte-order mark")
        << "\xEF\xBB\xBF" + text.toUtf8() << "\xEF\xBB\xBF" + changed.toUtf8();
    QTest::newRow("UTF-16 LE") << Utf16(text, true) << Utf16(changed, true);
    QTest::newRow("UTF-16 BE") << Utf16(text, false) << Utf16(changed, false);
    QByteArray crOnly = text.toUtf8().replace("\r\n", "\r");
    QTest::newRow("CR-only line ends") << crOnly << changed.toUtf8().replace("\r\n", "\r");
    // The line ends are changed in the text before it is encoded, because in UTF-16 a CR takes two
    // bytes and a replacement on the encoded bytes would not fit. Both strings end up with CR
    // alone.
    QString mixed = text;
    mixed.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    QString mixedChanged = changed;
    mixedChanged.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    QTest::newRow("UTF-16 LE with CR-only line ends")
        << Utf16(mixed, true) << Utf16(mixedChanged, true);
}

// Files as other editors write them: every section is found, the first one too, and a write
// keeps the file's form and changes nothing but the value.
void TestSettings::editorForms() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    QVERIFY(WriteBytes(path, before));

    CIniFile store(CIniFile::Links::Refuse);
    QVERIFY(store.SetPath(path));
    // An empty text means that the file can be read as it is.
    QCOMPARE(store.Problem(), QString());
    QCOMPARE(store.Read(kSection, kKey, kDefault), QStringLiteral("/srv/\u00E9t\u00E9 \U0001F4F1"));
    QCOMPARE(store.Read("HISTORY", "DATABASE", kDefault),
             QStringLiteral("postgresql://bench@db/shop"));
    QCOMPARE(store.Read("GUARD", "MODE", kDefault), QStringLiteral("on"));
    // ReadBytes answers in UTF-8 whatever form the file has, so callers need not know that a file
    // is UTF-16.
    QCOMPARE(store.ReadBytes(kSection, kKey, QByteArray()),
             QStringLiteral("/srv/\u00E9t\u00E9 \U0001F4F1").toUtf8());

    const CIniFile::WriteResult written = store.WriteBytes(kSection, kKey, "/new");
    QVERIFY2(written.ok, qPrintable(written.reason));
    QCOMPARE(ReadBytes(path), after);
    QCOMPARE(store.Read(kSection, kKey, kDefault), QStringLiteral("/new"));

    // A key the file lacks takes the file's own line end, in the file's own form.
    QVERIFY(store.Write("GUARD", "NEW", QStringLiteral("1")));
    QCOMPARE(store.Read("GUARD", "NEW", kDefault), QStringLiteral("1"));
    const QByteArray grown = ReadBytes(path);
    // Three bytes cover the whole UTF-8 mark, or the UTF-16 mark and the first byte of the header,
    // so adding a key must not have lost or doubled the mark.
    QCOMPARE(grown.left(3), after.left(3));
    QVERIFY(grown.size() > after.size());
}

// A file that is there but cannot be read is told, not taken for an empty one; a missing file is
// no problem.
void TestSettings::problemTold() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    // One store is asked after each change on disk: no file, a file that is too large, then a
    // folder. Problem must look at the path anew each time for the answers to differ.
    CIniFile store;
    QVERIFY(store.SetPath(path));
    QCOMPARE(store.Problem(), QString());
    QVERIFY(MakeSparse(path, CIniFile::MAX_FILE_SIZE + 1));
    QCOMPARE(store.Problem(), QStringLiteral("it is too large for a settings file"));
    QCOMPARE(store.Read(kSection, kKey, kDefault), kDefault);
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkdir(path));
    QCOMPARE(store.Problem(), QStringLiteral("it is not a regular file"));
}

// The path is formed from the current directory at SetFile, and stays until the next SetFile.
void TestSettings::setFileUsesCurrentDirectory() {
    WorkFolder work; // the current directory comes back however the case ends
    QVERIFY(m_tmp.isValid());
    // The system reports the current directory with links resolved, so the expected paths have to
    // start from the resolved form of the temporary folder too.
    const QString base = QFileInfo(m_tmp.path()).canonicalFilePath();
    // Beyond 256 bytes, which a fixed buffer would have cut.
    const QString part(100, QLatin1Char('a'));
    // Three parts of 100 letters, each with its slash, add 303 bytes to the base.
    const QString first =
        base + QLatin1Char('/') + part + QLatin1Char('/') + part + QLatin1Char('/') + part;
    const QString second = base + QStringLiteral("/second");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));

    CIniFile store;
    // Before a path is set the store has an empty path, reads give the default and writes fail; it
    // must not fall back on some file in the current directory.
    QCOMPARE(store.Path(), QString());
    QCOMPARE(store.Read(kSection, kKey, kDefault), kDefault);
    QVERIFY(!store.Write(kSection, kKey, QStringLiteral("/x")));

    QVERIFY(QDir::setCurrent(first));
    QVERIFY(store.SetFile(QStringLiteral("Config.ini")));
    QCOMPARE(store.Path(), first + QStringLiteral("/Config.ini"));
    QVERIFY(store.Write(kSection, kKey, QStringLiteral("/one")));
    QCOMPARE(ReadBytes(first + QStringLiteral("/Config.ini")),
             QByteArray("[SET]\r\nUPGRADEFILE=/one\r\n"));

    // Moving the process alone changes nothing for the store: it still reads /one from the first
    // folder. Calling SetFile again with the same name then points it at the second folder, where
    // there is no file yet.
    QVERIFY(QDir::setCurrent(second));
    QCOMPARE(store.Read(kSection, kKey, kDefault), QStringLiteral("/one"));
    QVERIFY(store.SetFile(QStringLiteral("Config.ini")));
    QCOMPARE(store.Path(), second + QStringLiteral("/Config.ini"));
    QCOMPARE(store.Read(kSection, kKey, kDefault), kDefault);

    QVERIFY(QDir::setCurrent(QStringLiteral("/")));
    QVERIFY(store.SetFile(QStringLiteral("Config.ini")));
    // The root already ends in a slash, so joining without care would give "//Config.ini".
    QCOMPARE(store.Path(), QStringLiteral("/Config.ini"));
}

// A current directory longer than the system's path limit still gives its whole path.
void TestSettings::setFileLongCurrentDirectory() {
    WorkFolder work; // the current directory comes back however the case ends
    QVERIFY(m_tmp.isValid());
    const QString base = QFileInfo(m_tmp.path()).canonicalFilePath();
    QVERIFY(QDir::setCurrent(base));
    // Each level adds 201 bytes with its slash, so 25 levels come to 5025 on top of the base.
    const QByteArray part(200, 'd');
    const int depth = 25; // about 5000 bytes, beyond PATH_MAX
    QString expected = base;
    // Counts the levels really entered, so the way back climbs and removes just those, even when
    // the loop stopped early.
    int made = 0;
    for (; made < depth; ++made) {
        // Relative steps: the whole path is too long for one mkdir or chdir.
        if (::mkdir(part.constData(), 0700) != 0 || ::chdir(part.constData()) != 0)
            break;
        expected += QLatin1Char('/') + QString::fromLatin1(part);
    }
    CIniFile store;
    // The results are kept and checked after the clean-up. A failing QVERIFY returns at once,
    // which would leave the deep tree behind.
    const bool set = store.SetFile(QStringLiteral("Config.ini"));
    const QString path = store.Path();
    // The tree is taken down level by level with relative steps, as it was made, because its whole
    // path is too long to be passed to the system.
    for (int i = 0; i < made; ++i) {
        if (::chdir("..") != 0 || ::rmdir(part.constData()) != 0)
            break;
    }
    QCOMPARE(made, depth);
    QVERIFY(set);
    // The name with its slash is 11 characters long.
    QCOMPARE(path.size(), expected.size() + 11);
    QCOMPARE(path, expected + QStringLiteral("/Config.ini"));
}

// With the current directory removed there is no path: nothing is read or written, and the
// store does not fall back to the file it pointed at before.
void TestSettings::setFileWithoutCurrentDirectory() {
    WorkFolder work; // the current directory comes back however the case ends
    QVERIFY(m_tmp.isValid());
    const QString base = QFileInfo(m_tmp.path()).canonicalFilePath();
    const QString before = base + QStringLiteral("/before");
    const QString gone = base + QStringLiteral("/gone");
    QVERIFY(QDir().mkpath(before));
    QVERIFY(QDir().mkpath(gone));

    CIniFile store;
    QVERIFY(QDir::setCurrent(before));
    QVERIFY(store.SetFile(QStringLiteral("Config.ini")));
    QVERIFY(QDir::setCurrent(gone));
    // The process stays in a folder that no longer has a name, so the system can give no path for
    // the current directory.
    QVERIFY(QDir().rmdir(gone));

    // SetFile must fail and clear the earlier path as well. If it kept that path, the write below
    // would land in the folder named before, which the last check rules out.
    QVERIFY(!store.SetFile(QStringLiteral("Config.ini")));
    QCOMPARE(store.Path(), QString());
    QCOMPARE(store.Read(kSection, kKey, kDefault), kDefault);
    QVERIFY(!store.Write(kSection, kKey, QStringLiteral("/x")));
    QVERIFY(!QFileInfo::exists(before + QStringLiteral("/Config.ini")));
}

void TestSettings::sectionEntries_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("entries"); // "name=value", in file order
    QTest::newRow("no file section") << QByteArray("[SET]\nUPGRADEFILE=/a\n") << QByteArrayList{};
    // ReadSection is asked for SLOTS and finds [slots], so case does not matter here either. The
    // blanks around " 3 = usb:1-3 " are trimmed, and the order 3, 1, A2 is that of the file, not
    // sorted.
    QTest::newRow("in file order, comments and blank lines left out")
        << QByteArray("[SET]\r\nA=1\r\n[slots]\r\n; bench one\r\n 3 = usb:1-3 \r\n\r\n"
                      "1=usb:1-1\r\n# gone\r\nA2=tcp:h\r\n[OTHER]\r\n4=usb:1-4\r\n")
        << QByteArrayList{"3=usb:1-3", "1=usb:1-1", "A2=tcp:h"};
    // Unlike a single read, which stops at the first match, the list keeps both lines, so a caller
    // can notice the double name.
    QTest::newRow("a name twice is listed twice") << QByteArray("[SLOTS]\n1=usb:1-1\n1=usb:1-2\n")
                                                  << QByteArrayList{"1=usb:1-1", "1=usb:1-2"};
    QTest::newRow("only the first section of the name, as a read")
        << QByteArray("[SLOTS]\n1=usb:1-1\n[X]\n[SLOTS]\n2=usb:1-2\n")
        << QByteArrayList{"1=usb:1-1"};
    QTest::newRow("CR line ends after a UTF-8 mark")
        << QByteArray("\xEF\xBB\xBF[SLOTS]\r1=usb:1-1\r2=usb:1-2\r")
        << QByteArrayList{"1=usb:1-1", "2=usb:1-2"};
    // The bytes are taken straight from the string's memory, two per unit, in the machine's own
    // order; the mark FF FE fits them on a little-endian machine. The name comes back in UTF-8, so
    // the accented letter is C3 A9 in the expected entry.
    const QString utf16 = QStringLiteral("[SLOTS]\r\nA\u00E9=usb:1-1\r\n");
    QTest::newRow("UTF-16 with its mark")
        << QByteArray("\xFF\xFE") +
               QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2)
        << QByteArrayList{"A\xC3\xA9=usb:1-1"};
    // A line counts as an entry if it has a name and an '='. The value may be empty, so "2=" is
    // kept while "=usb:1-1" and "junk" are dropped.
    QTest::newRow("lines without a name or an equals sign")
        << QByteArray("[SLOTS]\n=usb:1-1\njunk\n2=\n") << QByteArrayList{"2="};
}

void TestSettings::sectionEntries() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, entries);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    QVERIFY(WriteBytes(path, file));
    CIniFile store;
    QVERIFY(store.SetPath(path));
    QByteArrayList read;
    // Each pair is joined back to "name=value", so one list comparison checks names, values, order
    // and number of entries together.
    for (const auto& [name, value] : store.ReadSection("SLOTS"))
        read.append(name + '=' + value);
    QCOMPARE(read, entries);
}

// This main makes a QCoreApplication, so the tests run without a display. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
