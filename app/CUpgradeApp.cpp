#include "CUpgradeApp.h"

#include <QApplication>

CUpgradeApp::CUpgradeApp(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

int CUpgradeApp::InitInstance()
{
    QApplication app(m_argc, m_argv);
    return 0;
}
