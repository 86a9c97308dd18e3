#pragma once

#include <cstddef>
#include <functional>

// Size of the buffer that receives the flashing tool's text; the text is at most one byte less.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 4096;

// Receives the tool's text as it arrives, piece by piece, on the thread that runs the tool.
// It must return promptly: the runner reads on only once it has returned.
using ToolTextObserver = std::function<void(const char* data, std::size_t size)>;

// Runs the flashing tool once per call. The worker receives it through this interface so
// that tests can hand it another runner.
class IFastbootRunner {
  public:
    virtual ~IFastbootRunner() = default;

    // Writes the image at imagePath into partition. output (OUTPUT_BUFFER_SIZE bytes, zeroed
    // by the caller) receives the tool's text. True only for a confirmed write.
    virtual bool Flash(const char* partition, const char* imagePath, char* output) = 0;
    // Asks the phone to restart. True when the tool was started and its output ended,
    // whatever it printed; its text is left in output.
    virtual bool Reboot(char* output) = 0;
    // Hands the text of every later call, as it arrives, to observer (empty: to nobody). What
    // the calls collect and answer stays the same. A runner without live text may ignore it.
    virtual void SetTextObserver(ToolTextObserver observer) { (void)observer; }
};
