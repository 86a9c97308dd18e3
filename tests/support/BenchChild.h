#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <initializer_list>

// A benchmark's window in a child process of the benchmark's own program, so that its memory
// and its end are its own. The parent starts `PROGRAM --child MODE ARGS...` and reads what the
// child prints on standard output: markers of its stages ("SHOWN", "CLOSING") and one line
// "RESULT <figures>".
class BenchChild {
  public:
    // Started at once in workDir, on Qt's offscreen platform, with env's variables added to this
    // process's own; its standard error is the parent's.
    BenchChild(const QString& mode, const QStringList& args, const QString& workDir,
               const QProcessEnvironment& env = QProcessEnvironment());
    // Waits for the child's end, and kills it when it has not ended within 30 s.
    ~BenchChild();
    BenchChild(const BenchChild&) = delete;
    BenchChild& operator=(const BenchChild&) = delete;

    // Milliseconds from the child's start to when a line beginning with marker was read (its
    // other words in *rest), or -1 when the child ended or limitMs passed before.
    qint64 waitForLine(const QByteArray& marker, QByteArray* rest = nullptr, int limitMs = 120000);
    // The figures of its RESULT line, waited for up to limitMs; empty when none came or it held
    // another number of them than count.
    QList<double> result(int count, int limitMs = 120000);
    // True when the child has ended within limitMs.
    bool waitForEnd(int limitMs);
    // Milliseconds since the child was started.
    qint64 elapsed() const { return m_clock.elapsed(); }

    // In the child: true when this process runs as one, with its mode and arguments.
    static bool runsAsChild(const QStringList& arguments, QString* mode, QStringList* args);
    // In the child: a stage's marker, or the RESULT line, as one line at once.
    static void say(const char* marker);
    static void sayResult(std::initializer_list<double> figures);

  private:
    // Reads what has come, a line at a time, up to limitMs for the next; false once none may.
    bool readLine(int limitMs, QByteArray* line);

    QProcess m_process;
    QElapsedTimer m_clock;
    QList<QByteArray> m_lines; // read and not yet looked at
};
