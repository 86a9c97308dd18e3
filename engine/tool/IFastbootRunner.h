#pragma once

#include <QByteArray>

#include <cstddef>
#include <functional>

// Size of the buffer that receives the flashing tool's text; the text is at most one byte less.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 4096;

// Receives the tool's text as it arrives, piece by piece, on the thread that runs the tool.
// It must return promptly: the runner reads on only once it has returned.
using ToolTextObserver = std::function<void(const char* data, std::size_t size)>;

// How one call of the tool went: its verdict, and what the operator must be told when the tool
// did not run to its own end.
struct ToolAnswer {
    enum class End {
        Finished,   // ran to its own end; its text is in the caller's output
        NotStarted, // could not be started: tool and reason say why
        TimedOut,   // ended after the call's bound (the rescue reboot only)
        Stopped,    // ended, or never started, because the stop signal was raised
    };

    bool ok = false; // Flash: a confirmed write. Reboot: the tool ran to its own end.
    End end = End::NotStarted;
    QByteArray tool;   // NotStarted: the program that was to run
    QByteArray reason; // NotStarted: the system's reason ("No such file or directory")

    explicit operator bool() const { return ok; }
};

// Runs the flashing tool once per call. The worker receives it through this interface so
// that tests can hand it another runner.
class IFastbootRunner {
  public:
    virtual ~IFastbootRunner() = default;

    // Writes the image at imagePath into partition. output (OUTPUT_BUFFER_SIZE bytes, zeroed
    // by the caller) receives the tool's text. ok only for a confirmed write. No time-out: a
    // slow write is never ended. imagePath may be /dev/fd/N, a descriptor of this process open
    // on the image: the file the run checked, whatever its name names by now.
    virtual ToolAnswer Flash(const char* partition, const char* imagePath, char* output) = 0;
    // Asks the phone to restart, for a bounded time. ok when the tool was started and its
    // output ended, whatever it printed; its text is left in output.
    virtual ToolAnswer Reboot(char* output) = 0;
    // Asks the phone for one variable (`getvar NAME`; `all` lists them all). text receives the
    // tool's whole text (its answer stands there; the client exits 0 even when the phone
    // answers FAIL). ok when the tool ran to its end. No time-out: the first call of a run
    // waits for the phone as a write does. Every runner says how it asks: one that answered
    // "nothing told" by default would skip the phone's checks without a word.
    virtual ToolAnswer GetVar(const char* name, QByteArray* text) = 0;
    // Whether every call reaches one named phone (-s SERIAL, or ANDROID_SERIAL set); a run that
    // may reach whichever phone the tool finds first must make sure only one is there.
    virtual bool ReachesNamedPhone() const { return true; }
    // The client's listing of the phones it sees (`devices -l`), for a bounded time, into text.
    virtual ToolAnswer ListPhones(QByteArray* text) {
        if (text)
            text->clear();
        ToolAnswer answer;
        answer.end = ToolAnswer::End::Finished;
        answer.ok = true;
        return answer;
    }
    // Hands the text of every later call, as it arrives, to observer (empty: to nobody). What
    // the calls collect and answer stays the same. A runner without live text may ignore it.
    virtual void SetTextObserver(ToolTextObserver observer) { (void)observer; }
};
