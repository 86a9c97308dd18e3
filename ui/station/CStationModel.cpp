/*
 * Holds one row per phone for the station's table and works out from its flags the texts shown for
 * it. Rows change in two ways: a USB listing goes through ApplyListing, which decides who has
 * arrived, left or been swapped, and a run reports itself by key from RunStarted through progress
 * and Verdict to RunEnded. The run's calls leave flags in the row, RunEnded turns them into an
 * ending, and StateText reads both. Slot rows lead the table and others follow, so a row number
 * can shift, and changes find their row by key.
 */
#include "ui/station/CStationModel.h"

#include "engine/run/OperatorTexts.h"
#include "engine/tool/CLiveLine.h"
#include "history/CDayCounts.h"

#include <QFont>
#include <QSet>
#include <QString>

namespace {

// Names, refusals and reasons are kept as bytes and decoded here, both for display and for looking
// up a phone's day counts.
QString Local(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Separates what is done from the Gone mark beside it.
const QString kBeside = QStringLiteral(" \u00B7 ");

} // namespace

CStationModel::CStationModel(QObject* parent) : QAbstractTableModel(parent) {}

// A table's cells have no children, so a valid parent must answer zero, as Qt's model rules ask.
int CStationModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_phones.size());
}

int CStationModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant CStationModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case PhoneColumn:
        return QStringLiteral("Phone");
    case StateColumn:
        return QStringLiteral("State");
    case ProgressColumn:
        return QStringLiteral("Progress");
    case TimeColumn:
        return QStringLiteral("Time");
    case VerdictColumn:
        return QStringLiteral("Verdict");
    default:
        return QVariant();
    }
}

QVariant CStationModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const StationPhone& phone = At(index.row());
    const bool started = phone.progress.GetState() != CRunProgress::State::Idle;
    // The custom role has to be answered before the filter on DisplayRole further down, which
    // would return nothing for it.
    if (role == FractionRole && index.column() == ProgressColumn)
        return phone.progress.Fraction();
    if (role == Qt::FontRole && index.column() == VerdictColumn) {
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    // The refusal is tested before the missing permission, so a phone with both shows why its run
    // was refused. During a new run the old ending no longer counts.
    if (role == Qt::ToolTipRole && phone.ending == StationPhone::Ending::Refused && !phone.running)
        return Local(phone.refusal);
    if (role == Qt::ToolTipRole && phone.noPermission)
        return Local(phone.reason) + QLatin1Char('\n') +
               QString::fromLatin1(OperatorTexts::NO_PERMISSION_HINT);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case PhoneColumn:
        return Local(phone.name);
    case StateColumn:
        return StateText(phone);
    case ProgressColumn:
        // The cast cuts the fraction off instead of rounding: 0.999 reads 99%, and 100% needs a
        // full 1.0. A phone that has not begun a run shows an empty cell, not 0%.
        return started ? QStringLiteral("%1%").arg(int(phone.progress.Fraction() * 100))
                       : QString();
    case TimeColumn:
        return started ? CRunProgress::FormatClock(phone.progress.Elapsed()) : QString();
    case VerdictColumn:
        // RunStarted leaves passed as the last run set it, so it may be read only behind
        // verdictShown; without this test a second run would show the first one's verdict. A
        // refused run reads as a failure in this column, and its reason is in the state.
        if (!phone.verdictShown)
            return QString();
        return QString::fromLatin1(phone.passed ? OperatorTexts::PASS : OperatorTexts::FAIL);
    default:
        return QVariant();
    }
}

QString CStationModel::RefusedText(const StationPhone& phone) {
    return QString::fromLatin1(OperatorTexts::STATE_REFUSED) + QStringLiteral(": ") +
           Local(phone.refusal);
}

