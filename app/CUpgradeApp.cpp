#include "app/CUpgradeApp.h"

#include "ui/common/AppIcon.h"
#include "ui/common/CCloseSignals.h"
#include "ui/upgrade/CUpgradeDlg.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
// How long the program's end waits for a run that the closed window left behind: its tool
// is being ended, so this is a bound for a worker that is slow to notice, not a run's time.
constexpr std::chrono::milliseconds WORKER_END_LIMIT{600};
// And then for the runs' records to be committed to the local file (milliseconds).
constexpr std::chrono::milliseconds RECORDS_LIMIT{300};
} // namespace

CUpgradeApp::CUpgradeApp(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

int CUpgradeApp::InitInstance() {
    // The application name stays Qt's default, the executable's base name: it captions the
    // message boxes. No display name is set, which Qt would append to every window title.
    QApplication app(m_argc, m_argv);
    QApplication::setWindowIcon(AppIcon::Icon());
    {
        CUpgradeDlg dlg;
        // A logout, a shutdown or Ctrl-C closes the window as its close box does.
        CCloseSignals closeSignals(dlg);
        dlg.exec();
        // Nothing of the run may still be working while the process tears itself down.
        const bool workerEnded = dlg.WaitForWorker(WORKER_END_LIMIT);
        const bool recordsClosed = dlg.CloseRecords(RECORDS_LIMIT);
        if (!workerEnded || !recordsClosed) {
            // A worker slow to notice its end would still be working while the window and the
            // application tear down under it; the records are safe in the local file (the
            // forward goes at the next start), so the process ends here.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
