#pragma once

#include <QByteArray>

// korvane-cli --history [--csv] [--serial SERIAL]: the run records of the history that
// Config.ini in the current directory names, newest first, on standard output.
class CHistoryCommand {
  public:
    // csv: RFC 4180 CSV in place of one line per record; serial: only that phone's (empty: all).
    CHistoryCommand(bool csv, QByteArray serial);
    // 0 on success, 1 when the history cannot be read (one line on standard error).
    int Run() const;

  private:
    bool m_csv;
    QByteArray m_serial;
};
