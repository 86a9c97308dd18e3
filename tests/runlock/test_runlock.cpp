// The run lock: which runs exclude each other, that a refusal holds nothing, and that the
// shared folder can neither be turned against a file elsewhere nor shut out another account.
#include "engine/run/CRunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = CRunLock::Status;

// A run as the table names it: "*" is an unpinned run, anything else the serials of a pinned
// one, separated by commas.
CRunLock TakeFor(const QString& run, const QString& dir) {
    if (run == QLatin1String("*"))
        return CRunLock::TakeStation(dir);
    QList<QByteArray> serials;
    for (const QString& serial : run.split(QLatin1Char(',')))
        serials << serial.toUtf8();
    return CRunLock::TakePhones(serials, dir);
}

} // namespace

class TestRunLock : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void secondRun_data();
    void secondRun();
    void refusedRunHoldsNothing();
    void releasedWithItsOwner();
    void fileNames_data();
    void fileNames();
    void folderOpenToEveryAccount();
    void plantedFiles_data();
    void plantedFiles();
    void folderUnusable();
};

void TestRunLock::secondRun_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("unpinned, unpinned") << "*"
                                        << "*" << false;
    QTest::newRow("unpinned, then pinned") << "*"
                                           << "A" << false;
    QTest::newRow("pinned, then unpinned") << "A"
                                           << "*" << false;
    QTest::newRow("same phone") << "A"
                                << "A" << false;
    QTest::newRow("other phones") << "A"
                                  << "B" << true;
    QTest::newRow("overlapping sets") << "A,B"
                                      << "C,B" << false;
    QTest::newRow("disjoint sets") << "A,B"
                                   << "C,D" << true;
    QTest::newRow("same phone twice in one run") << ""
                                                 << "A,A" << false;
    QTest::newRow("serials that differ only in case") << "abc"
                                                      << "ABC" << true;
}

void TestRunLock::secondRun() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, allowed);
    QTemporaryDir dir;
    const CRunLock held = first.isEmpty() ? CRunLock() : TakeFor(first, dir.path());
    QVERIFY(first.isEmpty() || held.IsHeld());
    const CRunLock next = TakeFor(second, dir.path());
    QCOMPARE(next.GetStatus(), allowed ? Status::Held : Status::Busy);
}

void TestRunLock::refusedRunHoldsNothing() {
    // Refused for B, the run must not keep A or the station's shared lock.
    QTemporaryDir dir;
    CRunLock b = CRunLock::TakePhones({"B"}, dir.path());
    QVERIFY(b.IsHeld());
    const CRunLock refused = CRunLock::TakePhones({"A", "B"}, dir.path());
    QCOMPARE(refused.GetStatus(), Status::Busy);
    QVERIFY(CRunLock::TakePhones({"A"}, dir.path()).IsHeld());
    b.Release();
    QVERIFY(CRunLock::TakeStation(dir.path()).IsHeld());
}

void TestRunLock::releasedWithItsOwner() {
    QTemporaryDir dir;
    {
        CRunLock station = CRunLock::TakeStation(dir.path());
        QVERIFY(station.IsHeld());
        CRunLock moved = std::move(station);
        QCOMPARE(station.GetStatus(), Status::Released);
        QCOMPARE(CRunLock::TakePhones({"A"}, dir.path()).GetStatus(), Status::Busy);
    }
    CRunLock phone = CRunLock::TakePhones({"A"}, dir.path());
    QVERIFY(phone.IsHeld());
    phone = CRunLock();
    QVERIFY(CRunLock::TakeStation(dir.path()).IsHeld());
}

void TestRunLock::fileNames_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("plain") << QByteArray("0123ABCdef") << QByteArray("phone-0123ABCdef.lock");
    QTest::newRow("network") << QByteArray("tcp:127.0.0.1:5555")
                             << QByteArray("phone-tcp%3A127.0.0.1%3A5555.lock");
    QTest::newRow("climbs out") << QByteArray("../../etc/x")
                                << QByteArray("phone-..%2F..%2Fetc%2Fx.lock");
    QTest::newRow("blanks, percent") << QByteArray("a b%") << QByteArray("phone-a%20b%25.lock");
    QTest::newRow("not text") << QByteArray("\xff\x01") << QByteArray("phone-%FF%01.lock");
}

void TestRunLock::fileNames() {
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, file);
    QCOMPARE(CRunLock::FileNameFor(serial), file);
    QTemporaryDir dir;
    QVERIFY(CRunLock::TakePhones({serial}, dir.path()).IsHeld());
    QVERIFY(QFileInfo::exists(dir.filePath(QFile::decodeName(file))));

    // A serial too long for a file name still gets a file of its own, inside the folder.
    const QByteArray longSerial(300, 'x');
    const QByteArray hashed = CRunLock::FileNameFor(longSerial);
    QVERIFY(hashed.size() < 100 && !hashed.contains('/'));
    QVERIFY(hashed != CRunLock::FileNameFor(longSerial + 'y'));
    QVERIFY(CRunLock::TakePhones({longSerial}, dir.path()).IsHeld());
}

void TestRunLock::folderOpenToEveryAccount() {
    // Whoever makes the folder or a lock file first, the next account must be able to lock
    // there, even under a strict umask.
    QTemporaryDir parent;
    const QString dir = parent.filePath(QStringLiteral("locks"));
    const mode_t previous = ::umask(077);
    const CRunLock lock = CRunLock::TakePhones({"A"}, dir);
    ::umask(previous);
    QVERIFY(lock.IsHeld());
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(dir).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(01777));
    for (const char* name : {"station.lock", "phone-A.lock"}) {
        QVERIFY(::stat(QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(name)).constData(),
                       &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0666));
    }
}

void TestRunLock::plantedFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("FIFO") << "fifo"; // would block an ordinary open
    QTest::newRow("folder") << "dir";
}

void TestRunLock::plantedFiles() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    const QByteArray planted = QFile::encodeName(dir.filePath(QStringLiteral("phone-A.lock")));
    if (kind == QLatin1String("link"))
        QVERIFY(::symlink(QFile::encodeName(target).constData(), planted.constData()) == 0);
    else if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(planted.constData(), 0666) == 0);
    else
        QVERIFY(::mkdir(planted.constData(), 0777) == 0);

    const CRunLock lock = CRunLock::TakePhones({"A"}, dir.path());
    QCOMPARE(lock.GetStatus(), Status::Failed);
    QVERIFY2(lock.ErrorString().contains(QStringLiteral("phone-A.lock")),
             qPrintable(lock.ErrorString()));
    QVERIFY(!QFileInfo::exists(target));
    // Refused, it holds nothing: the station's lock is free for others.
    QVERIFY(CRunLock::TakeStation(dir.path()).IsHeld());
}

void TestRunLock::folderUnusable() {
    // As root no permission is missing, so a folder whose parent is a file stands for it.
    QTemporaryDir parent;
    QFile file(parent.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const CRunLock lock = CRunLock::TakeStation(file.fileName() + QStringLiteral("/locks"));
    QCOMPARE(lock.GetStatus(), Status::Failed);
    QVERIFY2(lock.ErrorString().contains(QStringLiteral("file/locks")),
             qPrintable(lock.ErrorString()));

    // A link in place of the folder is not followed either.
    QTemporaryDir real;
    const QString link = parent.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(real.path(), link));
    QCOMPARE(CRunLock::TakeStation(link).GetStatus(), Status::Failed);
    QVERIFY(QDir(real.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestRunLock)
#include "test_runlock.moc"
