/*
 * Keeps the station's table of phones, one row each, and the text shown for them. Slot rows stand
 * in front and the other phones follow in the order they came; rows are found by key, since a
 * row's number grows when a slot is inserted above it. ApplyListing merges what the client lists
 * into the rows, while the run events (RunStarted, the row, tool and verdict calls, then RunEnded)
 * move one phone through its run. Presence and running are tracked together in the state, so a
 * phone can leave and return in the middle of a run. Changes are announced by signals that carry a
 * row or a key.
 */
#include "engine/station/CStationPhones.h"

#include "engine/run/OperatorTexts.h"

#include <QSet>

namespace {

QString Local(const QByteArray& bytes) {
    return QString::fromLocal8Bit(bytes);
}

// Separates what is done from the Gone mark beside it.
const QString BESIDE = QStringLiteral(" \u00B7 ");

// With no state to show, the mark stands alone, without the separator.
QString Gone(const QString& state) {
    const QString gone = QString::fromLatin1(OperatorTexts::STATE_GONE);
    return state.isEmpty() ? gone : state + BESIDE + gone;
}

// The caller must have checked that a verdict is there: it is dereferenced without a test.
QString VerdictText(const StationPhone& phone) {
    switch (*phone.verdict) {
    case RunVerdict::Passed:
        return QString::fromLatin1(OperatorTexts::PASS);
    case RunVerdict::Failed:
        return QString::fromLatin1(OperatorTexts::FAIL);
    case RunVerdict::Refused:
        return QString::fromLatin1(OperatorTexts::STATE_REFUSED) + QStringLiteral(": ") +
               Local(phone.refusal);
    case RunVerdict::Stopped:
        return QString::fromLatin1(OperatorTexts::STATE_STOPPED);
    }
    return QString();
}

} // namespace

CStationPhones::CStationPhones(QObject* parent) : QObject(parent) {}

QString CStationPhones::StateText(const StationPhone& phone) const {
    // A missing permission outranks everything else, a verdict included.
    if (phone.HasNoPermission())
        return QString::fromLatin1(phone.IsPresent() ? OperatorTexts::STATE_NO_PERMISSION
                                                     : OperatorTexts::STATE_GONE);
    const bool goneMidRun = phone.state == StationPhone::State::RunningGone;
    // The verdict comes before RunEnded, so for a while a phone is both running and judged; the
    // verdict is shown then, not the last row.
    if (phone.IsRunning() && phone.verdict) {
        // Said; the run's thread is ending.
        const QString state = VerdictText(phone);
        return goneMidRun ? Gone(state) : state;
    }
    if (phone.IsRunning()) {
        // Waiting is asked first because a row number may already be set while the tool still
        // waits for the phone. A negative row means no image is being written: then the check's
        // status line is shown if one is going on, else the ready text.
        const int row = phone.progress.CurrentRow();
        // The tool prints "< waiting for ... >" and retries for as long as the phone is silent:
        // the row it is at has not begun.
        const QString state = phone.IsWaiting() ? QString::fromLatin1(OperatorTexts::STATE_WAITING)
                              : row >= 0        ? Local(OperatorTexts::Writing(row))
                              : phone.progress.GetState() == CRunProgress::State::Checking
                                  ? phone.progress.StatusLine()
                                  : QString::fromLatin1(OperatorTexts::STATE_READY);
        return goneMidRun ? Gone(state) : state;
    }
    // Must come before the test for presence, or an empty slot would read as a phone that has
    // gone.
    if (phone.IsEmptySlot())
        return QString::fromLatin1(OperatorTexts::STATE_EMPTY);
    const QString state = phone.verdict ? VerdictText(phone) : QString();
    if (!phone.IsPresent())
        return Gone(state);
    if (state.isEmpty())
        return QString::fromLatin1(m_ticketsRequired && phone.ticket.isEmpty()
                                       ? OperatorTexts::SCAN_TICKET
                                       : OperatorTexts::STATE_READY);
    return state;
}

