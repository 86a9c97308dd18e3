#pragma once

#include "engine/run/StopSignal.h"
#include "engine/tool/IFastbootRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <utility>

// Runs the fastboot client once per call, without a shell, and judges its answer. The tool is
// toolDir/fastboot; standard output and error come back as one stream, standard input, the
// environment and the current directory are the program's own. A write blocks without a
// time-out until the tool ends or the stop signal is raised; a reboot is ended after its bound
// (a phone that went away would keep it waiting for good, then restart the next phone). A runner
// pinned to a phone puts
// "-s SERIAL" before every command, so its writes and its reboot reach that phone only.
// Copyable: it holds only the tool folder, the serial, the shared stop signal and the text
// observer.
class CFastbootRunner : public IFastbootRunner {
  public:
    // An empty toolDir means GetAppDir() + "/cmd". A raised stop makes a call start nothing,
    // or end the running tool, and answer false. A non-empty serial pins every call to that
    // phone; a serial that cannot reach the tool unchanged (CanHandOver) makes every call
    // start nothing and answer false, never reach whichever phone the tool finds.
    explicit CFastbootRunner(QString toolDir = QString(),
                             std::shared_ptr<const StopSignal> stop = nullptr,
                             QByteArray serial = QByteArray());
    ~CFastbootRunner() override;

    // Directory of the running executable, without a trailing separator. Needs no
    // QCoreApplication.
    static QString GetAppDir();

    // True when text (NUL-terminated) reaches the tool as these very bytes: it must be valid
    // in the local 8-bit encoding. Flash refuses, without starting the tool, an image path that
    // is not.
    static bool CanHandOver(const char* text);

    // The tool this runner starts.
    QString ToolPath() const { return m_toolPath; }

    // How long a reboot may take before it is ended (REBOOT_LIMIT unless set).
    static constexpr std::chrono::milliseconds REBOOT_LIMIT{10000};
    void SetRebootLimit(std::chrono::milliseconds limit) { m_rebootLimit = limit; }
    // The phone every call is pinned to; empty when the tool chooses.
    QByteArray Serial() const { return m_serial; }

    // ok only when the tool ran to its end, exited with status 0 and printed "OKAY" (any
    // letter case). output (OUTPUT_BUFFER_SIZE bytes) receives the last 4095 bytes of its text;
    // when the tool cannot be started, output is left as given. An imagePath /dev/fd/N names a
    // descriptor of this process: the tool inherits that one, and only for this call.
    ToolAnswer Flash(const char* partition, const char* imagePath, char* output) override;
    // ok when the tool was started and ran to its end within the reboot limit, whatever it
    // printed or its exit status; its text (so far, when it timed out) is left in output.
    ToolAnswer Reboot(char* output) override;
    // getvar NAME with no time-out; ok when the tool ran to its end and exited with status 0
    // (its text tells whether the phone answered). text keeps up to TEXT_LIMIT bytes.
    ToolAnswer GetVar(const char* name, QByteArray* text) override;
    // Pinned, or ANDROID_SERIAL names a phone.
    bool ReachesNamedPhone() const override;
    // devices -l, within the reboot limit.
    ToolAnswer ListPhones(QByteArray* text) override;
    static constexpr qsizetype TEXT_LIMIT = 1 << 20;
    // The observer sees each piece as it is read, before it is collected.
    void SetTextObserver(ToolTextObserver observer) override { m_observer = std::move(observer); }

  private:
    struct Outcome {
        ToolAnswer answer; // end, tool and reason; ok is left to the job to judge
        bool exitedZero = false;
        bool sawOkay = false;
    };

    // limit: how long the tool may run before it is ended; zero or less for no limit.
    // whole (may be null) receives the text from its start, up to TEXT_LIMIT bytes. A call
    // that is not pinned (devices) passes pin false. inherited: a descriptor the tool gets
    // (CToolChild), or -1.
    Outcome Run(const QStringList& arguments, char* output,
                std::chrono::milliseconds limit = std::chrono::milliseconds(0),
                QByteArray* whole = nullptr, bool pin = true, int inherited = -1) const;
    ToolAnswer NotStarted(const QByteArray& reason) const;
    bool StopRequested() const { return m_stop && m_stop->IsRequested(); }

    QString m_toolPath;
    QByteArray m_serial;
    std::shared_ptr<const StopSignal> m_stop;
    ToolTextObserver m_observer;
    std::chrono::milliseconds m_rebootLimit = REBOOT_LIMIT;
};
