#pragma once

#include "history/CRunCounts.h"
#include "history/RunRecord.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>

// One bench's day: the runs of one host that started on one local calendar day, counted by
// CRunCounts' rule for the whole bench and for each slot (a phone at no slot by its serial),
// so that a port that keeps failing shows beside the others.
class CDayCounts {
  public:
    // Counts nothing until records are added; day is a local calendar day.
    CDayCounts(QDate day = QDate(), QString host = QString());

    // The day's bounds, local midnight to the next one, for a store's period read.
    static QDateTime DayStart(const QDate& day);
    static QDateTime DayEnd(const QDate& day);

    // Counts record when it is host's and started on the day; any other is left out.
    void Add(const RunRecord& record);

    QDate Day() const { return m_day; }
    const CRunCounts& Whole() const { return m_whole; }
    // The runs of slot label; none: empty counts.
    CRunCounts Slot(const QString& label) const { return m_bySlot.value(label); }
    // The runs without a slot of the phone pinned by serial.
    CRunCounts Unslotted(const QString& serial) const { return m_unslotted.value(serial); }
    // A station phone's runs: its slot's where it sits in one (slot not empty), else its own
    // at no slot.
    CRunCounts OfPhone(const QString& slot, const QString& serial) const {
        return slot.isEmpty() ? Unslotted(serial) : Slot(slot);
    }

    // "Today: 57 passed, 3 failed, first pass 95%"; without a phone flashed, no first pass.
    QString HeaderText() const;
    // The header for a store that could not be read: "Today: ?".
    static QString UnknownText();
    // A share as a whole percentage that never reads 100 while one phone failed its first run,
    // nor 0 while one passed it.
    static int WholePercent(int part, int whole);

  private:
    QDate m_day;
    QString m_host;
    CRunCounts m_whole;
    QHash<QString, CRunCounts> m_bySlot;
    QHash<QString, CRunCounts> m_unslotted;
};
