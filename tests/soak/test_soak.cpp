// A day at the bench in small: one window session flashing a phone back to back. Every run must
// end with the right verdict and leave nothing behind: no descriptor, thread or child more
// than after the first runs. (Memory belongs to bench/soak: a sanitizer's quarantine would
// make a memory figure meaningless here.)
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WindowSession.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

class TestSoak : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init();
    void cleanup();
    void windowSessionBackToBack();

  private:
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_oldCwd;
};

void TestSoak::init() {
    m_oldCwd = QDir::currentPath();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    QVERIFY(QDir::setCurrent(m_work->path()));
    const QString images = m_work->filePath(QStringLiteral("images"));
    QVERIFY(QDir().mkpath(images));
    QVERIFY(ImageSetMaker::write(images));
    QFile config(QStringLiteral("Config.ini"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[SET]\r\nUPGRADEFILE=" + images.toUtf8() + "\r\n");
}

void TestSoak::cleanup() {
    QDir::setCurrent(m_oldCwd);
    m_work.reset();
}

namespace {
// The process at rest: Qt's pool threads gone (they idle out, see below) and the worker's
// thread ended, which it does just after its last call into the window.
ProcessSample Quiet() {
    ProcessSample last = ProcessSample::Take();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < TimeoutScale::ms(3000)) {
        QTest::qWait(50);
        const ProcessSample now = ProcessSample::Take();
        if (now.pooled == 0 && now == last)
            return now;
        last = now;
    }
    return last;
}
} // namespace

void TestSoak::windowSessionBackToBack() {
    constexpr int RUNS = 50;
    constexpr int WARM_UP = 3; // Qt makes its caches and helper threads in the first runs
    PhoneSim phone;
    QVERIFY2(phone.isRunning(), qPrintable(phone.errorString()));
    phone.exportSerial();

    // Qt paints through its global thread pool, whose threads (each with its event descriptor)
    // stay idle for half a minute: let them go at once, so that the figures are the run's own.
    QThreadPool::globalInstance()->setExpiryTimeout(20);
    WindowSession session;
    ProcessSample baseline;
    for (int run = 1; run <= RUNS; ++run) {
        const QString verdict = session.Flash(TimeoutScale::ms(60000));
        QVERIFY2(verdict == QStringLiteral("PASS"),
                 qPrintable(QStringLiteral("run %1 ended with \"%2\"").arg(run).arg(verdict)));
        if (run == WARM_UP)
            baseline = Quiet();
    }
    const ProcessSample end = Quiet();
    QCOMPARE(session.Prompts(), RUNS);
    QCOMPARE(end.descriptors, baseline.descriptors);
    QCOMPARE(end.threads, baseline.threads);
    QCOMPARE(end.children, baseline.children);
    QCOMPARE(ProcessProbe::Children(getpid(), "fastboot"), 0);

    // Nothing lost on the phone's side: every run wrote every image once, and the last one's
    // partitions hold exactly the images.
    int flashes = 0;
    for (const QString& line : phone.journal())
        flashes += line.startsWith(QStringLiteral("flash ")) ? 1 : 0;
    QCOMPARE(flashes, RUNS * IMAGE_COUNT);
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const QString partition = QString::fromLatin1(g_imageTable[row].pszPartition);
        QCOMPARE(phone.stored(partition),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
    }
}

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
