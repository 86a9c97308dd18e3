#pragma once

#include "IFastbootRunner.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <functional>
#include <utility>

// A runner that plays back set answers and records what it was asked, for what the real tool
// cannot be made to do (a reboot that cannot start, an exact text).
class ScriptedRunner : public IFastbootRunner {
  public:
    QByteArray failPartition; // this write is refused
    QByteArray refusedText = "Writing FAILED (remote: 'denied')";
    bool rebootStarts = true;
    QByteArray rebootText = "Rebooting OKAY";
    std::function<void(const char* partition)> onFlash;

    QStringList calls;         // "flash <partition> <path>" or "reboot"
    ToolTextObserver observer; // sees each answer in one piece, as a tool would print it

    void SetTextObserver(ToolTextObserver o) override { observer = std::move(o); }

    bool Flash(const char* partition, const char* imagePath, char* output) override {
        calls << QStringLiteral("flash %1 %2")
                     .arg(QString::fromLocal8Bit(partition), QString::fromLocal8Bit(imagePath));
        if (onFlash)
            onFlash(partition);
        const bool refused = failPartition == partition;
        const QByteArray text = refused ? refusedText : "OKAY " + QByteArray(partition);
        if (observer)
            observer(text.constData(), std::size_t(text.size()));
        std::memcpy(output, text.constData(), size_t(text.size()));
        return !refused;
    }
    bool Reboot(char* output) override {
        calls << QStringLiteral("reboot");
        if (!rebootStarts)
            return false;
        if (observer && !rebootText.isEmpty())
            observer(rebootText.constData(), std::size_t(rebootText.size()));
        std::memcpy(output, rebootText.constData(), size_t(rebootText.size()));
        return true;
    }
};
