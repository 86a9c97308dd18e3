/*
 * Keeps one run's state and counters up to date from the notifications fed in, and works out
 * times, rate, estimate and texts from them when asked. The state only moves forward: Idle,
 * Checking while checksums are hashed, Running from the first row, then Passed or Failed, and a
 * verdict may also come before any row. Confirmed rows add their weights to one byte count, which
 * the percent, the rate and the estimate share. Times are stored as moments of one clock and used
 * only as differences.
 */
#include "engine/run/CRunProgress.h"

#include "engine/run/CImageSet.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/RunStartResult.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

using std::chrono::nanoseconds;

namespace {

constexpr double NS_PER_SECOND = 1e9;

double Seconds(nanoseconds time) {
    return double(time.count()) / NS_PER_SECOND;
}

// Value and unit of bytes in binary units, for one number and its unit.
std::pair<double, const char*> InUnits(double bytes) {
    static const char* const UNITS[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // The bound of 4 is the last index of UNITS, so larger values stay in TiB: 1536 bytes give 1.5
    // KiB, and 2048 TiB stays 2048 TiB.
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return {bytes, UNITS[unit]};
}

// A rate's number and unit, "52 MiB": whole units from ten on.
QString FormatRate(double bytesPerSecond) {
    const auto [value, unit] = InUnits(bytesPerSecond);
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', value >= 10.0 ? 0 : 1),
                                       QLatin1String(unit));
}

QString FormatSeconds(nanoseconds time) {
    return QStringLiteral("%1 s").arg(QString::number(Seconds(time), 'f', 1));
}

} // namespace

// Entries beyond IMAGE_COUNT are ignored and rows without one keep weight 1, so the total is never
// zero. With sizes {4096, 0} and thirteen rows, it is 4096 + 1 + 11 = 4108.
CRunProgress::CRunProgress(std::vector<qint64> imageBytes, Clock clock)
    : m_weights(IMAGE_COUNT, 1), m_confirmed(IMAGE_COUNT, false), m_clock(std::move(clock)) {
    for (int i = 0; i < IMAGE_COUNT && i < int(imageBytes.size()); ++i)
        m_weights[i] = std::max<qint64>(imageBytes[i], 1);
    for (qint64 weight : m_weights)
        m_bytesTotal += weight;
}

std::vector<qint64> CRunProgress::MeasureImages(const RunStartResult& plan) {
    std::vector<qint64> sizes(IMAGE_COUNT, 0);
    if (!plan.IsReady())
        return sizes;
    char path[PATH_BUFFER_SIZE] = {};
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        // A path that cannot be built leaves the size at 0, as a missing file does through
        // QFileInfo; the constructor later turns that 0 into weight 1.
        if (CImageSet::MakeImagePath(plan.folder.constData(), plan.files[i].constData(), path,
                                     sizeof path))
            sizes[i] = std::max<qint64>(QFileInfo(QFile::decodeName(path)).size(), 0);
    }
    return sizes;
}

nanoseconds CRunProgress::Now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Ignored once a row has started, so a late notification cannot take a running or finished run
// back to checking.
void CRunProgress::Checking(qint64 done, qint64 total) {
    if (m_state != State::Idle && m_state != State::Checking)
        return;
    m_state = State::Checking;
    // The total is bounded first because std::clamp needs an upper limit that is not below the
    // lower one; done 150 of 100 is then kept as 100.
    m_checkTotal = std::max<qint64>(total, 0);
    m_checkDone = std::clamp<qint64>(done, 0, m_checkTotal);
}

void CRunProgress::RowStarted(int index) {
    if (index < 0 || index >= RowCount() || m_state == State::Passed || m_state == State::Failed)
        return;
    const nanoseconds now = Now();
    // Only the first row sets the run's start. The last confirmation starts at the same moment, so
    // the rate has no time span to divide by until a row is confirmed.
    if (m_state == State::Idle || m_state == State::Checking) {
        m_state = State::Running;
        m_runStart = now;
        m_lastConfirmed = now;
    }
    m_row = index;
    m_rowStart = now;
    // The old line belongs to the previous row and would otherwise be shown beside the new row's
    // seconds.
    m_toolLine.clear();
}

