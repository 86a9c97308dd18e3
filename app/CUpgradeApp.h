#pragma once

// Owns the program's start-up: builds the upgrade window, runs it modally, ends the program.
class CUpgradeApp {
public:
    CUpgradeApp(int& argc, char** argv);
    int InitInstance();

private:
    int& m_argc;
    char** m_argv;
};
