// The installed layout as an operator and an administrator meet it: programs on the PATH that
// find cmd/fastboot beside their resolved executable, Login.ini written through its link, the
// launcher of the desktop entries, and the files a desktop and the manual need.
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SetSigner.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

ProgramRun run(const QString& program, const QStringList& args,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
               const QByteArray& input = QByteArray(), int timeoutMs = 60000,
               const QString& workDir = QString()) {
    ProgramOptions options;
    options.env = env;
    options.input = input;
    options.limitMs = timeoutMs;
    options.workDir = workDir;
    return runProgram(program, args, options);
}

// What the link itself says, unresolved.
QString linkText(const QString& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    return n < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(n)));
}

// By name, as a shell finds it: env(1) searches the PATH of env, not that of this test.
ProgramRun runFromPath(const QString& name, const QStringList& args, const QProcessEnvironment& env,
                       const QByteArray& input = QByteArray()) {
    return run(QStringLiteral("/usr/bin/env"), QStringList{name} + args, env, input);
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase();
    void layout();
    void manualPages();
    void flashThroughPath();
    void trustedKeysFolder();
    void passwordThroughLink();
    void launcherStartsInConfigFolder();

  private:
    QString prefix(const QString& rel) const { return m_root.filePath("prefix/" + rel); }
    // The environment of a shell whose PATH holds the installed programs first.
    QProcessEnvironment installedPath() const;

    QTemporaryDir m_root;
    QString m_etc;
};

void TestInstall::initTestCase() {
    QVERIFY(m_root.isValid());
    m_etc = m_root.filePath(QStringLiteral("etc"));
    const QString tree = m_root.filePath(QStringLiteral("build"));
    const QString cmake = QStringLiteral(KORVANE_CMAKE_COMMAND);
    // A quick tree: no tests, no optimiser.
    const ProgramRun configure =
        run(cmake,
            {"-S", TestPaths::sourceDir(), "-B", tree, "-DBUILD_TESTING=OFF",
             "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_INSTALL_SYSCONFDIR=" + m_etc,
             QStringLiteral("-DKORVANE_INSTALLED_FASTBOOT=" KORVANE_TEST_FASTBOOT)},
            QProcessEnvironment::systemEnvironment(), QByteArray(), 120000);
    QVERIFY2(configure.exitCode == 0, configure.err.constData());
    const ProgramRun build = run(cmake, {"--build", tree, "-j4"},
                                 QProcessEnvironment::systemEnvironment(), QByteArray(), 480000);
    QVERIFY2(build.exitCode == 0, (build.out.right(3000) + build.err).constData());
    const ProgramRun install = run(cmake, {"--install", tree, "--prefix", prefix(QString())});
    QVERIFY2(install.exitCode == 0, install.err.constData());
}

// The sections of an installed manual page, by name: their roff text with "\-" as "-" and no
// font changes, as a reader sees the words.
static QMap<QString, QString> ManualSections(const QString& page) {
    static const QRegularExpression fonts(QStringLiteral(R"(\\f[A-Z]|\\[,/])"));
    const ProgramRun text = runProgram(QStringLiteral("gzip"), {QStringLiteral("-dc"), page});
    QMap<QString, QString> sections;
    QString current;
    for (QString line : QString::fromUtf8(text.out).split(QLatin1Char('\n'))) {
        line.replace(QLatin1String("\\-"), QLatin1String("-")).remove(fonts);
        if (line.startsWith(QLatin1String(".SH "))) {
            current = line.mid(4).remove(QLatin1Char('"'));
            continue;
        }
        if (!current.isEmpty())
            sections[current] += line + QLatin1Char('\n');
    }
    return sections;
}

QProcessEnvironment TestInstall::installedPath() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), prefix("bin") + ':' + env.value(QStringLiteral("PATH")));
    return env;
}

