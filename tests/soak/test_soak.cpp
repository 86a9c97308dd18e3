// A day at the bench in small: one window session flashing a phone back to back. Every run must
// end with the right verdict and leave nothing behind: no descriptor, thread or child more
// than after the first runs. (Memory belongs to bench/soak: a sanitizer's quarantine would
// make a memory figure meaningless here.)
#include "engine/run/ImageEntry.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/ProcessSample.h"
#include "tests/support/RealRun.h"
#include "tests/support/TimeoutScale.h"
#include "tests/support/WindowSession.h"
#include "tests/support/WorkFolder.h"

#include <QThreadPool>
#include <QtTest>

#include <unistd.h>

class TestSoak : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void windowSessionBackToBack();
};

void TestSoak::windowSessionBackToBack() {
    constexpr int RUNS = 50;
    constexpr int WARM_UP = 3; // Qt makes its caches and helper threads in the first runs
    WorkFolder work;
    QVERIFY2(work.isValid(), qPrintable(work.errorString()));
    const QString images = work.makeImages();
    QVERIFY(!images.isEmpty() && work.writeConfig(images));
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
            baseline = ProcessSample::Quiet();
    }
    const ProcessSample end = ProcessSample::Quiet();
    QCOMPARE(session.Prompts(), RUNS);
    QCOMPARE(end.descriptors, baseline.descriptors);
    QCOMPARE(end.threads, baseline.threads);
    QCOMPARE(end.children, baseline.children);
    QCOMPARE(ProcessProbe::Children(getpid(), "fastboot"), 0);

    // Nothing lost on the phone's side: every run wrote every image once, and the last one's
    // partitions hold exactly the images.
    QCOMPARE(int(Flashed(phone).size()), RUNS * IMAGE_COUNT);
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const QString partition = QString::fromLatin1(g_imageTable[row].pszPartition);
        QCOMPARE(phone.stored(partition),
                 ImageSetMaker::content(row, ImageSetMaker::defaultSize(row)));
    }
}

QTEST_MAIN(TestSoak)
#include "test_soak.moc"