// The first case that fits wins: no permission, then a run whose verdict is out, then a run at
// work, then the ending of the last run, then an empty slot, and last Gone or ready. Gone is added
// beside a result instead of replacing it, so a phone that passed and was then unplugged shows the
// pass text, the dot and the Gone mark.
QString CStationModel::StateText(const StationPhone& phone) {
    if (phone.noPermission)
        return QString::fromLatin1(phone.present ? OperatorTexts::STATE_NO_PERMISSION
                                                 : OperatorTexts::STATE_GONE);
    QString state;
    if (phone.running && phone.verdictShown) {
        // Said; the run's thread is ending.
        state = phone.passed               ? QString::fromLatin1(OperatorTexts::PASS)
                : !phone.refusal.isEmpty() ? RefusedText(phone)
                                           : QString::fromLatin1(OperatorTexts::FAIL);
        if (phone.goneDuringRun)
            state += kBeside + QString::fromLatin1(OperatorTexts::STATE_GONE);
        return state;
    }
    if (phone.running) {
        // Waiting outranks the row, and the row outranks the image check. A negative row means
        // none is being written; the check's status line is then used if one is under way, else
        // the ready text.
        const int row = phone.progress.CurrentRow();
        // The tool prints "< waiting for ... >" and retries for as long as the phone is silent:
        // the row it is at has not begun.
        state = phone.waiting ? QString::fromLatin1(OperatorTexts::STATE_WAITING)
                : row >= 0    ? Local(OperatorTexts::Writing(row))
                : phone.progress.GetState() == CRunProgress::State::Checking
                    ? phone.progress.StatusLine()
                    : QString::fromLatin1(OperatorTexts::STATE_READY);
        if (phone.goneDuringRun)
            state += kBeside + QString::fromLatin1(OperatorTexts::STATE_GONE);
        return state;
    }
    switch (phone.ending) {
    case StationPhone::Ending::Passed:
        state = QString::fromLatin1(OperatorTexts::PASS);
        break;
    case StationPhone::Ending::Failed:
        state = QString::fromLatin1(OperatorTexts::FAIL);
        break;
    case StationPhone::Ending::Refused:
        state = RefusedText(phone);
        break;
    case StationPhone::Ending::Stopped:
        state = QString::fromLatin1(OperatorTexts::STATE_STOPPED);
        break;
    case StationPhone::Ending::None:
        break;
    }
    // A slot that keeps a failure after its phone left has a state already, so it passes this test
    // and gets the Gone mark below instead of the empty text.
    if (phone.IsEmptySlot() && state.isEmpty())
        return QString::fromLatin1(OperatorTexts::STATE_EMPTY);
    if (!phone.present || phone.goneDuringRun) {
        const QString gone = QString::fromLatin1(OperatorTexts::STATE_GONE);
        return state.isEmpty() ? gone : state + kBeside + gone;
    }
    if (state.isEmpty())
        return QString::fromLatin1(phone.ticketMissing ? OperatorTexts::SCAN_TICKET
                                                       : OperatorTexts::STATE_READY);
    return state;
}

QString CStationModel::TodayText(const StationPhone& phone) {
    if (!phone.todayKnown)
        return CDayCounts::UnknownText();
    return QString::fromLatin1(OperatorTexts::TODAY)
        .arg(phone.today.Passed())
        .arg(phone.today.Failed());
}

// Recomputes the mark on the rows there are; rows made later take it from m_ticketsRequired.
void CStationModel::SetTicketsRequired(bool required) {
    m_ticketsRequired = required;
    for (StationPhone& phone : m_phones)
        phone.ticketMissing = required && phone.ticket.isEmpty();
    // With no rows the last index would be built from row -1, so an empty table sends no signal.
    if (!m_phones.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, COLUMNS - 1));
}

// Refused for an unknown key or during a run. An empty text takes the ticket away and, where
// tickets are required, marks it missing again.
bool CStationModel::SetTicket(const QByteArray& key, const QString& ticket) {
    StationPhone* phone = Mutable(key);
    if (!phone || phone->running)
        return false;
    // Only a different ticket lifts the hold that RunEnded set: after a run with ticket A,
    // entering A again leaves the hold, entering B releases it.
    if (!ticket.isEmpty() && ticket != phone->ticket)
        phone->autoHold = false;
    phone->ticket = ticket;
    phone->ticketMissing = m_ticketsRequired && ticket.isEmpty();
    RowChanged(key);
    return true;
}