QString CStationPhones::CountsText() const {
    int passed = 0;
    int failed = 0;
    int refused = 0;
    int writing = 0;
    // The verdict is looked at before the running state, so a phone that has its PASS while its
    // thread is still ending counts as passed, not as writing. A phone that was stopped is in none
    // of the numbers.
    for (const StationPhone& phone : m_phones) {
        if (phone.verdict == RunVerdict::Passed)
            ++passed;
        else if (phone.verdict == RunVerdict::Failed)
            ++failed;
        else if (phone.verdict == RunVerdict::Refused)
            ++refused;
        else if (phone.IsRunning())
            ++writing;
    }
    // Each arg fills the lowest numbered marker still left, so the order passed, failed, writing
    // must match the text.
    QString text =
        QString::fromUtf8(OperatorTexts::STATION_COUNTS).arg(passed).arg(failed).arg(writing);
    if (refused > 0)
        text += QString::fromUtf8(OperatorTexts::STATION_COUNTS_REFUSED).arg(refused);
    return text;
}

// Only the state Present will do, which rules out a phone that is running as well as one that is
// away. The held mark plays no part in this answer.
bool CStationPhones::CanStart(const StationPhone& phone) const {
    return !phone.pin.isEmpty() && !phone.HasNoPermission() &&
           phone.state == StationPhone::State::Present &&
           !(m_ticketsRequired && phone.ticket.isEmpty());
}

void CStationPhones::SetTicketsRequired(bool required) {
    // The flag changes both CanStart and the text of idle phones, so all rows are announced.
    m_ticketsRequired = required;
    for (const StationPhone& phone : m_phones)
        Changed(phone);
}

bool CStationPhones::SetTicket(const QByteArray& key, const QString& ticket) {
    StationPhone* phone = Mutable(key);
    if (!phone || phone->IsRunning())
        return false;
    // Compared before the new ticket is stored. Only a different, non-empty ticket lifts the hold:
    // scanning the same one again or clearing it leaves the phone held.
    if (!ticket.isEmpty() && ticket != phone->ticket)
        phone->held = false;
    phone->ticket = ticket;
    Changed(*phone);
    return true;
}

// The key is made from the label alone (label A3 gives " slot A3"), so a slot keeps its row when
// its place or its phone changes.
QByteArray CStationPhones::SlotKey(const QString& label) {
    // Apart from every pin and path: those never begin with a blank.
    return " slot " + label.toUtf8();
}

// Falls back from pin to USB path to reason, so a phone that cannot be pinned still gets a row. If
// all three are empty the key is empty and ApplyListing passes the phone over.
QByteArray CStationPhones::KeyOf(const ListedPhone& phone) {
    if (!phone.pin.isEmpty())
        return phone.pin;
    if (!phone.usbPath.isEmpty())
        return phone.usbPath;
    return phone.reason;
}

// Counts only the unbroken run of slots at the front. That is the full number because AddSlots
// inserts right behind the last slot and other phones are appended at the end.
int CStationPhones::SlotCount() const {
    int count = 0;
    while (count < Count() && m_phones[std::size_t(count)].IsSlot())
        ++count;
    return count;
}

int CStationPhones::RowOf(const QByteArray& key) const {
    for (std::size_t i = 0; i < m_phones.size(); ++i)
        if (m_phones[i].key == key)
            return int(i);
    return -1;
}

const StationPhone* CStationPhones::Find(const QByteArray& key) const {
    const int row = RowOf(key);
    return row < 0 ? nullptr : &m_phones[std::size_t(row)];
}

// The pointer leads into m_phones and must not be used after an Insert. Whoever changes the phone
// through it has to call Changed as well.
StationPhone* CStationPhones::Mutable(const QByteArray& key) {
    const int row = RowOf(key);
    return row < 0 ? nullptr : &m_phones[std::size_t(row)];
}

QList<QByteArray> CStationPhones::Keys() const {
    QList<QByteArray> keys;
    for (const StationPhone& phone : m_phones)
        keys.append(phone.key);
    return keys;
}

