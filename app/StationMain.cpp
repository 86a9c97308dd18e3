/*
 * Turns the command line into the station's start-up choices, then hands control to the
 * application object. Parsing, the refusal of stray arguments and the check of the phone names
 * come first, so a refused command line ends the process before a QApplication exists.
 */
#include "app/CStationApp.h"
#include "cmdline/CCommandLine.h"
#include "engine/station/CPhoneName.h"

#include <QString>

int main(int argc, char** argv) {
    // Answered before any window system is asked for, so --help works without a display.
    CCommandLine line(QStringLiteral("korvane-station"),
                      QStringLiteral("[--auto-start] [--phone SERIAL]..."),
                      QStringLiteral("Flashes every connected phone at once, each in a run of its "
                                     "own. Config.ini is read from and written to the current "
                                     "directory."));
    line.AddOption(QStringLiteral("auto-start"),
                   QStringLiteral("start every phone that appears at once, for this session"));
    line.AddOption(QStringLiteral("phone"),
                   QStringLiteral("add a network phone (tcp:HOST[:PORT] or udp:HOST[:PORT]); "
                                  "may be given again"),
                   QStringLiteral("SERIAL"));
    if (!line.Parse(argc, argv))
        return line.ExitCode();
    if (!line.Positionals().isEmpty())
        return line.Refuse(QStringLiteral("takes no arguments"));
    const QList<QByteArray> phones = line.Values(QStringLiteral("phone"));
    // The first name that fails ends the start, so the station gets the whole list or does not
    // open.
    for (const QByteArray& phone : phones) {
        const CheckAnswer name = CPhoneName::CheckNetworkPhone(phone);
        if (!name.IsPassed())
            return line.Refuse(QString::fromLatin1(name.reason));
    }
    // The object keeps a reference to argc, and QApplication needs argc and argv for its whole
    // life; main's own parameters outlast both.
    CStationApp app(argc, argv, line.IsSet(QStringLiteral("auto-start")), phones);
    return app.InitInstance();
}
