// The run lock: which runs exclude each other, that a refusal holds nothing, and that the
// shared folder can neither be turned against a file elsewhere nor shut out another account.
#include "engine/run/CRunLock.h"
#include "engine/station/CPhoneLocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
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

// The shared folder inside dir, as a run makes it (sticky, open to all).
QString Locks(const QTemporaryDir& dir) {
    return dir.filePath(QStringLiteral("locks"));
}

// The shared folder made beforehand, with the given mode, for files planted in it.
QString MadeLocks(const QTemporaryDir& dir, mode_t mode) {
    const QString path = Locks(dir);
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 || ::chmod(encoded.constData(), mode) != 0)
        qWarning("could not make %s", encoded.constData());
    return path;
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
    void folderOthersCouldEmpty_data();
    void folderOthersCouldEmpty();
    void replacedBetweenOpenAndLock_data();
    void replacedBetweenOpenAndLock();
    void namesOfOnePhone_data();
    void namesOfOnePhone();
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
    const CRunLock held = first.isEmpty() ? CRunLock() : TakeFor(first, Locks(dir));
    QVERIFY(first.isEmpty() || held.IsHeld());
    const CRunLock next = TakeFor(second, Locks(dir));
    QCOMPARE(next.GetStatus(), allowed ? Status::Held : Status::Busy);
}

void TestRunLock::refusedRunHoldsNothing() {
    // Refused for B, the run must not keep A or the station's shared lock.
    QTemporaryDir dir;
    CRunLock b = CRunLock::TakePhones({"B"}, Locks(dir));
    QVERIFY(b.IsHeld());
    const CRunLock refused = CRunLock::TakePhones({"A", "B"}, Locks(dir));
    QCOMPARE(refused.GetStatus(), Status::Busy);
    QVERIFY(CRunLock::TakePhones({"A"}, Locks(dir)).IsHeld());
    b.Release();
    QVERIFY(CRunLock::TakeStation(Locks(dir)).IsHeld());
}

void TestRunLock::releasedWithItsOwner() {
    QTemporaryDir dir;
    {
        CRunLock station = CRunLock::TakeStation(Locks(dir));
        QVERIFY(station.IsHeld());
        CRunLock moved = std::move(station);
        QCOMPARE(station.GetStatus(), Status::Released);
        QCOMPARE(CRunLock::TakePhones({"A"}, Locks(dir)).GetStatus(), Status::Busy);
    }
    CRunLock phone = CRunLock::TakePhones({"A"}, Locks(dir));
    QVERIFY(phone.IsHeld());
    phone = CRunLock();
    QVERIFY(CRunLock::TakeStation(Locks(dir)).IsHeld());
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
    QVERIFY(CRunLock::TakePhones({serial}, Locks(dir)).IsHeld());
    QVERIFY(QFileInfo::exists(Locks(dir) + QLatin1Char('/') + QFile::decodeName(file)));

    // A serial too long for a file name still gets a file of its own, inside the folder.
    const QByteArray longSerial(300, 'x');
    const QByteArray hashed = CRunLock::FileNameFor(longSerial);
    QVERIFY(hashed.size() < 100 && !hashed.contains('/'));
    QVERIFY(hashed != CRunLock::FileNameFor(longSerial + 'y'));
    QVERIFY(CRunLock::TakePhones({longSerial}, Locks(dir)).IsHeld());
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
    const QString locks = MadeLocks(dir, 01777);
    const QByteArray planted = QFile::encodeName(locks + QStringLiteral("/phone-A.lock"));
    if (kind == QLatin1String("link"))
        QVERIFY(::symlink(QFile::encodeName(target).constData(), planted.constData()) == 0);
    else if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(planted.constData(), 0666) == 0);
    else
        QVERIFY(::mkdir(planted.constData(), 0777) == 0);

    const CRunLock lock = CRunLock::TakePhones({"A"}, Locks(dir));
    QCOMPARE(lock.GetStatus(), Status::Failed);
    QVERIFY2(lock.ErrorString().contains(QStringLiteral("phone-A.lock")),
             qPrintable(lock.ErrorString()));
    QVERIFY(!QFileInfo::exists(target));
    // Refused, it holds nothing: the station's lock is free for others.
    QVERIFY(CRunLock::TakeStation(Locks(dir)).IsHeld());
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

void TestRunLock::folderOthersCouldEmpty_data() {
    QTest::addColumn<int>("owner"); // -1: this account
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason"); // empty: usable
    QTest::newRow("this account's, sticky") << -1 << 01777 << QString();
    QTest::newRow("root's, sticky") << 0 << 01777 << QString();
    QTest::newRow("another account's, sticky")
        << 65534 << 01777 << QStringLiteral("is owned by another account (uid 65534)");
    QTest::newRow("open to all, not sticky")
        << -1 << 0777 << QStringLiteral("is not sticky (mode 0777)");
}

