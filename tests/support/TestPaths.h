#pragma once

#include <QString>

// Where the build put the executables (with cmd/fastboot beside them) and the test programs.
namespace TestPaths {
inline QString binDir() {
    return QStringLiteral(KORVANE_BIN_DIR);
}
inline QString testBinDir() {
    return QStringLiteral(KORVANE_TEST_BIN_DIR);
}
inline QString sourceDir() {
    return QStringLiteral(KORVANE_SOURCE_DIR);
}
inline QString executable(const QString& name) {
    return binDir() + QLatin1Char('/') + name;
}
} // namespace TestPaths
