#pragma once

#include <QString>

// One status line on a terminal, rewritten in place: each Show replaces the last, cut to the
// terminal's width so it never wraps; Erase leaves the cursor at the start of an empty line,
// so that the next line printed (on any stream of that terminal) stands unbroken. Not
// thread-safe: its owner serialises the calls with its own output.
class CTerminalStatus {
  public:
    // fd must be a terminal (isatty); see Wanted.
    explicit CTerminalStatus(int fd);

    // Whether fd is a terminal that can take the line (TERM not "dumb").
    static bool Wanted(int fd);

    void Show(const QString& line);
    void Erase();

    // line cut to at most columns terminal cells (a wide character takes two).
    static QString Fit(const QString& line, int columns);

  private:
    int Columns() const;
    void Write(const QByteArray& bytes) const;

    int m_fd;
    bool m_shown = false;
};