// The owner of a sticky folder, and anyone in a folder that is not sticky, may remove the lock
// files of running flashes: such a folder is refused before any lock, and says why.
void TestRunLock::folderOthersCouldEmpty() {
    QFETCH(int, owner);
    QFETCH(int, mode);
    QFETCH(QString, reason);
    if (owner >= 0 && uid_t(owner) != ::geteuid() && ::geteuid() != 0)
        QSKIP("only root can give a folder to another account");
    QTemporaryDir dir;
    const QString locks = MadeLocks(dir, mode_t(mode));
    if (owner >= 0)
        QCOMPARE(::chown(QFile::encodeName(locks).constData(), uid_t(owner), gid_t(-1)), 0);
    for (const bool pinned : {false, true}) {
        const CRunLock lock =
            pinned ? CRunLock::TakePhones({"A"}, locks) : CRunLock::TakeStation(locks);
        if (reason.isEmpty()) {
            QVERIFY2(lock.IsHeld(), qPrintable(lock.ErrorString()));
            continue;
        }
        QCOMPARE(lock.GetStatus(), Status::Failed);
        QVERIFY2(lock.ErrorString().contains(locks + QLatin1Char(' ') + reason),
                 qPrintable(lock.ErrorString()));
    }
    if (!reason.isEmpty())
        QVERIFY(QDir(locks).isEmpty()); // refused before any lock file
}

void TestRunLock::replacedBetweenOpenAndLock_data() {
    QTest::addColumn<bool>("newHeld"); // the new file's lock is another run's
    QTest::newRow("the new file held by another run") << true;
    QTest::newRow("the new file free") << false;
}

// A lock file removed and made again between its open and its lock is another lock: the run
// trusts only the file at the name, so two runs never hold the same phone through two files.
void TestRunLock::replacedBetweenOpenAndLock() {
    QFETCH(bool, newHeld);
    QTemporaryDir dir;
    const QString locks = Locks(dir);
    QVERIFY(CRunLock::TakePhones({"A"}, locks).IsHeld()); // the file exists from here on
    const QByteArray path = QFile::encodeName(locks + QStringLiteral("/phone-A.lock"));
    int other = -1;
    int replaced = 0;
    const CRunLock lock = CRunLock::TakePhones({"A"}, locks, [&](const QByteArray& file) {
        if (file != "phone-A.lock" || replaced++ > 0)
            return;
        QCOMPARE(::unlink(path.constData()), 0);
        other = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        QVERIFY(other >= 0);
        if (newHeld)
            QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    });
    QCOMPARE(replaced, 2); // opened again after the first was found replaced
    QCOMPARE(lock.GetStatus(), newHeld ? Status::Busy : Status::Held);
    if (!newHeld) // what it holds is the file at the name
        QCOMPARE(CRunLock::TakePhones({"A"}, locks).GetStatus(), Status::Busy);
    ::close(other);
}

void TestRunLock::namesOfOnePhone_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArrayList>("names"); // empty: refused
    QTest::addColumn<bool>("listed");
    QTest::newRow("serial at one place")
        << QByteArray("SER1") << QByteArrayList{"SER1", "usb:1-2"} << true;
    QTest::newRow("its usb: path")
        << QByteArray("usb:1-2") << QByteArrayList{"usb:1-2", "SER1"} << true;
    QTest::newRow("serial at two places") << QByteArray("TWIN") << QByteArrayList{} << true;
    QTest::newRow("path of a serial at two places")
        << QByteArray("usb:1-5") << QByteArrayList{"usb:1-5"} << true;
    QTest::newRow("serial not listed yet")
        << QByteArray("LATER") << QByteArrayList{"LATER"} << false;
    QTest::newRow("path not listed yet")
        << QByteArray("usb:2-1") << QByteArrayList{"usb:2-1"} << false;
    QTest::newRow("numeric address")
        << QByteArray("tcp:127.0.0.1:5600") << QByteArrayList{"net:[127.0.0.1]:5600"} << true;
    QTest::newRow("no port: the client's 5554")
        << QByteArray("tcp:127.0.0.1") << QByteArrayList{"net:[127.0.0.1]:5554"} << true;
    QTest::newRow("udp: alike") << QByteArray("udp:127.0.0.1:5600")
                                << QByteArrayList{"net:[127.0.0.1]:5600"} << true;
    QTest::newRow("IPv6 in brackets")
        << QByteArray("tcp:[::1]:5600") << QByteArrayList{"net:[::1]:5600"} << true;
    QTest::newRow("IPv6 without port")
        << QByteArray("tcp:::1") << QByteArrayList{"net:[::1]:5554"} << true;
    QTest::newRow("not a port") << QByteArray("tcp:127.0.0.1:99999") << QByteArrayList{} << true;
    QTest::newRow("no host") << QByteArray("tcp::5600") << QByteArrayList{} << true;
    QTest::newRow("does not resolve")
        << QByteArray("tcp:no-such-phone.invalid:5600") << QByteArrayList{} << true;
}

// Every name that reaches one phone gives that phone's lock names; a name that cannot tell its
// phone is refused with a reason.
void TestRunLock::namesOfOnePhone() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArrayList, names);
    QFETCH(bool, listed);
    const QList<ListedPhone> listing =
        CPhoneListing::Parse("SER1                   fastboot usb:1-2\n"
                             "TWIN                   fastboot usb:1-5\n"
                             "TWIN                   fastboot usb:1-6\n");
    const CPhoneLocks::Names found = CPhoneLocks::NamesFor(name, listing);
    QCOMPARE(found.names, names);
    QCOMPARE(found.error.isEmpty(), !names.isEmpty());
    if (!names.isEmpty())
        QCOMPARE(found.listed, listed);

    // Another name of one address meets the numeric one: localhost holds 127.0.0.1 among its own.
    const CPhoneLocks::Names local = CPhoneLocks::NamesFor("tcp:localhost:5600", {});
    QVERIFY2(local.names.contains("net:[127.0.0.1]:5600"), qPrintable(local.error));
}

QTEST_GUILESS_MAIN(TestRunLock)
#include "test_runlock.moc"