int CStationPhones::RowOfPhone(const QByteArray& serial) const {
    const int row = RowOf(serial);
    if (row >= 0)
        return row;
    // A network slot's key is made from its label, so it is found by its place: "tcp:pc" matches
    // the slot at "tcp:pc:5554". A serial that is no place gives an empty result and the loop does
    // not run.
    const QByteArray place = CSlotTable::NormalPlace(serial);
    for (std::size_t i = 0; i < m_phones.size() && !place.isEmpty(); ++i)
        if (m_phones[i].IsSlot() && m_phones[i].network && m_phones[i].place == place)
            return int(i);
    return -1;
}

void CStationPhones::Changed(const StationPhone& phone) {
    // The row is worked out from the address, so phone must be the element in m_phones itself; a
    // copy would give a meaningless number.
    Q_EMIT PhoneChanged(int(&phone - m_phones.data()));
}

void CStationPhones::Insert(int row, StationPhone phone) {
    m_phones.insert(m_phones.begin() + row, std::move(phone));
    Q_EMIT PhoneAdded(row);
}

// Wipes what the last run left. Identity, ticket and state stay, and so does verdictSerial, which
// means nothing without its verdict.
void CStationPhones::ClearEnding(StationPhone& phone) {
    phone.verdict.reset();
    phone.refusal.clear();
    phone.held = false;
    phone.progress = CRunProgress();
}

// Can be called again with a changed list: labels already known keep their rows and take over a
// new place, new labels are inserted, and rows whose label is not in the list stay as they are.
void CStationPhones::AddSlots(const QList<StationSlot>& slots) {
    using State = StationPhone::State;
    for (const StationSlot& slot : slots) {
        const bool network = !slot.place.startsWith("usb:");
        if (StationPhone* phone = Mutable(SlotKey(slot.label))) {
            if (phone->place == slot.place)
                continue;
            phone->place = slot.place;
            phone->ticket.clear(); // another place: another phone
            if (network) {
                phone->network = true;
                // No listing tells whether a network phone is there, so it counts as present from
                // the start.
                phone->state = phone->IsRunning() ? State::Running : State::Present;
                phone->pin = phone->name = slot.place;
            } else if (!phone->IsRunning()) {
                // Whichever phone sits at the new place comes with the next listing.
                phone->network = false;
                // Absent makes the next ApplyListing treat the phone it finds there as an arrival.
                phone->state = State::Absent;
                phone->pin.clear();
                phone->name.clear();
                phone->serial.clear();
            }
            Changed(*phone);
            continue;
        }
        StationPhone phone;
        phone.key = SlotKey(slot.label);
        phone.slot = slot.label;
        phone.place = slot.place;
        phone.network = network;
        phone.state = network ? State::Present : State::Absent;
        if (network)
            phone.pin = phone.name = slot.place;
        // Behind the last slot but ahead of the other phones, which keeps the front block that
        // SlotCount relies on.
        Insert(SlotCount(), std::move(phone));
    }
}

// Fills a slot with the phone now listed at its place. A phone back during its run keeps its
// progress, and one that failed here and returns with the same serial keeps its FAIL and its hold.
// After a FAIL of serial X, X returning changes neither, while Y starts with a clean row. The
// caller announces the change.
void CStationPhones::PhoneArrived(StationPhone& slot, const ListedPhone& listed) {
    // Read before the state is overwritten below.
    const bool running = slot.IsRunning();
    const bool failedReturning =
        !running && slot.verdict == RunVerdict::Failed && slot.verdictSerial == listed.serial;
    slot.ticket.clear(); // the ticket was the last phone's, even one that comes back
    slot.state = running ? StationPhone::State::Running : StationPhone::State::Present;
    slot.serial = listed.serial;
    slot.usbPath = listed.usbPath;
    slot.name = listed.serial.isEmpty() ? listed.usbPath : listed.serial;
    slot.pin = listed.pin;
    slot.reason = listed.noPermission ? listed.reason : QByteArray();
    if (running || failedReturning)
        return;
    // Another phone in the slot, or one whose run there was not a failure: new.
    ClearEnding(slot);
}

