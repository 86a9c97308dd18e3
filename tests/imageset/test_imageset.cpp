/*
 * Tests how CImageSet and CRunStart judge a folder that should hold one file for each row of
 * g_imageTable. The tests that need files build them in temporary folders through ImageSetMaker,
 * then put something else in place of chosen rows. The row number ties it all together: it indexes
 * the sizes given to ImageSetMaker, the table and the files of a RunStartResult. CheckImages()
 * answers with the first row that fails, IMAGE_COUNT for a whole set, or FOLDER_TOO_LONG.
 * CRunStart::Check() answers with a kind, a message and, when ready, the file names as found on
 * disk.
 */
#include "engine/run/CImageSet.h"
#include "engine/run/CRunStart.h"
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/ProcessProbe.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/stat.h>

namespace {

QString FilePath(const QString& dir, int row) {
    return dir + QLatin1Char('/') + QLatin1String(g_imageTable[row].pszFile);
}

// Kinds of thing that can stand where an image should be.
enum class Stand { File, Missing, Empty, Directory, Fifo, Device, BrokenLink, LinkToFile };

using Changes = QMap<int, Stand>; // row -> what stands there; the other rows are files

using Kind = RunStartResult::Kind;

} // namespace
// QVariant carries the column values of the data tables, so both enums must be known to the
// meta-type system. The macro specialises a Qt template and therefore has to stand outside the
// unnamed namespace, before the first addColumn() or QFETCH that uses the type.
Q_DECLARE_METATYPE(Stand)
Q_DECLARE_METATYPE(RunStartResult::Kind)

class TestImageSet : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is not a
    // test itself: it fills the table for the slot of the same name, which then runs once per row.
    void check_data();
    void check();
    void checkClosesEveryFile();
    void folderWithTrailingSeparator();
    void folderLengthLimit_data();
    void folderLengthLimit();
    void makeImagePath_data();
    void makeImagePath();
    void imageFile();
    void runStart_data();
    void runStart();
    void caseBlindNames_data();
    void caseBlindNames();
};

void TestImageSet::check_data() {
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<int>("expected");

    QTest::newRow("all thirteen") << Changes{} << IMAGE_COUNT;
    QTest::newRow("only system.img missing") << Changes{{12, Stand::Missing}} << 12;
    // Rows 1 and 11 are both absent and the answer is 1, so the scan has to report the lowest
    // failing row and not the last or the number missing.
    QTest::newRow("first missing row decides")
        << Changes{{1, Stand::Missing}, {11, Stand::Missing}} << 1;
    QTest::newRow("zero-byte tz.mbn is present") << Changes{{3, Stand::Empty}} << IMAGE_COUNT;
    QTest::newRow("directory named boot.img") << Changes{{11, Stand::Directory}} << 11;
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A check
    // that opened it that way would hang instead of returning 4.
    QTest::newRow("FIFO does not block") << Changes{{4, Stand::Fifo}} << 4;
    QTest::newRow("device node") << Changes{{5, Stand::Device}} << 5;
    QTest::newRow("dangling link") << Changes{{0, Stand::BrokenLink}} << 0;
    QTest::newRow("link to a file is present") << Changes{{0, Stand::LinkToFile}} << IMAGE_COUNT;
}

void TestImageSet::check() {
    QFETCH(Changes, changes);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVector<qint64> sizes;
    // Size -1 leaves a row's file out, and the rows not in the map get one byte. The changed rows
    // must start out free, because mkdir, mkfifo and QFile::link all fail on a name that already
    // exists.
    for (int row = 0; row < IMAGE_COUNT; ++row)
        sizes << (changes.contains(row) ? -1 : 1);
    QVERIFY(ImageSetMaker::write(dir.path(), sizes));

    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QString path = FilePath(dir.path(), it.key());
        const QByteArray bytes = QFile::encodeName(path);
        switch (it.value()) {
        case Stand::File:
        case Stand::Missing:
            break;
        case Stand::Empty:
            QVERIFY(ImageSetMaker::writeImage(path, it.key(), 0));
            break;
        case Stand::Directory:
            QVERIFY(QDir().mkdir(path));
            break;
        case Stand::Fifo:
            QCOMPARE(::mkfifo(bytes.constData(), 0600), 0);
            break;
        case Stand::Device:
            // A link to /dev/null stands in for a device node, since making a real one needs
            // privileges. It also shows that the kind of the link's target counts, not the link
            // itself.
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
            break;
        case Stand::BrokenLink:
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/nowhere"), path));
            break;
        case Stand::LinkToFile:
            // The target lies in the same folder under a name that is not in the table, so only
            // the link can make row 0 present.
            QVERIFY(ImageSetMaker::writeImage(dir.path() + QStringLiteral("/elsewhere"), 0, 8));
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), path));
            break;
        }
    }

    QCOMPARE(CImageSet().CheckImages(QFile::encodeName(dir.path()).constData()), expected);
}

