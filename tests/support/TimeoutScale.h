#pragma once

#include <QtGlobal>

// Sanitized builds run several times slower: CTest hands their tests KORVANE_TIMEOUT_SCALE
// (1 in the ordinary build), and a test's own time limits grow by it.
namespace TimeoutScale {
inline int factor() {
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("KORVANE_TIMEOUT_SCALE", &ok);
    return ok && scale > 1 ? scale : 1;
}
inline int ms(int limit) {
    return limit * factor();
}
} // namespace TimeoutScale
