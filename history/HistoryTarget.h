#pragma once

#include <QString>

// Where run records go: the local SQLite file, or a shop's PostgreSQL database named in
// Config.ini ([HISTORY] DATABASE=postgresql://USER@HOST[:PORT]/NAME). The password is never
// part of it: libpq finds it in ~/.pgpass or PGPASSWORD.
class HistoryTarget {
  public:
    enum class Kind { SQLite, PostgreSQL };

    // The SQLite file at path.
    static HistoryTarget LocalFile(const QString& path);
    // korvane-history.sqlite in the current directory, beside Config.ini.
    static HistoryTarget DefaultLocalFile();

    // Reads a DATABASE value: empty means the default local file. False, with error set to a
    // message for the operator, for anything but postgresql://USER@HOST[:PORT]/NAME; a
    // password in the text is refused, never used.
    static bool Parse(const QString& value, HistoryTarget& target, QString& error);
    // Parse of Config.ini's [HISTORY] DATABASE in the current directory; false, with error set,
    // also when Config.ini is there but cannot be read.
    static bool FromConfig(HistoryTarget& target, QString& error);

    Kind StoreKind() const { return m_kind; }
    QString Path() const { return m_path; } // SQLite only
    QString User() const { return m_user; }
    QString Host() const { return m_host; }
    int Port() const { return m_port; } // -1: libpq's default
    QString Name() const { return m_name; }
    // For messages: the file's path, or the URL (it holds no secret).
    QString Describe() const;

    static constexpr const char* FILE_NAME = "korvane-history.sqlite";

  private:
    Kind m_kind = Kind::SQLite;
    QString m_path;
    QString m_user;
    QString m_host;
    int m_port = -1;
    QString m_name;
};