void TestImageSet::checkClosesEveryFile() {
    QTemporaryDir full;
    QTemporaryDir partial;
    QTemporaryDir empty;
    QVERIFY(ImageSetMaker::write(full.path()));
    QVector<qint64> sizes(IMAGE_COUNT, 4096);
    // With only the last row absent, the scan passes twelve good files before it fails, which is
    // where descriptors held until the end would be left behind on the early return.
    sizes[12] = -1;
    QVERIFY(ImageSetMaker::write(partial.path(), sizes));

    const CImageSet images;
    // The baseline is taken after the folders are written, so only CheckImages() can change the
    // count. The rounds cover success, a late failure and a failure at row 0; even one descriptor
    // left open per call on one of these paths would add 20.
    const int before = ProcessProbe::OpenDescriptors();
    for (int round = 0; round < 20; ++round) {
        QCOMPARE(images.CheckImages(QFile::encodeName(full.path()).constData()), IMAGE_COUNT);
        QCOMPARE(images.CheckImages(QFile::encodeName(partial.path()).constData()), 12);
        QCOMPARE(images.CheckImages(QFile::encodeName(empty.path()).constData()), 0);
    }
    QCOMPARE(ProcessProbe::OpenDescriptors(), before);
}

void TestImageSet::folderWithTrailingSeparator() {
    QTemporaryDir dir;
    QVERIFY(ImageSetMaker::write(dir.path()));
    // MakeImagePath() adds its own '/' regardless, so the paths tried here contain "//", which
    // POSIX resolves like a single separator.
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    QCOMPARE(CImageSet().CheckImages(folder.constData()), IMAGE_COUNT);
}

void TestImageSet::folderLengthLimit_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    // 1005 + '/' + "emmc_appsboot.mbn" is 1023 bytes: the last length whose paths all fit.
    QTest::newRow("1005 bytes fits") << 1005 << IMAGE_COUNT;
    QTest::newRow("1006 bytes is too long") << 1006 << int(CImageSet::FOLDER_TOO_LONG);
    QTest::newRow("far too long") << 5000 << int(CImageSet::FOLDER_TOO_LONG);
}

void TestImageSet::folderLengthLimit() {
    QFETCH(int, length);
    QFETCH(int, expected);

    // A real folder of exactly that length, holding the whole set, when the file system allows
    // it; past the limit the answer must not depend on what lies there.
    QTemporaryDir base;
    QByteArray folder = QFile::encodeName(base.path());
    while (folder.size() < length) {
        const qsizetype left = length - folder.size() - 1; // bytes after the next '/'
        // A single name is usually limited to 255 bytes, so the length is made up of nested
        // folders of at most 200. From a 20-byte base and length 1005 the sizes run 221, 422, 623,
        // 824, 1005.
        const qsizetype part = std::min<qsizetype>(left, 200);
        folder += '/' + QByteArray(part, 'd');
        // With left at 201, a part of 200 would leave one byte, enough for a '/' but no name.
        // Dropping one 'd' leaves two bytes, and the next pass fills them with "/d".
        if (left - part == 1) // never leave room for only a '/'
            folder.chop(1);
    }
    QCOMPARE(folder.size(), qsizetype(length));
    if (length <= 1005) {
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        QVERIFY(ImageSetMaker::write(QFile::decodeName(folder)));
    }

    // FolderFits() and CheckImages() must draw the line at the same length, so both are held to
    // the same expected value.
    QCOMPARE(CImageSet::FolderFits(folder.constData()), expected != CImageSet::FOLDER_TOO_LONG);
    QCOMPARE(CImageSet().CheckImages(folder.constData()), expected);
}

void TestImageSet::makeImagePath_data() {
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("outSize");
    QTest::addColumn<QByteArray>("expected"); // empty: refused

    QTest::newRow("plain") << QByteArray("/img") << QByteArray("boot.img") << 64
                           << QByteArray("/img/boot.img");
    QTest::newRow("folder unchanged")
        << QByteArray("rel/../x/") << QByteArray("a") << 64 << QByteArray("rel/../x//a");
    // outSize includes the terminating NUL: "ab/cd" is five characters and needs six bytes, so 6
    // succeeds and 5 in the next row is refused.
    QTest::newRow("exactly fits") << QByteArray("ab") << QByteArray("cd") << 6
                                  << QByteArray("ab/cd");
    QTest::newRow("one byte short") << QByteArray("ab") << QByteArray("cd") << 5 << QByteArray();
}

