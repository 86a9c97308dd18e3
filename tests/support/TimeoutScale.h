#pragma once

#include <QtGlobal>

#include <chrono>

// Sanitized builds run several times slower: CTest hands their tests KORVANE_TIMEOUT_SCALE
// (1 in the ordinary build), and a test's own time limits grow by it. Every wait and every bound
// on a duration in the tests comes from here.
namespace TimeoutScale {
inline int factor() {
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("KORVANE_TIMEOUT_SCALE", &ok);
    return ok && scale > 1 ? scale : 1;
}
inline int ms(int limit) {
    return limit * factor();
}
// The same, for the programs' own waits that take a duration.
inline std::chrono::milliseconds duration(int limit) {
    return std::chrono::milliseconds(ms(limit));
}

// What a test allows for an ending once it was asked for (a stop, a signal, a closed window), or
// for a refusal that must come before any costly work. Long enough for a machine under heavy
// load, and far below what a tool, a thread or a write left running would take: the tests make
// those last a minute or more. How quickly the programs end is a benchmark's figure (bench/).
constexpr int ENDING_MS = 5000;
inline int endingMs() {
    return ms(ENDING_MS);
}
inline std::chrono::milliseconds ending() {
    return duration(ENDING_MS);
}
} // namespace TimeoutScale
