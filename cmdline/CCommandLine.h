#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdio>

// The command-line conventions every Korvane program shares, over Qt's parser: --help prints the
// usage and options on standard output and --version "NAME VERSION", both exit 0; an unknown
// option, a missing value or a refusal of the program's own prints the usage on standard error,
// exit 2. Only long options (--name, --name VALUE, --name=VALUE); "--" ends the options.
// Positional arguments and option values come back as the raw argv bytes, since decoding them
// into QString would lose bytes that are not UTF-8 (a value that begins with '-' and stands in
// its own argument is the one exception: it comes back decoded). Needs no QCoreApplication.
class CCommandLine {
  public:
    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_USAGE = 2;

    // program: the name in the usage and version lines; synopsis: what follows it in the usage
    // line; summary: the lines under it in --help.
    CCommandLine(QString program, QString synopsis, QString summary);

    // A flag, or, with a valueName, an option that takes a value.
    void AddOption(const QString& name, const QString& description,
                   const QString& valueName = QString());

    // Parses argv. True: the program goes on. False: --help or --version was answered or the
    // line was refused with the usage, and the program exits with ExitCode().
    bool Parse(int argc, const char* const* argv);
    int ExitCode() const { return m_exitCode; }

    bool IsSet(const QString& name) const;
    // The last value given for the option, or an empty array.
    QByteArray Value(const QString& name) const;
    QList<QByteArray> Values(const QString& name) const;
    QList<QByteArray> Positionals() const { return m_positionals; }

    // "program: message" (when not empty) and the usage on standard error; returns EXIT_USAGE.
    int Refuse(const QString& message = QString()) const;

    QString UsageLine() const;
    QString HelpText() const;
    QString VersionText() const;

  private:
    struct Option {
        QString name;
        QString description;
        QString valueName;
    };

    QByteArray RawOf(const QString& parsed) const;
    static void Print(std::FILE* stream, const QString& text);

    QString m_program;
    QString m_synopsis;
    QString m_summary;
    QList<Option> m_options;
    QList<QByteArray> m_raw;
    QList<QByteArray> m_positionals;
    QStringList m_set;
    QList<QPair<QString, QByteArray>> m_values;
    int m_exitCode = EXIT_OK;
};
