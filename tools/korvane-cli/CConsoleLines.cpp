/*
 * Writes the output blocks of several runs to one FILE and draws one terminal line summing up
 * their progress. Progress calls name a phone by its index, update its entry in m_phones and
 * redraw; DrawStatus() builds the text anew from all entries through Summary(). ShowStatus() sizes
 * m_phones and so has to come first: without a status, or with an index out of range, a progress
 * call is ignored. m_mutex covers the output, the entries and the drawing.
 */
#include "tools/korvane-cli/CConsoleLines.h"

#include "engine/run/OperatorTexts.h"

#include <algorithm>

namespace {
// The times on the line tick at this pace; progress redraws it at once.
constexpr std::chrono::milliseconds TIME_REDRAW{250};
} // namespace

bool CConsoleLines::Write(const QByteArray& block) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    if (m_status)
        m_status->Erase();
    // The block must end in '\n': the redraw below starts by clearing the cursor's line, which
    // would wipe an unfinished last line.
    std::fwrite(block.constData(), 1, static_cast<std::size_t>(block.size()), m_out);
    std::fflush(m_out);
    DrawStatus();
    return true;
}

void CConsoleLines::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status && !m_stopped)
        m_status->Erase();
    m_stopped = true;
}

void CConsoleLines::ShowStatus(int phones, const std::vector<qint64>& imageBytes,
                               std::unique_ptr<CTerminalStatus> status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each phone starts from the same measured sizes. A negative count gives an empty list, for
    // which every index is out of range.
    m_phones.assign(std::size_t(std::max(phones, 0)), CRunProgress(imageBytes));
    m_status = std::move(status);
}

void CConsoleLines::RowStarted(int phone, int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || phone < 0 || std::size_t(phone) >= m_phones.size())
        return;
    m_phones[std::size_t(phone)].RowStarted(index);
    DrawStatus();
}

void CConsoleLines::RowConfirmed(int phone, int index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || phone < 0 || std::size_t(phone) >= m_phones.size())
        return;
    m_phones[std::size_t(phone)].RowConfirmed(index);
    DrawStatus();
}

void CConsoleLines::PhoneEnded(int phone, bool passed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || phone < 0 || std::size_t(phone) >= m_phones.size())
        return;
    m_phones[std::size_t(phone)].Finish(passed);
    DrawStatus();
}

void CConsoleLines::Checking(int phone, qint64 done, qint64 total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_status || phone < 0 || std::size_t(phone) >= m_phones.size())
        return;
    m_phones[std::size_t(phone)].Checking(done, total);
    // Draws at most every 125 ms, except for the last step. A skipped value is kept in m_phones
    // and shows at the next redraw.
    if (std::chrono::steady_clock::now() - m_lastDrawn >= TIME_REDRAW / 2 || done >= total)
        DrawStatus();
}

void CConsoleLines::Tick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Needs no check of m_stopped, as DrawStatus() makes it.
    if (m_status && std::chrono::steady_clock::now() - m_lastDrawn >= TIME_REDRAW)
        DrawStatus();
}

void CConsoleLines::DrawStatus() {
    if (!m_status || m_stopped)
        return;
    const bool anyRunning =
        std::any_of(m_phones.begin(), m_phones.end(), [](const CRunProgress& phone) {
            return phone.GetState() != CRunProgress::State::Passed &&
                   phone.GetState() != CRunProgress::State::Failed;
        });
    if (!anyRunning) {
        m_status->Erase(); // the verdicts follow
        return;
    }
    m_status->Show(Summary(m_phones));
    m_lastDrawn = std::chrono::steady_clock::now();
}

QString CConsoleLines::Summary(const std::vector<CRunProgress>& phones) {
    // Before the first write the phones share one hashing of the set: its share is the news.
    const bool writing = std::any_of(phones.begin(), phones.end(), [](const CRunProgress& phone) {
        return phone.GetState() == CRunProgress::State::Running;
    });
    // -1 means that no phone is checking, which keeps that case apart from a check still at 0%.
    double checked = -1;
    for (const CRunProgress& phone : phones)
        if (phone.GetState() == CRunProgress::State::Checking)
            checked = std::max(checked, phone.Fraction());
    // The phone furthest along counts: with two checking at 0.25 and 0.5 this gives 50. A single
    // phone already writing switches the line to the overall summary.
    if (!writing && checked >= 0)
        return QString::fromLatin1(OperatorTexts::CHECKING).arg(int(checked * 100));
    int done = 0;
    qint64 confirmed = 0;
    qint64 total = 0;
    std::chrono::nanoseconds elapsed{0};
    // For three phones of 1000 bytes each, one failed after 200 and the others running with 500
    // and 499 confirmed, the sum is 1000 + 500 + 499 = 1999 of 3000, shown as 66% with one phone
    // done.
    for (const CRunProgress& phone : phones) {
        if (phone.GetState() == CRunProgress::State::Passed ||
            phone.GetState() == CRunProgress::State::Failed)
            ++done;
        // A phone that failed counts its bytes as done: nothing more of it will come.
        confirmed += phone.GetState() == CRunProgress::State::Failed ? phone.BytesTotal()
                                                                     : phone.BytesConfirmed();
        total += phone.BytesTotal();
        // The longest time of any phone, not the sum, since the runs share one clock line.
        elapsed = std::max(elapsed, phone.Elapsed());
    }
    // Rounded down, so that 100% means every byte.
    const int percent = total > 0 ? int(confirmed * 100 / total) : 0;
    return QString::fromUtf8(OperatorTexts::PHONES_STATUS)
        .arg(done)
        .arg(int(phones.size()))
        .arg(percent)
        .arg(CRunProgress::FormatClock(elapsed));
}