// Sends no signal of its own; each caller reports the row, or its caller does, once its other
// fields are set.
void CStationModel::Left(StationPhone& phone) {
    phone.ticket.clear();
    phone.ticketMissing = m_ticketsRequired;
}

// A slot is counted by its label, whichever phones sat there, and other rows by the serial their
// records carry. When the counts are unknown, the old numbers are cleared as well as flagged.
void CStationModel::ApplyDayCounts(const CDayCounts& counts, bool known) {
    for (StationPhone& phone : m_phones) {
        phone.todayKnown = known;
        phone.today = !known           ? CRunCounts()
                      : phone.IsSlot() ? counts.Slot(phone.slot)
                                       : counts.Unslotted(Local(phone.RecordSerial()));
    }
    if (!m_phones.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, COLUMNS - 1));
}

// Each phone adds to one number at most, and a shown verdict goes before running: a phone whose
// thread is still ending counts by its verdict, not as writing. With one pass, one refusal and one
// run at work, the text says 1 passed, 0 failed, 1 writing, and the refused part is appended with
// 1. A run that ended without a verdict is not counted.
QString CStationModel::CountsText() const {
    int passed = 0;
    int failed = 0;
    int refused = 0;
    int writing = 0;
    for (const StationPhone& phone : m_phones) {
        if (phone.verdictShown)
            ++(phone.passed ? passed : phone.refusal.isEmpty() ? failed : refused);
        else if (phone.running)
            ++writing;
    }
    QString text =
        QString::fromUtf8(OperatorTexts::STATION_COUNTS).arg(passed).arg(failed).arg(writing);
    if (refused > 0)
        text += QString::fromUtf8(OperatorTexts::STATION_COUNTS_REFUSED).arg(refused);
    return text;
}

// Label 3 gives the key " slot 3". The key does not depend on the phone, so the row stays the same
// one as phones come and go.
QByteArray CStationModel::SlotKey(const QString& label) {
    // Apart from every pin and path: those never begin with a blank.
    return " slot " + label.toUtf8();
}

// Counts up to the first row that is not a slot. This is right only while slots lead the table,
// which AddSlots keeps by inserting here and Append by adding at the end.
int CStationModel::SlotCount() const {
    int count = 0;
    while (count < int(m_phones.size()) && m_phones[std::size_t(count)].IsSlot())
        ++count;
    return count;
}

// A known label has its row moved to the new place, an unknown one gets a new row, and a label
// whose place is unchanged is left alone, so the same slots can be passed again without disturbing
// them.
void CStationModel::AddSlots(const QList<StationSlot>& slots) {
    for (const StationSlot& slot : slots) {
        // Any place without the usb: prefix is taken as a network address. Such a slot counts as
        // present at once, because its phone is not expected in a USB listing.
        const bool network = !slot.place.startsWith("usb:");
        if (StationPhone* row = Mutable(SlotKey(slot.label))) {
            if (row->place == slot.place)
                continue;
            row->place = slot.place;
            Left(*row); // another place: another phone
            if (network) {
                row->network = row->present = true;
                // The address itself serves as pin and name; there is no listing to supply them.
                row->pin = row->name = slot.place;
            } else if (!row->running) {
                // Whichever phone sits at the new place comes with the next listing.
                row->network = row->present = false;
                row->pin.clear();
                row->name.clear();
                row->serial.clear();
            }
            RowChanged(row->key);
            continue;
        }
        StationPhone phone;
        phone.key = SlotKey(slot.label);
        phone.slot = slot.label;
        phone.place = slot.place;
        phone.network = network;
        phone.present = network;
        phone.ticketMissing = m_ticketsRequired;
        if (network)
            phone.pin = phone.name = slot.place;
        // The new slot goes after the last slot and before the first other phone, moving those
        // down by one. Pointers from Find or Mutable must not be kept across this insertion.
        const int row = SlotCount();
        beginInsertRows(QModelIndex(), row, row);
        m_phones.insert(m_phones.begin() + row, std::move(phone));
        endInsertRows();
    }
}

