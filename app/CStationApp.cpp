#include "app/CStationApp.h"

#include "ui/common/AppIcon.h"
#include "ui/station/CStationDlg.h"

#include <QApplication>

#include <chrono>

namespace {
// How long the program's end waits, in all, for the runs the closed window left behind: their
// tools are being ended, so this bounds workers slow to notice, not a run's time.
constexpr std::chrono::milliseconds RUNS_END_LIMIT{800};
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
        dlg.exec();
        dlg.WaitForRuns(RUNS_END_LIMIT);
    }
    return 0;
}