// Works in two passes: the first matches each listed phone to a slot or to a row of its own, the
// second marks as gone those present rows that were not matched. The result holds the keys that
// arrived or came back, in listing order, including a phone that returns during its run.
QList<QByteArray> CStationPhones::ApplyListing(const QList<ListedPhone>& phones) {
    using State = StationPhone::State;
    QList<QByteArray> appeared;
    QSet<QByteArray> listed;
    for (const ListedPhone& listedPhone : phones) {
        StationPhone* slot =
            listedPhone.slot.isEmpty() ? nullptr : Mutable(SlotKey(listedPhone.slot));
        // The label alone is not enough: if the slot has moved to another place since, the phone
        // falls through and gets a row by its own key.
        if (slot && !slot->network && slot->place == listedPhone.usbPath) {
            if (listed.contains(slot->key))
                continue;
            listed.insert(slot->key);
            // A phone in place of another between two listings is a new one too.
            const bool other =
                !slot->IsRunning() && (slot->serial != listedPhone.serial ||
                                       slot->HasNoPermission() != listedPhone.noPermission);
            // A new serial or a changed permission at the same place counts as a new arrival, but
            // not during a run, as serials can change between modes.
            if (!slot->IsPresent() || other) {
                PhoneArrived(*slot, listedPhone);
                appeared.append(slot->key);
            } else {
                // The pin can change while the phone stays, for instance to its usb: path once
                // another phone shares its serial.
                slot->pin = listedPhone.pin;
            }
            Changed(*slot);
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
            // Stands unless the pin differs from the serial: serial ABC pinned as usb:1-2 is shown
            // as "ABC (usb:1-2)".
            fresh.name = listedPhone.Name();
            fresh.serial = listedPhone.serial;
            fresh.usbPath = listedPhone.usbPath;
            // Phones that share a serial are told apart, and pinned, by their usb: paths.
            if (!listedPhone.serial.isEmpty() && !listedPhone.pin.isEmpty() &&
                listedPhone.pin != listedPhone.serial)
                fresh.name = listedPhone.serial + " (" + listedPhone.pin + ')';
            fresh.pin = listedPhone.pin;
            fresh.reason = listedPhone.noPermission ? listedPhone.reason : QByteArray();
            // This can move all rows in memory, so slot and phone are looked up afresh for the
            // next listed phone.
            Insert(Count(), std::move(fresh));
            appeared.append(key);
            continue;
        }
        if (phone->network)
            continue; // the operator's; a listing with the same name changes nothing
        if (!phone->IsPresent()) {
            // A phone that left during its run and is back before the end goes on as running.
            phone->state = phone->IsRunning() ? State::Running : State::Present;
            appeared.append(key);
            Changed(*phone);
        }
    }
    // Rows already away are skipped, so a departure is announced once and not at every listing.
    for (StationPhone& phone : m_phones) {
        if (phone.network || !phone.IsPresent() || listed.contains(phone.key))
            continue;
        phone.ticket.clear(); // it was for the phone that left
        if (phone.IsRunning()) {
            // The run itself is not ended here; RunEnded later turns this state into Absent.
            phone.state = State::RunningGone;
        } else if (phone.IsSlot()) {
            phone.state = State::Absent;
            // The slot is empty now; only a failure stays in sight until its phone is back
            // or another takes its place.
            phone.reason.clear();
            if (phone.verdict != RunVerdict::Failed) {
                ClearEnding(phone);
                phone.name.clear();
                phone.serial.clear();
            }
        } else {
            phone.state = State::Absent;
            // Unlike an emptied slot, this row keeps its verdict in sight and loses only the hold.
            // After a FAIL the hold stays too, so the phone is still held when it returns.
            if (phone.verdict != RunVerdict::Failed)
                phone.held = false; // taken away: whatever comes back is a new phone
        }
        Changed(phone);
    }
    return appeared;
}

bool CStationPhones::AddNetworkPhone(const QByteArray& serial) {
    // RowOfPhone also looks at the network slots, so an address that has a slot does not get a
    // second row.
    if (serial.isEmpty() || RowOfPhone(serial) >= 0)
        return false;
    StationPhone phone;
    phone.key = serial;
    phone.name = serial;
    phone.pin = serial;
    phone.network = true;
    Insert(Count(), std::move(phone));
    return true;
}

