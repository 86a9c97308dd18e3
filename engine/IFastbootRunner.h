#pragma once

#include <cstddef>

// Size of the buffer that receives the flashing tool's text; the text is at most one byte less.
constexpr std::size_t OUTPUT_BUFFER_SIZE = 4096;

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
};
