#pragma once

#include "IFastbootRunner.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <functional>

// A runner that plays back set answers and records what it was asked, for what the real tool
// cannot be made to do (a reboot that cannot start, an exact text).
class ScriptedRunner : public IFastbootRunner {
  public:
    QByteArray failPartition; // this write is refused
    QByteArray refusedText = "Writing FAILED (remote: 'denied')";
    bool rebootStarts = true;
    QByteArray rebootText = "Rebooting OKAY";
    std::function<void(const char* partition)> onFlash;

    QStringList calls; // "flash <partition> <path>" or "reboot"

    bool Flash(const char* partition, const char* imagePath, char* output) override {
        calls << QStringLiteral("flash %1 %2")
                     .arg(QString::fromLocal8Bit(partition), QString::fromLocal8Bit(imagePath));
        if (onFlash)
            onFlash(partition);
        const bool refused = failPartition == partition;
        const QByteArray text = refused ? refusedText : "OKAY " + QByteArray(partition);
        std::memcpy(output, text.constData(), size_t(text.size()));
        return !refused;
    }
    bool Reboot(char* output) override {
        calls << QStringLiteral("reboot");
        if (!rebootStarts)
            return false;
        std::memcpy(output, rebootText.constData(), size_t(rebootText.size()));
        return true;
    }
};
