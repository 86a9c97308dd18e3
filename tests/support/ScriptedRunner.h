#pragma once

#include "engine/tool/IFastbootRunner.h"

#include <QByteArray>
#include <QStringList>

#include <cstring>
#include <functional>
#include <utility>

// A runner that plays back set answers and records what it was asked, for what the real tool
// cannot be made to do (a reboot that cannot start, an exact text).
class ScriptedRunner : public IFastbootRunner {
  public:
    static constexpr const char* TOOL = "/tools/fastboot";
    static constexpr const char* NOT_STARTED_REASON = "No such file or directory";

    QByteArray failPartition; // this write is refused
    QByteArray refusedText = "Writing FAILED (remote: 'denied')";
    // How the reboot ends; a reboot that times out has printed rebootText so far.
    ToolAnswer::End rebootEnd = ToolAnswer::End::Finished;
    QByteArray rebootText = "Rebooting OKAY";
    std::function<void(const char* partition)> onFlash;

    QStringList calls;         // "flash <partition> <path>" or "reboot"
    ToolTextObserver observer; // sees each answer in one piece, as a tool would print it

    void SetTextObserver(ToolTextObserver o) override { observer = std::move(o); }

    ToolAnswer Flash(const char* partition, const char* imagePath, char* output) override {
        calls << QStringLiteral("flash %1 %2")
                     .arg(QString::fromLocal8Bit(partition), QString::fromLocal8Bit(imagePath));
        if (onFlash)
            onFlash(partition);
        const bool refused = failPartition == partition;
        const QByteArray text = refused ? refusedText : "OKAY " + QByteArray(partition);
        if (observer)
            observer(text.constData(), std::size_t(text.size()));
        std::memcpy(output, text.constData(), size_t(text.size()));
        ToolAnswer answer;
        answer.end = ToolAnswer::End::Finished;
        answer.ok = !refused;
        return answer;
    }
    // A phone that tells nothing of itself: finished, with no text (not one of the calls).
    ToolAnswer GetVar(const char*, QByteArray* text) override {
        if (text)
            text->clear();
        ToolAnswer answer;
        answer.end = ToolAnswer::End::Finished;
        answer.ok = true;
        return answer;
    }
    ToolAnswer Reboot(char* output) override {
        calls << QStringLiteral("reboot");
        ToolAnswer answer;
        answer.end = rebootEnd;
        if (rebootEnd == ToolAnswer::End::NotStarted) {
            answer.tool = TOOL;
            answer.reason = NOT_STARTED_REASON;
            return answer;
        }
        if (observer && !rebootText.isEmpty())
            observer(rebootText.constData(), std::size_t(rebootText.size()));
        std::memcpy(output, rebootText.constData(), size_t(rebootText.size()));
        answer.ok = rebootEnd == ToolAnswer::End::Finished;
        return answer;
    }
};