void TestImageSet::makeImagePath() {
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, file);
    QFETCH(int, outSize);
    QFETCH(QByteArray, expected);

    QByteArray out(outSize + 8, '#'); // guard bytes past outSize must stay
    // The copy shares its data with out until the non-const out.data() detaches it, so before
    // keeps the original '#' bytes.
    const QByteArray before = out;
    const bool made = CImageSet::MakeImagePath(folder.constData(), file.constData(), out.data(),
                                               std::size_t(outSize));
    QCOMPARE(made, !expected.isEmpty());
    if (made) {
        QCOMPARE(QByteArray(out.constData()), expected);
        QCOMPARE(out.mid(outSize), before.mid(outSize));
    } else {
        // A refusal must leave the whole buffer alone, without even a partial path or a
        // terminator.
        QCOMPARE(out, before);
    }
}

void TestImageSet::imageFile() {
    const CImageSet images;
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        // 18 bytes hold the 17 characters of "emmc_appsboot.mbn" and its NUL. The '#' fill means
        // the terminator has to come from GetImageFile().
        char buffer[18];
        std::memset(buffer, '#', sizeof buffer);
        images.GetImageFile(row, buffer);
        QCOMPARE(QByteArray(buffer), QByteArray(g_imageTable[row].pszFile));
    }
    char buffer[18] = "untouched";
    // One past the last row is out of range; the buffer must become an empty string, not keep its
    // old text.
    images.GetImageFile(IMAGE_COUNT, buffer);
    QCOMPARE(buffer[0], '\0');
}

void TestImageSet::runStart_data() {
    // The folder is "SET" (a whole image set) with the suffix appended; only SET's own images
    // are on disk, so a folder cut at a NUL or re-encoded would still find them.
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("whole set") << QByteArray("SET") << Kind::Ready << QByteArray();
    QTest::newRow("trailing separator") << QByteArray("SET/") << Kind::Ready << QByteArray();
    QTest::newRow("empty") << QByteArray() << Kind::Empty
                           << QByteArray("Please Select the upgrade folder");
    const QByteArray notText("The upgrade folder path is not text in the system's encoding");
    // The length is given because the constructor would otherwise stop at the NUL: 3 for SET, 1
    // for the NUL and 10 for "/elsewhere" make 14.
    QTest::newRow("NUL after the set's folder")
        << QByteArray("SET\0/elsewhere", 14) << Kind::NotHandOver << notText;
    QTest::newRow("NUL only") << QByteArray("\0", 1) << Kind::NotHandOver << notText;
    QTest::newRow("not UTF-8") << QByteArray("SET/lat\xe9in") << Kind::NotHandOver << notText;
    // The 1006 bytes count SET as three. runStart() swaps in the real path, so with a 20-byte path
    // the folder checked has 1023 bytes, still past the limit of 1005.
    QTest::newRow("1006 bytes") << QByteArray("SET/") + QByteArray(1002, 'd') << Kind::TooLong
                                << QByteArray("The upgrade folder path is too long");
    QTest::newRow("sdi missing") << QByteArray("SET/no-sdi") << Kind::Missing
                                 << QByteArray("sdi File not exist");
    // A folder that does not exist gets no kind of its own: it reads as a set whose first row,
    // modem, is missing.
    QTest::newRow("no such folder")
        << QByteArray("SET/none") << Kind::Missing << QByteArray("modem File not exist");
}

void TestImageSet::runStart() {
    QFETCH(QByteArray, folder);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, message);

    QTemporaryDir dir;
    QVERIFY(ImageSetMaker::write(dir.path()));
    QVector<qint64> sizes(IMAGE_COUNT, 1);
    // Row 4 is sdi, the name the "sdi missing" row expects in its message.
    sizes[4] = -1;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("no-sdi")));
    QVERIFY(ImageSetMaker::write(dir.filePath(QStringLiteral("no-sdi")), sizes));
    if (folder.startsWith("SET"))
        folder.replace(0, 3, QFile::encodeName(dir.path()));

    const RunStartResult result = CRunStart().Check(folder);
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.Message(), message);
    QCOMPARE(result.IsReady(), kind == Kind::Ready);
    if (kind == Kind::Ready) {
        // The folder comes back byte for byte as passed in, including a trailing separator.
        QCOMPARE(result.folder, folder);
        for (int row = 0; row < IMAGE_COUNT; ++row)
            QCOMPARE(result.files[row], QByteArray(g_imageTable[row].pszFile));
    }
}