void TestInstall::layout() {
    // Programs on the PATH are relative links into the program folder.
    for (const char* program : {"korvane", "korvane-cli", "korvane-passwd", "korvane-phonesim"}) {
        const QFileInfo link(prefix(QStringLiteral("bin/") + program));
        QVERIFY2(link.isSymLink(), program);
        QCOMPARE(linkText(link.filePath()), QStringLiteral("../lib/korvane/") + program);
        QCOMPARE(QFile::symLinkTarget(link.filePath()),
                 QFileInfo(prefix(QStringLiteral("lib/korvane/") + program)).absoluteFilePath());
        QVERIFY2(QFileInfo(link.filePath()).isExecutable(), program);
        QVERIFY2(QFile::exists(prefix(QStringLiteral("share/man/man1/%1.1.gz").arg(program))),
                 program);
    }
    const QFileInfo fastboot(prefix("lib/korvane/cmd/fastboot"));
    QVERIFY(fastboot.isSymLink());
    QCOMPARE(fastboot.canonicalFilePath(),
             QFileInfo(QStringLiteral(KORVANE_TEST_FASTBOOT)).canonicalFilePath());
    QCOMPARE(QFileInfo(prefix("lib/korvane/Login.ini")).symLinkTarget(),
             m_etc + QStringLiteral("/korvane/Login.ini"));
    QVERIFY(QFileInfo(m_etc + QStringLiteral("/korvane")).isDir());

    for (const char* file :
         {"lib/korvane/korvane-launch", "share/applications/org.korvane.Korvane.desktop",
          "share/metainfo/org.korvane.Korvane.metainfo.xml",
          "share/icons/hicolor/48x48/apps/korvane.png",
          "share/icons/hicolor/128x128/apps/korvane.png",
          "share/icons/hicolor/256x256/apps/korvane.png",
          "share/icons/hicolor/scalable/apps/korvane.svg", "share/doc/korvane/README.md",
          "share/doc/korvane/copyright"})
        QVERIFY2(QFileInfo(prefix(QLatin1String(file))).isFile(), file);

    // The run lock folder is root's and sticky from every boot on.
    QFile tmpfiles(prefix("lib/tmpfiles.d/korvane.conf"));
    QVERIFY(tmpfiles.open(QIODevice::ReadOnly));
    QVERIFY(tmpfiles.readAll().contains("\nd /run/lock/korvane 1777 root root -\n"));
}

// Started by its name from the PATH, korvane-cli finds cmd/fastboot beside the program it links
// to and flashes every image byte for byte.
void TestInstall::manualPages() {
    const QStringList programs = {"korvane", "korvane-station", "korvane-cli", "korvane-passwd",
                                  "korvane-phonesim"};
    for (const QString& program : programs) {
        const QMap<QString, QString> page =
            ManualSections(prefix(QStringLiteral("share/man/man1/%1.1.gz").arg(program)));
        QVERIFY2(page.contains(QStringLiteral("SYNOPSIS")), qPrintable(program));
        // Every page leads to every other program.
        for (const QString& other : programs) {
            if (other != program)
                QVERIFY2(
                    page.value(QStringLiteral("SEE ALSO")).contains(other + QLatin1String(" (1)")),
                    qPrintable(program + QLatin1String(" lacks ") + other));
        }
    }
    // Each form of korvane-cli stands in its synopsis, none in the description.
    const QMap<QString, QString> cli = ManualSections(prefix("share/man/man1/korvane-cli.1.gz"));
    for (const char* form : {"--check", "--history", "--phones", "--list-images", "--report"}) {
        QVERIFY2(cli.value(QStringLiteral("SYNOPSIS")).contains(QLatin1String(form)), form);
        QVERIFY2(!cli.value(QStringLiteral("DESCRIPTION"))
                      .contains(QLatin1String("korvane-cli ") + form),
                 form);
    }
}

void TestInstall::flashThroughPath() {
    QTemporaryDir work;
    const QString images = work.filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    QVERIFY(ImageSetMaker::write(images));
    PHONESIM_START(sim);

    QProcessEnvironment env = installedPath();
    env.insert(QStringLiteral("ANDROID_SERIAL"), sim.serial());
    const ProgramRun cli =
        runFromPath(QStringLiteral("korvane-cli"), {QStringLiteral("--yes"), images}, env);
    QVERIFY2(cli.exitCode == 0, (cli.out + cli.err).constData());
    QVERIFY(cli.out.endsWith("\nPASS\n"));
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        QCOMPARE(sim.stored(QLatin1String(g_imageTable[row].pszPartition)),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
    }
}

