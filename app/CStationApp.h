#pragma once

#include <QByteArray>
#include <QList>

// Owns the station's start-up: builds the station window with the command line's choices,
// runs it, and ends the program when it closes, within a second even with runs going.
class CStationApp {
  public:
    // autoStart: --auto-start; phones: every --phone, network phones added at start.
    CStationApp(int& argc, char** argv, bool autoStart, QList<QByteArray> phones);
    // Runs the whole program; its result is the process's exit status (always 0).
    int InitInstance();

  private:
    int& m_argc;
    char** m_argv;
    bool m_autoStart;
    QList<QByteArray> m_phones;
};