void TestImageSet::caseBlindNames_data() {
    // What stands in place of row 11's boot.img: "NAME" a file, "NAME/" a directory, "NAME@" a
    // dangling link.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("found"); // Ready: boot's file; otherwise the message

    QTest::newRow("exact name") << QStringList{"boot.img"} << Kind::Ready << QByteArray("boot.img");
    QTest::newRow("upper case") << QStringList{"BOOT.IMG"} << Kind::Ready << QByteArray("BOOT.IMG");
    QTest::newRow("mixed case") << QStringList{"Boot.img"} << Kind::Ready << QByteArray("Boot.img");
    QTest::newRow("exact name wins")
        << QStringList{"BOOT.IMG", "boot.img", "Boot.Img"} << Kind::Ready << QByteArray("boot.img");
    // An entry with the exact name settles the row even when it is unusable. The good BOOT.IMG
    // beside it must not be picked up instead.
    QTest::newRow("exact name a directory: no fallback")
        << QStringList{"boot.img/", "BOOT.IMG"} << Kind::Missing
        << QByteArray("boot File not exist");
    QTest::newRow("exact name a dangling link: no fallback")
        << QStringList{"boot.img@", "BOOT.IMG"} << Kind::Missing
        << QByteArray("boot File not exist");
    QTest::newRow("other-case directory is no match")
        << QStringList{"BOOT.IMG/", "Boot.img"} << Kind::Ready << QByteArray("Boot.img");
    // The names are listed in byte order, where capitals come before small letters, so the message
    // does not depend on the order in which the directory is read.
    QTest::newRow("two matches, sorted")
        << QStringList{"boot.IMG", "BOOT.img"} << Kind::Ambiguous
        << QByteArray("boot File name is ambiguous: BOOT.img boot.IMG");
    QTest::newRow("three matches")
        << QStringList{"Boot.img", "BOOT.IMG", "boot.Img"} << Kind::Ambiguous
        << QByteArray("boot File name is ambiguous: BOOT.IMG Boot.img boot.Img");
    QTest::newRow("nothing else is guessed")
        << QStringList{"boot.img.bak", "boot.img ", "b00t.img", "BOOT.IM"} << Kind::Missing
        << QByteArray("boot File not exist");
    QTest::newRow("only ASCII letters fold") << QStringList{QString::fromUtf8("boot.\u0130mg")}
                                             << Kind::Missing << QByteArray("boot File not exist");
}

void TestImageSet::caseBlindNames() {
    QFETCH(QStringList, entries);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, found);

    QTemporaryDir dir;
    QVector<qint64> sizes(IMAGE_COUNT, 1);
    // Row 11 is left out so that the entries alone decide it. Several rows need names differing
    // only in case side by side, which takes a case-sensitive file system.
    sizes[11] = -1;
    QVERIFY(ImageSetMaker::write(dir.path(), sizes));
    for (const QString& entry : entries) {
        const bool directory = entry.endsWith(QLatin1Char('/'));
        const bool danglingLink = entry.endsWith(QLatin1Char('@'));
        const QString path = dir.filePath(directory || danglingLink ? entry.chopped(1) : entry);
        if (directory)
            QVERIFY(QDir().mkdir(path));
        else if (danglingLink)
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
        else
            QVERIFY(ImageSetMaker::writeImage(path, 11, 8));
    }

    const QByteArray folder = QFile::encodeName(dir.path());
    const RunStartResult result = CRunStart().Check(folder);
    QCOMPARE(result.kind, kind);
    if (kind == Kind::Ready) {
        QCOMPARE(result.files[11], found);
        // Row 0's own name has capitals, and it must come back as it is on disk, not folded to
        // lower case.
        QCOMPARE(result.files[0], QByteArray("NON-HLOS.bin"));
    } else {
        QCOMPARE(result.row, 11);
        QCOMPARE(result.Message(), found);
    }
    // The pre-flight check answers the same.
    QCOMPARE(CImageSet().CheckImages(folder.constData()), kind == Kind::Ready ? IMAGE_COUNT : 11);
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImageSet)
#include "test_imageset.moc"
