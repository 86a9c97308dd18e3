#pragma once

#include "engine/run/CWorkerLauncher.h"
#include "ui/common/IOperatorDialogs.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

// What the station window takes from outside, so that tests can answer its boxes, point it at
// their own Login.ini and tool folder, and slow or stop its discovery. Empty members mean the
// real ones.
struct StationDlgSeams {
    std::shared_ptr<IOperatorDialogs> dialogs;    // empty: QMessageBox and Qt's folder browser
    QString loginIniPath;                         // empty: Login.ini beside the executable
    QString toolDir;                              // empty: cmd/ beside the executable
    CWorkerLauncher::ThreadFactory threadFactory; // empty: a plain std::thread per run
    // Opens a written report in the desktop's browser; false when none could be opened.
    std::function<bool(const QUrl&)> openUrl; // empty: QDesktopServices::openUrl
    // Time between two listings of the USB phones; zero: no discovery at all.
    std::chrono::milliseconds discoveryInterval = std::chrono::seconds(1);
};
