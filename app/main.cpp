#include "app/CUpgradeApp.h"
#include "cmdline/CCommandLine.h"

#include <QString>

int main(int argc, char** argv) {
    // Answered before any window system is asked for, so --help works without a display.
    CCommandLine line(QStringLiteral("korvane"), QString(),
                      QStringLiteral("Opens the upgrade window. Config.ini is read from and "
                                     "written to the current directory."));
    if (!line.Parse(argc, argv))
        return line.ExitCode();
    if (!line.Positionals().isEmpty())
        return line.Refuse(QStringLiteral("takes no arguments"));
    CUpgradeApp app(argc, argv);
    return app.InitInstance();
}