// Fills a slot row from the phone now in it. Whether this is the failed phone coming back must be
// settled first, since the lines below overwrite the serial. If serial X failed here, X returning
// keeps its failure and its hold, while serial Y starts with a clear row.
void CStationModel::PhoneArrived(StationPhone& slot, const ListedPhone& listed) {
    const bool failedReturning = !slot.running && slot.ending == StationPhone::Ending::Failed &&
                                 slot.verdictSerial == listed.serial;
    Left(slot); // the ticket was the last phone's, even one that comes back
    slot.present = true;
    slot.goneDuringRun = false;
    slot.serial = listed.serial;
    slot.usbPath = listed.usbPath;
    slot.name = listed.serial.isEmpty() ? listed.usbPath : listed.serial;
    slot.pin = listed.pin;
    slot.noPermission = listed.noPermission;
    slot.reason = listed.reason;
    // During a run the ending, verdict and progress belong to that run, and RunEnded will settle
    // them.
    if (slot.running || failedReturning)
        return;
    // Another phone in the slot, or one whose run there was not a failure: new.
    slot.ending = StationPhone::Ending::None;
    slot.verdictShown = false;
    slot.autoHold = false;
    slot.progress = CRunProgress();
}

// Takes the first that is not empty: pin, USB path, reason. Entries known only by the same reason
// text therefore share one row, and an entry with none of the three is skipped by ApplyListing.
QByteArray CStationModel::KeyOf(const ListedPhone& phone) {
    if (!phone.pin.isEmpty())
        return phone.pin;
    if (!phone.usbPath.isEmpty())
        return phone.usbPath;
    return phone.reason;
}

int CStationModel::RowOf(const QByteArray& key) const {
    for (std::size_t i = 0; i < m_phones.size(); ++i)
        if (m_phones[i].key == key)
            return int(i);
    return -1;
}

const StationPhone* CStationModel::Find(const QByteArray& key) const {
    const int row = RowOf(key);
    return row < 0 ? nullptr : &m_phones[std::size_t(row)];
}

// Gives null for an unknown key, which lets late calls about a row that is not there fall through.
// The pointer holds only until rows are inserted.
StationPhone* CStationModel::Mutable(const QByteArray& key) {
    const int row = RowOf(key);
    return row < 0 ? nullptr : &m_phones[std::size_t(row)];
}

QList<QByteArray> CStationModel::Keys() const {
    QList<QByteArray> keys;
    for (const StationPhone& phone : m_phones)
        keys.append(phone.key);
    return keys;
}

void CStationModel::RowChanged(const QByteArray& key) {
    const int row = RowOf(key);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, COLUMNS - 1));
}

int CStationModel::Append(StationPhone phone) {
    const int row = int(m_phones.size());
    beginInsertRows(QModelIndex(), row, row);
    m_phones.push_back(std::move(phone));
    endInsertRows();
    return row;
}

