#pragma once

// Owns the program's start-up: builds the upgrade window, runs it modally, ends the program
// when it closes. Everything else lives in the libraries.
class CUpgradeApp {
  public:
    CUpgradeApp(int& argc, char** argv);
    // Runs the whole program; its result is the process's exit status (always 0).
    int InitInstance();

  private:
    int& m_argc;
    char** m_argv;
};