// A repeated confirmation is dropped, so a row's weight counts once and the confirmed bytes cannot
// pass the total. The index need not be the current row's.
void CRunProgress::RowConfirmed(int index) {
    if (m_state != State::Running || index < 0 || index >= RowCount() || m_confirmed[index])
        return;
    m_confirmed[index] = true;
    ++m_rowsConfirmed;
    m_bytesConfirmed += m_weights[index];
    m_lastConfirmed = Now();
}

void CRunProgress::ToolText(const QByteArray& line) {
    // Before the first row too: the guard's first call waits for the phone and says so.
    if (m_state == State::Running || m_state == State::Idle || m_state == State::Checking)
        m_toolLine = line;
}

// The first verdict stands, and later calls change neither the state nor the end time.
void CRunProgress::Finish(bool passed) {
    if (m_state == State::Passed || m_state == State::Failed)
        return;
    const nanoseconds now = Now();
    // No row ever set the start, so it is set here and Elapsed() gives 0; left at zero, it would
    // make the run as long as the clock's whole reading.
    if (m_state == State::Idle || m_state == State::Checking)
        m_runStart = m_rowStart = m_lastConfirmed = now;
    m_end = now;
    m_state = passed ? State::Passed : State::Failed;
}

void CRunProgress::Stop() {
    if (m_state == State::Passed)
        return;
    // After a FAIL this call returns at once and keeps the earlier end time; only the stopped mark
    // is added.
    Finish(false);
    m_stopped = true;
}

// Stores the reason without changing the state, so Finish(false) must still follow. Once a row has
// started, the call is ignored.
void CRunProgress::Refused(const QByteArray& reason) {
    if (m_state == State::Passed || m_state == State::Failed || m_row >= 0)
        return;
    m_refusal = reason;
}

double CRunProgress::Fraction() const {
    if (m_state == State::Checking)
        return m_checkTotal > 0 ? double(m_checkDone) / double(m_checkTotal) : 0.0;
    return m_bytesTotal > 0 ? double(m_bytesConfirmed) / double(m_bytesTotal) : 0.0;
}

int CRunProgress::Percent() const {
    // Rounded down, so that 100% means every byte, never a run that is nearly done.
    return m_bytesTotal > 0 ? int(m_bytesConfirmed * 100 / m_bytesTotal) : 0;
}

nanoseconds CRunProgress::Elapsed() const {
    switch (m_state) {
    case State::Idle:
    case State::Checking:
        return nanoseconds(0);
    case State::Running:
        return std::max(Now() - m_runStart, nanoseconds(0));
    // Passed and Failed: the time is frozen at the verdict.
    default:
        return std::max(m_end - m_runStart, nanoseconds(0));
    }
}

nanoseconds CRunProgress::RowElapsed() const {
    if (m_state != State::Running)
        return nanoseconds(0);
    return std::max(Now() - m_rowStart, nanoseconds(0));
}

// The span ends at the last confirmation, not now, so the rate holds steady while a long row runs:
// 100 MiB confirmed 4 s after the start stays 25 MiB/s at second 9.
double CRunProgress::BytesPerSecond() const {
    const double seconds = Seconds(m_lastConfirmed - m_runStart);
    if (m_rowsConfirmed == 0 || seconds <= 0.0)
        return 0.0;
    return double(m_bytesConfirmed) / seconds;
}

std::optional<nanoseconds> CRunProgress::Remaining() const {
    const double rate = BytesPerSecond();
    if (m_state != State::Running || m_bytesConfirmed < ESTIMATE_AFTER_BYTES || rate <= 0.0)
        return std::nullopt;
    // With 300 MiB in total and 100 MiB confirmed at 25 MiB/s, 200 MiB are left, so 8 s. Three
    // seconds after that confirmation the answer is 5 s, and from the eighth second on it stays 0.
    const double seconds = double(m_bytesTotal - m_bytesConfirmed) / rate;
    // Counted from the last confirmation: while a long row runs no bytes are confirmed, yet
    // its time passes and must come off what is left.
    const nanoseconds left =
        nanoseconds(qint64(seconds * NS_PER_SECOND)) - (Now() - m_lastConfirmed);
    return std::max(left, nanoseconds(0));
}

QString CRunProgress::FormatBytes(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const auto [value, unit] = InUnits(double(bytes));
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', 1), QLatin1String(unit));
}

