#pragma once

// One upgrade window kept open for many flashes, driven as the operator drives it: the Upgrade
// button, the OK button of the bootloader prompt, the verdict in the status field. Shared by
// the soak test and the soak benchmark.
#include "tests/support/Child.h"
#include "tests/support/ModalAnswer.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

class WindowSession {
  public:
    // Config.ini in the current folder names the image folder; the tool is the real client.
    WindowSession() {
        UpgradeDlgSeams seams; // real message boxes: the prompt is answered with its own button
        seams.toolDir = TestPaths::binDir() + QStringLiteral("/cmd");
        seams.loginIniPath = QStringLiteral("Login.ini");
        m_window = std::make_unique<CUpgradeDlg>(nullptr, std::move(seams));
        m_window->show();
        m_upgrade = Child<QPushButton>(*m_window, "IDC_UPGRADE");
        m_status = Child<QLabel>(*m_window, "IDC_STATUS");
    }
    ~WindowSession() {
        m_window->close();
        m_window->WaitForWorker(TimeoutScale::ending());
    }

    // One run: Upgrade, OK on the prompt, then the verdict as the status field shows it once
    // Upgrade is back; empty when no verdict came within limitMs. It returns once the run's
    // thread has ended and its record is committed (the bench's file closed again), so that what
    // the process holds afterwards is never a commit still under way on a busy disk.
    QString Flash(int limitMs) {
        // The prompt runs a loop of its own, which runs the answer's timer too.
        bool answered = false;
        ModalAnswer answer(
            [&](QWidget* modal) {
                answered = true;
                ++m_prompts;
                static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
            },
            [](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                return box && box->button(QMessageBox::Ok);
            });
        m_upgrade->click();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < limitMs &&
               !(answered && m_upgrade->isEnabled() && !m_status->text().isEmpty()))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        // Let the worker's thread end as it does after its last call into the window.
        m_window->WaitForWorker(TimeoutScale::ending());
        m_window->WaitForRecords(TimeoutScale::ending());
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
