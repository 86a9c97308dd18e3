#pragma once

// One upgrade window kept open for many flashes, driven as the operator drives it: the Upgrade
// button, the OK button of the bootloader prompt, the verdict in the status field. Shared by
// the soak test and the soak benchmark.
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <unistd.h>

// What this process holds, read from /proc: what must stay the same from run to run.
struct ProcessSample {
    long rssKiB = 0;
    int descriptors = 0;
    int threads = 0;
    int children = 0; // zombies included: a child never waited for counts
    int pooled = 0;   // threads of Qt's global pool (each holds an event descriptor)

    bool operator==(const ProcessSample& o) const {
        return descriptors == o.descriptors && threads == o.threads && children == o.children &&
               pooled == o.pooled;
    }

    static ProcessSample Take() {
        ProcessSample s;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    s.rssKiB = line.mid(6).trimmed().split(' ').first().toLong();
                else if (line.startsWith("Threads:"))
                    s.threads = line.mid(8).trimmed().toInt();
            }
        }
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("Thread (pooled)"))
                ++s.pooled;
        }
        s.descriptors = ProcessProbe::OpenDescriptors();
        s.children = ProcessProbe::Children(getpid());
        return s;
    }
};

class WindowSession {
  public:
    // Config.ini in the current folder names the image folder; the tool is the real client.
    WindowSession() {
        UpgradeDlgSeams seams; // real message boxes: the prompt is answered with its own button
        seams.toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
        seams.loginIniPath = QStringLiteral("Login.ini");
        m_window = std::make_unique<CUpgradeDlg>(nullptr, std::move(seams));
        m_window->show();
        m_upgrade = m_window->findChild<QPushButton*>(QStringLiteral("IDC_UPGRADE"));
        m_status = m_window->findChild<QLabel*>(QStringLiteral("IDC_STATUS"));
        if (!m_upgrade || !m_status)
            qFatal("the window lacks its Upgrade button or status field");
    }
    ~WindowSession() {
        m_window->close();
        m_window->WaitForWorker(std::chrono::seconds(5));
    }

    // One run: Upgrade, OK on the prompt, then the verdict as the status field shows it once
    // Upgrade is back; empty when no verdict came within limitMs.
    QString Flash(int limitMs) {
        // The prompt runs a loop of its own: its OK button is pressed from a timer, which
        // that loop runs too.
        bool answered = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || answered)
                return;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                answered = true;
                ++m_prompts;
                ok->click();
            }
        });
        answer.start(5);
        m_upgrade->click();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs &&
               !(answered && m_upgrade->isEnabled() && !m_status->text().isEmpty()))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        answer.stop();
        // Let the worker's thread end as it does after its last call into the window.
        m_window->WaitForWorker(std::chrono::seconds(5));
        return answered && m_upgrade->isEnabled() ? m_status->text() : QString();
    }

    int Prompts() const { return m_prompts; }
    CUpgradeDlg& Window() { return *m_window; }

  private:
    std::unique_ptr<CUpgradeDlg> m_window;
    QPushButton* m_upgrade = nullptr;
    QLabel* m_status = nullptr;
    int m_prompts = 0;
};