// Fractions of a second are dropped and negative times count as zero: 65.9 s gives "1:05", 3725 s
// gives "1:02:05".
QString CRunProgress::FormatClock(nanoseconds time) {
    const qint64 total = std::max<qint64>(time.count(), 0) / qint64(NS_PER_SECOND);
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString CRunProgress::Summary() const {
    if (m_state == State::Passed) {
        QString text = QString::fromLatin1(OperatorTexts::PROGRESS_PASSED)
                           .arg(m_rowsConfirmed)
                           .arg(FormatBytes(m_bytesConfirmed), FormatSeconds(Elapsed()));
        // This rate is over the whole run up to the verdict, so it can be lower than
        // BytesPerSecond(), which ends at the last confirmation.
        const double seconds = Seconds(Elapsed());
        if (seconds > 0.0)
            text += QString::fromLatin1(OperatorTexts::PROGRESS_RATE)
                        .arg(FormatRate(double(m_bytesConfirmed) / seconds));
        return text;
    }
    if (m_state == State::Failed) {
        // A stop outranks a refusal: when both happened, the text says the run was stopped.
        if (!m_refusal.isEmpty() && !m_stopped)
            return QString::fromLatin1(OperatorTexts::STATE_REFUSED) + QStringLiteral(": ") +
                   QString::fromLocal8Bit(m_refusal);
        // Must come before the table lookup below, since m_row is still -1 when no row started.
        if (m_row < 0)
            return QString::fromLatin1(m_stopped ? OperatorTexts::PROGRESS_STOPPED_EARLY
                                                 : OperatorTexts::PROGRESS_FAILED_EARLY);
        return QString::fromLatin1(m_stopped ? OperatorTexts::PROGRESS_STOPPED
                                             : OperatorTexts::PROGRESS_FAILED)
            .arg(QLatin1String(g_imageTable[m_row].pszPartition))
            .arg(m_rowsConfirmed)
            .arg(FormatBytes(m_bytesConfirmed), FormatSeconds(Elapsed()));
    }
    return QString();
}

QString CRunProgress::LiveText() const {
    if (m_state == State::Passed || m_state == State::Failed)
        return Summary();
    if (m_state == State::Idle || m_state == State::Checking)
        return QString::fromLocal8Bit(m_toolLine);
    // Whole seconds, cut and not rounded: 3.9 s shows as "3 s".
    const QString seconds =
        QStringLiteral("%1 s").arg(RowElapsed().count() / qint64(NS_PER_SECOND));
    if (m_toolLine.isEmpty())
        return seconds;
    return QString::fromLocal8Bit(m_toolLine) + QStringLiteral(" \u00B7 ") + seconds;
}

QString CRunProgress::CheckingText() const {
    // Rounded down, as the writes' percent is.
    const int percent = m_checkTotal > 0 ? int(m_checkDone * 100 / m_checkTotal) : 0;
    return QString::fromLatin1(OperatorTexts::CHECKING).arg(percent);
}

QString CRunProgress::TimesText() const {
    if (m_state == State::Checking)
        return CheckingText();
    QString text = QStringLiteral("%1% \u00B7 %2").arg(Percent()).arg(FormatClock(Elapsed()));
    if (const auto left = Remaining())
        text += QStringLiteral(" \u00B7 ") +
                QString::fromLatin1(OperatorTexts::PROGRESS_ESTIMATE).arg(FormatClock(*left));
    return text;
}

QString CRunProgress::StatusLine() const {
    if (m_state == State::Checking)
        return CheckingText();
    if (m_state == State::Idle)
        return QString::fromLocal8Bit(m_toolLine);
    // A verdict came before any row, so there is no partition to name and no valid index for the
    // table.
    if (m_row < 0)
        return QString();
    QString line =
        QStringLiteral("%1% %2/%3 %4 %5")
            .arg(Percent())
            .arg(m_row + 1)
            .arg(RowCount())
            .arg(QLatin1String(g_imageTable[m_row].pszPartition), FormatClock(Elapsed()));
    // Appended after the arg() calls, so a "%1" in the tool's own text is not taken for a
    // placeholder.
    if (!m_toolLine.isEmpty())
        line += QLatin1Char(' ') + QString::fromLocal8Bit(m_toolLine);
    return line;
}
