#include "app/CStationApp.h"

#include "ui/common/AppIcon.h"
#include "ui/common/CCloseSignals.h"
#include "ui/station/CStationDlg.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {
// How long the program's end waits, in all, for the runs the closed window left behind (their
// tools are being ended, so this bounds workers slow to notice, not a run's time), and then for
// their records; the program is gone within a second of the close.
constexpr std::chrono::milliseconds RUNS_END_LIMIT{600};
constexpr std::chrono::milliseconds END_LIMIT{900};
} // namespace

CStationApp::CStationApp(int& argc, char** argv, bool autoStart, QList<QByteArray> phones)
    : m_argc(argc), m_argv(argv), m_autoStart(autoStart), m_phones(std::move(phones)) {}

int CStationApp::InitInstance() {
    QApplication app(m_argc, m_argv);
    QApplication::setWindowIcon(AppIcon::Icon());
    {
        CStationDlg dlg;
        // Network phones first, so that Auto-start given on the command line starts them too.
        for (const QByteArray& phone : m_phones)
            dlg.AddNetworkPhone(phone);
        if (m_autoStart)
            dlg.SetAutoStart(true);
        // A logout, a shutdown or Ctrl-C closes the window as its close box does.
        CCloseSignals closeSignals(dlg);
        dlg.exec();
        const auto deadline = std::chrono::steady_clock::now() + END_LIMIT;
        const bool runsEnded = dlg.WaitForRuns(RUNS_END_LIMIT);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const bool recordsClosed = dlg.CloseRecords(std::max(left, std::chrono::milliseconds(100)));
        if (!runsEnded || !recordsClosed) {
            // A run's thread slow to notice its end would still be working while the window,
            // the application and the libraries tear down under it; the records are safe in the
            // local file (the forward goes at the next start), so the process ends here.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
