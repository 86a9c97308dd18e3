#pragma once

#include "engine/run/CWorkerLauncher.h"
#include "ui/common/IOperatorDialogs.h"

#include <QString>

#include <memory>

// What the upgrade window takes from outside, so that tests can answer its boxes, point it at
// their own Login.ini and tool folder, and refuse it a thread. Empty members mean the real ones.
struct UpgradeDlgSeams {
    std::shared_ptr<IOperatorDialogs> dialogs;    // empty: QMessageBox and Qt's folder browser
    QString loginIniPath;                         // empty: Login.ini beside the executable
    QString toolDir;                              // empty: cmd/ beside the executable
    CWorkerLauncher::ThreadFactory threadFactory; // empty: a plain std::thread
};