// Takes a listing as the full set of USB phones now there, so an empty list marks each of them
// gone. The first pass matches or adds phones and notes their keys, the second marks present rows
// that were not noted. Returns the keys of phones that are new, back, or swapped into a slot.
QList<QByteArray> CStationModel::ApplyListing(const QList<ListedPhone>& phones) {
    QList<QByteArray> appeared;
    QSet<QByteArray> listed;
    for (const ListedPhone& listedPhone : phones) {
        StationPhone* slot =
            listedPhone.slot.isEmpty() ? nullptr : Mutable(SlotKey(listedPhone.slot));
        // The path must match the slot's present place too. A listing made before the slot was
        // moved fails this test, and its phone is handled below under its own key.
        if (slot && !slot->network && slot->place == listedPhone.usbPath) {
            if (listed.contains(slot->key))
                continue;
            listed.insert(slot->key);
            // A phone in place of another between two listings is a new one too.
            const bool other = !slot->running && (slot->serial != listedPhone.serial ||
                                                  slot->noPermission != listedPhone.noPermission);
            if (!slot->present || other) {
                PhoneArrived(*slot, listedPhone);
                appeared.append(slot->key);
            } else {
                // The same phone is still there, so its results stay, but the pin it is reached by
                // may differ in this listing.
                slot->pin = listedPhone.pin;
            }
            RowChanged(slot->key);
            continue;
        }
        const QByteArray key = KeyOf(listedPhone);
        if (key.isEmpty() || listed.contains(key))
            continue;
        listed.insert(key);
        StationPhone* phone = Mutable(key);
        if (!phone) {
            StationPhone fresh;
            fresh.key = key;
            fresh.name = listedPhone.Name();
            fresh.serial = listedPhone.serial;
            fresh.usbPath = listedPhone.usbPath;
            // Phones that share a serial are told apart, and pinned, by their usb: paths.
            if (!listedPhone.serial.isEmpty() && !listedPhone.pin.isEmpty() &&
                listedPhone.pin != listedPhone.serial)
                fresh.name = listedPhone.serial + " (" + listedPhone.pin + ')';
            fresh.pin = listedPhone.pin;
            fresh.ticketMissing = m_ticketsRequired;
            fresh.noPermission = listedPhone.noPermission;
            fresh.reason = listedPhone.reason;
            Append(std::move(fresh));
            appeared.append(key);
            continue;
        }
        if (phone->network)
            continue; // the operator's; a listing with the same name changes nothing
        // A returning phone takes its old row with its last ending. Whether it is still held was
        // decided when it left or when its run ended.
        if (!phone->present) {
            phone->present = true;
            phone->goneDuringRun = false;
            appeared.append(key);
            RowChanged(key);
        }
    }
    // Must follow the first pass, since a key missing from the set means gone only once the whole
    // listing has been read. Network phones are skipped: USB listings say nothing about them.
    for (StationPhone& phone : m_phones) {
        if (phone.network || !phone.present || listed.contains(phone.key))
            continue;
        phone.present = false;
        Left(phone);
        if (phone.running) {
            // The run goes on with its flags untouched; RunEnded decides later what the absence
            // means for the hold.
            phone.goneDuringRun = true;
        } else if (phone.IsSlot()) {
            // The slot is empty now; only a failure stays in sight until its phone is back
            // or another takes its place.
            phone.noPermission = false;
            phone.reason.clear();
            // A kept failure also keeps name and serial, so the tile still tells which phone
            // failed.
            if (phone.ending != StationPhone::Ending::Failed) {
                phone.ending = StationPhone::Ending::None;
                phone.verdictShown = false;
                phone.autoHold = false;
                phone.progress = CRunProgress();
                phone.name.clear();
                phone.serial.clear();
            }
        } else if (phone.ending == StationPhone::Ending::Passed ||
                   phone.ending == StationPhone::Ending::Refused ||
                   phone.ending == StationPhone::Ending::Stopped) {
            phone.autoHold = false; // taken away: whatever comes back is a new phone
        }
        RowChanged(phone.key);
    }
    return appeared;
}

// A network slot's key is its label, not its address, so the key search misses it and a second
// search compares normalised places. An empty normal place matches nothing.
int CStationModel::RowOfPhone(const QByteArray& serial) const {
    const int row = RowOf(serial);
    if (row >= 0)
        return row;
    const QByteArray place = CSlotTable::NormalPlace(serial);
    for (std::size_t i = 0; i < m_phones.size() && !place.isEmpty(); ++i)
        if (m_phones[i].IsSlot() && m_phones[i].network && m_phones[i].place == place)
            return int(i);
    return -1;
}

// The address becomes key, name and pin. False means it was empty or is already in the table, on
// its own or as a slot.
bool CStationModel::AddNetworkPhone(const QByteArray& serial) {
    if (serial.isEmpty() || RowOfPhone(serial) >= 0)
        return false;
    StationPhone phone;
    phone.key = serial;
    phone.name = serial;
    phone.pin = serial;
    phone.network = true;
    phone.ticketMissing = m_ticketsRequired;
    Append(std::move(phone));
    return true;
}

