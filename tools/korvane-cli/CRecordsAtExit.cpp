#include "tools/korvane-cli/CRecordsAtExit.h"

#include <QString>

#include <cstdio>

CRecordsAtExit::CRecordsAtExit(const StopSignal& interrupt)
    : m_interrupt(interrupt), m_writer(std::make_shared<CRecordWriter>(CRunHistory::FromConfig())) {
}

bool CRecordsAtExit::Wait(bool forwarded, std::chrono::milliseconds limit,
                          bool interruptible) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    constexpr std::chrono::milliseconds STEP{20};
    for (;;) {
        if (forwarded ? m_writer->WaitForwarded(STEP) : m_writer->WaitIdle(STEP))
            return true;
        if ((interruptible && m_interrupt.IsRequested()) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void CRecordsAtExit::PrintNotices() {
    for (const QString& notice : m_writer->TakeNotices())
        std::fprintf(stderr, "korvane-cli: %s\n", notice.toLocal8Bit().constData());
}

bool CRecordsAtExit::Finish(bool any) {
    // The local commit takes milliseconds and is waited for even after an interrupt: it is what
    // keeps the record. Only a local file that cannot take it sends it to the shop's database
    // from there, which an interrupt may cut short.
    const bool committed =
        Wait(false, COMMIT_LIMIT, false) || Wait(false, FORWARD_LIMIT - COMMIT_LIMIT, true);
    const bool forwarded = committed && Wait(true, FORWARD_LIMIT, true);
    PrintNotices();
    if (!forwarded && any && !m_interrupt.IsRequested()) {
        const CRunHistory& history = m_writer->History();
        const QByteArray shop = history.Target().Describe().toLocal8Bit();
        if (committed)
            std::fprintf(stderr,
                         "korvane-cli: %s did not answer in time; the run records wait in %s "
                         "until it takes them\n",
                         shop.constData(), history.Local().Describe().toLocal8Bit().constData());
        else
            std::fprintf(stderr, "korvane-cli: record not kept: %s did not answer in time\n",
                         shop.constData());
    }
    std::fflush(stderr);
    // Whatever is done by now ends here; a thread that is not leaves the program to _Exit.
    return m_writer->Close(std::chrono::milliseconds(0));
}
