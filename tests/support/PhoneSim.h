#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

// phonesim as a child process for one test: it listens on a free loopback port and stores what
// it is sent in a temporary folder of its own, removed with the fixture.
class PhoneSim {
  public:
    // Starts bin/phonesim --port 0 --store <own temp dir> plus extraArgs and waits (up to 10 s)
    // for its PORT line. isRunning() tells whether that worked; errorString() says why not.
    // phonesim is killed when the thread that made the fixture ends, so make it on the test's
    // own thread.
    explicit PhoneSim(const QStringList& extraArgs = {});
    ~PhoneSim(); // stop(), then SIGKILL if it did not end in time
    PhoneSim(const PhoneSim&) = delete;
    PhoneSim& operator=(const PhoneSim&) = delete;

    bool isRunning() const;
    QString errorString() const;
    quint16 port() const;
    QString serial() const;    // "tcp:127.0.0.1:<port>"
    void exportSerial() const; // qputenv("ANDROID_SERIAL", serial())
    QString storeDir() const;
    // journal.txt's writes, erases, reboots and the phone's other commands: its lines without
    // '#' notes, getvar and download lines.
    QStringList journal() const;
    // Every line of journal.txt but the '#' notes: also each getvar and download, in order.
    QStringList fullJournal() const;
    QByteArray stored(const QString& partition) const; // contents of <store>/<partition>.img
    bool hasStored(const QString& partition) const;
    qint64 processId() const; // of the running phonesim, 0 when none

    // Sends SIGTERM and waits up to 5 s; true when phonesim then exited normally with status 0.
    bool stop();

    // A serial with no phone behind it: a loopback port that was free a moment ago and on
    // which nothing listens, so the client waits for a device.
    static QString absentSerial();

  private:
    QTemporaryDir m_store;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// The start of every run against phonesim, in one line. In a test function:
//   PHONESIM_START(sim);                    or   PHONESIM_START(sim, "--hang-on", "sdi");
// starts phonesim as `sim` with those extra arguments, fails the test (QVERIFY2, with the
// reason) when it does not run, and exports its serial as ANDROID_SERIAL for the fastboot client.
#define PHONESIM_START(sim, ...)                                                                   \
    PhoneSim sim{QStringList{__VA_ARGS__}};                                                        \
    QVERIFY2(sim.isRunning(), qPrintable(sim.errorString()));                                      \
    sim.exportSerial()

// The same in a benchmark's function returning int: when phonesim does not run it says why on
// standard error and returns 1.
#define PHONESIM_START_OR_RETURN(sim, ...)                                                         \
    PhoneSim sim{QStringList{__VA_ARGS__}};                                                        \
    if (!sim.isRunning()) {                                                                        \
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorString()));                               \
        return 1;                                                                                  \
    }                                                                                              \
    sim.exportSerial()