// Clears what the last run left. The refusal matters most: left in place, it would turn a plain
// failure of this run into a refused one in RunEnded.
void CStationModel::RunStarted(const QByteArray& key, std::vector<qint64> imageBytes) {
    StationPhone* phone = Mutable(key);
    if (!phone)
        return;
    phone->running = true;
    phone->stopping = false;
    phone->goneDuringRun = false;
    phone->waiting = false;
    phone->verdictShown = false;
    phone->ending = StationPhone::Ending::None;
    phone->refusal.clear();
    phone->autoHold = false;
    phone->progress = CRunProgress(std::move(imageBytes));
    RowChanged(key);
}

void CStationModel::RowStarted(const QByteArray& key, int index) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.RowStarted(index);
        RowChanged(key);
    }
}

void CStationModel::RowConfirmed(const QByteArray& key, int index) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.RowConfirmed(index);
        RowChanged(key);
    }
}

// Progress gets each line, but the row is reported only when waiting starts or ends. Any line that
// does not say waiting ends it.
void CStationModel::ToolText(const QByteArray& key, const QByteArray& line) {
    StationPhone* phone = Mutable(key);
    if (!phone)
        return;
    phone->progress.ToolText(line);
    const bool waiting = phone->running && CLiveLine::SaysWaiting(line);
    if (waiting != phone->waiting) {
        phone->waiting = waiting;
        RowChanged(key);
    }
}

// The run is still marked running after this; StateText shows the verdict until RunEnded settles
// the ending.
void CStationModel::Verdict(const QByteArray& key, bool passed) {
    if (StationPhone* phone = Mutable(key)) {
        phone->verdictShown = true;
        phone->passed = passed;
        phone->progress.Finish(passed);
        RowChanged(key);
    }
}

void CStationModel::Checking(const QByteArray& key, qint64 done, qint64 total) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.Checking(done, total);
        RowChanged(key);
    }
}

// Only stores the reason and reports no change. It takes effect with a failed Verdict, and must
// come before RunEnded; without a verdict the run would end as Stopped.
void CStationModel::Refused(const QByteArray& key, const QByteArray& reason) {
    if (StationPhone* phone = Mutable(key))
        phone->refusal = reason;
}

// Drops the phone from the counts and the verdict column. If the run is still going and no new
// verdict follows, RunEnded records it as Stopped.
void CStationModel::VerdictCleared(const QByteArray& key) {
    if (StationPhone* phone = Mutable(key)) {
        phone->verdictShown = false;
        RowChanged(key);
    }
}

void CStationModel::StopRequested(const QByteArray& key) {
    if (StationPhone* phone = Mutable(key)) {
        if (phone->running)
            phone->stopping = true;
    }
}

void CStationModel::RunEnded(const QByteArray& key) {
    StationPhone* phone = Mutable(key);
    if (!phone)
        return;
    phone->running = false;
    phone->waiting = false;
    // Remembers whose result this is, so PhoneArrived can tell the failed phone from another one
    // in the same slot.
    phone->verdictSerial = phone->serial;
    // A requested stop outranks a verdict, and a run that ends without one also counts as stopped.
    // Otherwise a pass goes first, and a stored refusal tells Refused from Failed.
    if (phone->stopping || !phone->verdictShown) {
        phone->ending = StationPhone::Ending::Stopped;
        phone->progress.Stop();
    } else {
        phone->ending = phone->passed               ? StationPhone::Ending::Passed
                        : !phone->refusal.isEmpty() ? StationPhone::Ending::Refused
                                                    : StationPhone::Ending::Failed;
    }
    phone->stopping = false;
    phone->autoHold = true;
    // A phone gone by now has left the list during its run; when it returns it is judged by
    // this ending, as any phone that leaves after its run.
    if (!phone->present && phone->ending != StationPhone::Ending::Failed)
        phone->autoHold = false;
    RowChanged(key);
}

// Elapsed time moves on without any event from the run, so something must call this regularly.
// Only the time cells of running phones are reported, which spares the other cells a repaint.
void CStationModel::RefreshTimes() {
    for (std::size_t i = 0; i < m_phones.size(); ++i) {
        if (m_phones[i].running) {
            const QModelIndex cell = index(int(i), TimeColumn);
            Q_EMIT dataChanged(cell, cell);
        }
    }
}