void CStationPhones::RunStarted(const QByteArray& key, std::vector<qint64> imageBytes) {
    StationPhone* phone = Mutable(key);
    if (!phone)
        return;
    // A run may start for a phone that is not listed yet; it then runs as gone until a listing
    // shows it.
    phone->state =
        phone->IsPresent() ? StationPhone::State::Running : StationPhone::State::RunningGone;
    // Has to come before the new progress is set, because it resets the progress too.
    ClearEnding(*phone);
    phone->progress = CRunProgress(std::move(imageBytes));
    Changed(*phone);
}

void CStationPhones::RowStarted(const QByteArray& key, int index) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.RowStarted(index);
        Changed(*phone);
    }
}

void CStationPhones::RowConfirmed(const QByteArray& key, int index) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.RowConfirmed(index);
        Changed(*phone);
    }
}

void CStationPhones::ToolText(const QByteArray& key, const QByteArray& line) {
    StationPhone* phone = Mutable(key);
    if (!phone)
        return;
    // Taken before the line is handed on, so that the row is announced only when waiting begins or
    // ends. The text signal below goes out for every line.
    const bool waiting = phone->IsWaiting();
    phone->progress.ToolText(line);
    if (phone->IsWaiting() != waiting)
        Changed(*phone);
    Q_EMIT ToolTextChanged(key);
}

void CStationPhones::Verdict(const QByteArray& key, bool passed) {
    if (StationPhone* phone = Mutable(key)) {
        // A FAIL counts as refused only if Refused left a reason first, so that call must come
        // before this one. RunStarted empties the reason, so an old one cannot colour a new run.
        phone->verdict = passed                     ? RunVerdict::Passed
                         : phone->refusal.isEmpty() ? RunVerdict::Failed
                                                    : RunVerdict::Refused;
        // The state is left running; only RunEnded ends it.
        phone->progress.Finish(passed);
        Changed(*phone);
    }
}

void CStationPhones::Checking(const QByteArray& key, qint64 done, qint64 total) {
    if (StationPhone* phone = Mutable(key)) {
        phone->progress.Checking(done, total);
        Changed(*phone);
    }
}

void CStationPhones::Refused(const QByteArray& key, const QByteArray& reason) {
    // Shown with the FAIL that follows.
    if (StationPhone* phone = Mutable(key)) {
        // Nothing is announced yet, as the verdict call does that. An empty reason would leave the
        // ending a plain failure.
        phone->refusal = reason;
        phone->progress.Refused(reason);
    }
}

void CStationPhones::VerdictCleared(const QByteArray& key) {
    if (StationPhone* phone = Mutable(key)) {
        // Only the verdict goes; refusal, hold and progress stay.
        phone->verdict.reset();
        Changed(*phone);
    }
}

void CStationPhones::RunEnded(const QByteArray& key) {
    StationPhone* phone = Mutable(key);
    // A second call for the same run finds the phone no longer running and changes nothing, so the
    // hold and the verdict are settled once.
    if (!phone || !phone->IsRunning())
        return;
    // Set before the hold is decided, which depends on presence: a phone still there is held after
    // any ending, one that has left only after a FAIL.
    phone->state = phone->state == StationPhone::State::RunningGone ? StationPhone::State::Absent
                                                                    : StationPhone::State::Present;
    // Remembers whose ending this is; PhoneArrived compares it with the serial of the next phone
    // in the slot.
    phone->verdictSerial = phone->serial;
    // A verdict said stands, as the run's record keeps it, even if Stop came after it.
    if (!phone->verdict) {
        phone->verdict = RunVerdict::Stopped;
        phone->progress.Stop();
    }
    // A phone gone by now has left the list during its run; when it returns it is judged by
    // this ending, as any phone that leaves after its run.
    phone->held = phone->IsPresent() || phone->verdict == RunVerdict::Failed;
    Changed(*phone);
}
