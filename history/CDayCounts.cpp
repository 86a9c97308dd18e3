/*
 * Filters run records down to one host and one local day, tallies each accepted one twice, and
 * turns the bench's tally into the header line.
 */
#include "history/CDayCounts.h"

#include "engine/run/OperatorTexts.h"

#include <utility>

CDayCounts::CDayCounts(QDate day, QString host) : m_day(day), m_host(std::move(host)) {}

QDateTime CDayCounts::DayStart(const QDate& day) {
    // startOfDay knows a midnight that a clock change skips.
    return day.startOfDay(Qt::LocalTime);
}

QDateTime CDayCounts::DayEnd(const QDate& day) {
    // Steps the date, not 24 hours, so a day of 23 or 25 hours still ends at the next day's start.
    return day.addDays(1).startOfDay(Qt::LocalTime);
}

void CDayCounts::Add(const RunRecord& record) {
    // The date is compared in local time, whatever zone the record carries; a default, null m_day
    // matches no valid start.
    if (record.host != m_host || !record.started.isValid() ||
        record.started.toLocalTime().date() != m_day)
        return;
    m_whole.Add(record);
    if (!record.slot.isEmpty())
        m_bySlot[record.slot].Add(record);
    else
        m_unslotted[record.serial].Add(record);
}

QString CDayCounts::HeaderText() const {
    QString text =
        QString::fromLatin1(OperatorTexts::TODAY).arg(m_whole.Passed()).arg(m_whole.Failed());
    if (m_whole.Phones() > 0)
        text += QString::fromLatin1(OperatorTexts::TODAY_FIRST_PASS)
                    .arg(WholePercent(m_whole.FirstPassPhones(), m_whole.Phones()));
    return text;
}

QString CDayCounts::UnknownText() {
    return QString::fromLatin1(OperatorTexts::TODAY_UNKNOWN);
}

int CDayCounts::WholePercent(int part, int whole) {
    if (whole <= 0)
        return 0;
    int percent = int((200LL * part + whole) / (2LL * whole)); // rounded half up
    // 299 of 300 rounds to 100 (60100 / 600) and is held at 99; 1 of 300 rounds to 0 and becomes 1
    // below.
    if (percent == 100 && part < whole)
        percent = 99;
    if (percent == 0 && part > 0)
        percent = 1;
    return percent;
}