// The package's folder of trusted keys, with no Login.ini yet: a set signed by a key the
// administrator put there is checked and its signer named; one signed by another is refused.
void TestInstall::trustedKeysFolder() {
    const QString keys = m_etc + QStringLiteral("/korvane/trusted-keys");
    QVERIFY(QFileInfo(keys).isDir());
    QTemporaryDir work;
    SetSigner shop(work.path());
    SetSigner other(work.path(), QStringLiteral("other"));
    QVERIFY2(shop.isValid() && other.isValid(), qPrintable(shop.errorString()));
    const QString installed = keys + QStringLiteral("/shop.pub");
    QVERIFY(QFile::copy(shop.publicKeyPath(), installed));
    const QString set = work.filePath(QStringLiteral("images"));
    QVERIFY(ImageSetMaker::write(set));
    QFile sums(set + QStringLiteral("/SHA256SUMS"));
    QVERIFY(sums.open(QIODevice::WriteOnly));
    QVERIFY(sums.write(ImageSetMaker::sumsOf(set)) > 0);
    sums.close();

    const QProcessEnvironment env = installedPath();
    QVERIFY(shop.sign(sums.fileName(), "Service release 2026-12"));
    ProgramRun check = runFromPath(QStringLiteral("korvane-cli"), {"--check", set}, env);
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(check.outLines().value(0),
             "Image set signed by key " + shop.keyId() + ": \"Service release 2026-12\"");
    QVERIFY(other.sign(sums.fileName(), "Service release 2026-12"));
    check = runFromPath(QStringLiteral("korvane-cli"), {"--check", set}, env);
    QCOMPARE(check.exitCode, 5);
    QCOMPARE(check.outLines().value(0), "SHA256SUMS.minisig is signed by key " + other.keyId() +
                                            ", which is not a trusted key");
    QVERIFY(QFile::remove(installed));
}

// The administrator's file lives in the configuration folder; korvane-passwd replaces it
// through the link, first where it is still missing, and the link stays.
void TestInstall::passwordThroughLink() {
    const QString link = prefix("lib/korvane/Login.ini");
    const QString target = m_etc + QStringLiteral("/korvane/Login.ini");
    QVERIFY(!QFile::exists(target));
    const QProcessEnvironment env = installedPath();

    ProgramRun set = runFromPath(QStringLiteral("korvane-passwd"), {}, env, "bench7\n");
    QVERIFY2(set.exitCode == 0, set.err.constData());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    const ino_t first = inodeOf(target);

    set = runFromPath(QStringLiteral("korvane-passwd"), {}, env, "Bench8\n");
    QVERIFY2(set.exitCode == 0, set.err.constData());
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(inodeOf(target) != first); // replaced whole, not rewritten in place
    QCOMPARE(runFromPath(QStringLiteral("korvane-passwd"), {"--check"}, env, "BENCH8\n").exitCode,
             0);
    QCOMPARE(runFromPath(QStringLiteral("korvane-passwd"), {"--check"}, env, "bench7\n").exitCode,
             1);
    const QStringList leftovers =
        QDir(m_etc + QStringLiteral("/korvane")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers, QStringList{QStringLiteral("Login.ini")});
}

// The desktop entries' launcher makes the user's Korvane folder and starts the program there;
// an XDG_CONFIG_HOME that is not absolute is ignored, as the base directory rules say.
void TestInstall::launcherStartsInConfigFolder() {
    QTemporaryDir dir;
    // The launcher beside a stand-in program that shows where it was started.
    const QString launcher = dir.filePath(QStringLiteral("korvane-launch"));
    QVERIFY(QFile::copy(prefix("lib/korvane/korvane-launch"), launcher));
    QFile standIn(dir.filePath(QStringLiteral("korvane")));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    standIn.write("#!/bin/sh\npwd\necho \"$@\"\n");
    standIn.close();
    QVERIFY(standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    env.insert(QStringLiteral("HOME"), home);

    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    ProgramRun started = run(launcher, {QStringLiteral("korvane"), QStringLiteral("a b")}, env);
    QCOMPARE(started.exitCode, 0);
    QCOMPARE(started.out, QFile::encodeName(dir.filePath("config/korvane")) + "\na b\n");

    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("relative"));
    started = run(launcher, {QStringLiteral("korvane")}, env, QByteArray(), 60000, dir.path());
    QCOMPARE(started.exitCode, 0);
    QCOMPARE(started.out, QFile::encodeName(home + "/.config/korvane") + "\n\n");

    // Only the two window programs: nothing else can be started through it.
    QCOMPARE(run(launcher, {QStringLiteral("../bin/sh")}, env).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
