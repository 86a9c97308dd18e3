#pragma once

#include "engine/station/CPhoneListing.h"
#include "engine/station/CSlotTable.h"
#include "engine/station/StationPhone.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <vector>

// The station's phones, in the order they are shown: the bench's slots first, in their order,
// then what discovery lists at places no slot names, and the network phones the operator added;
// and the rules by which each one's state changes: a listing, a run's start and end, a ticket,
// and Auto-start's hold. A slot is a place: whichever phone the client lists there is the
// slot's phone, pinned by the place. Phones are never removed during a session: a phone that
// leaves shows as Gone and keeps its place (and its log), and takes it up again when it
// returns. The owner's thread only.
class CStationPhones : public QObject {
    Q_OBJECT
  public:
    explicit CStationPhones(QObject* parent = nullptr);

    int Count() const { return int(m_phones.size()); }
    const StationPhone& At(int row) const { return m_phones[std::size_t(row)]; }
    int RowOf(const QByteArray& key) const; // -1 when absent
    const StationPhone* Find(const QByteArray& key) const;
    QList<QByteArray> Keys() const;

    // One phone per slot, after the slots there are, before any other phone: at start, and for
    // a slot the administrator adds. A slot whose label is there already takes the new place.
    // A network slot (tcp:) has its phone for good, as a network phone has.
    void AddSlots(const QList<StationSlot>& slots);
    int SlotCount() const;

    // Discovery's newest listing of USB phones. Answers the keys of phones that appeared
    // (new, or back after leaving), in the listing's order. A phone that passed or was stopped
    // and then left is new to Auto-start when it comes back; one that failed is not, since its
    // rescue reboot can bring it back into its bootloader by itself.
    QList<QByteArray> ApplyListing(const QList<ListedPhone>& phones);
    // A network phone (tcp:HOST:PORT and the like). False when it is there already, a network
    // slot's place included.
    bool AddNetworkPhone(const QByteArray& serial);
    // The row of a phone named serial (its key, or a network slot's place), or -1.
    int RowOfPhone(const QByteArray& serial) const;

    // A run's life, as its host tells it. RunStarted clears the last verdict and Auto-start's
    // hold; imageBytes weigh the rows as CRunProgress does.
    void RunStarted(const QByteArray& key, std::vector<qint64> imageBytes);
    void RowStarted(const QByteArray& key, int index);
    void RowConfirmed(const QByteArray& key, int index);
    // The tool's current line; it changes the phone's state only when the tool begins or ends
    // waiting for its phone (ToolTextChanged always follows).
    void ToolText(const QByteArray& key, const QByteArray& line);
    // The run said PASS or FAIL; a FAIL after the guard's refusal stays Refused.
    void Verdict(const QByteArray& key, bool passed);
    // The set's checksums are computed before the first write: done of total bytes.
    void Checking(const QByteArray& key, qint64 done, qint64 total);
    // The guard refused the run before any write (its FAIL follows); Auto-start leaves the
    // phone alone until it leaves and comes back.
    void Refused(const QByteArray& key, const QByteArray& reason);
    void VerdictCleared(const QByteArray& key);
    // The run's thread is done: a run that said no verdict (stopped, or ended by the window)
    // ends as Stopped. Every ending holds the phone back from Auto-start.
    void RunEnded(const QByteArray& key);

    // Tickets on ([STATION] TICKET=1): a phone starts only while it holds a ticket.
    void SetTicketsRequired(bool required);
    // Gives key's phone ticket (checked by CTicket already; empty: none). False, with nothing
    // changed, while its run goes (the run keeps the ticket it started with) or for no phone.
    // A ticket other than the last makes the phone new to Auto-start: a second repair of it.
    bool SetTicket(const QByteArray& key, const QString& ticket);

    // A Start may start it: it is there, may be opened and pinned, no run of it goes, and it
    // holds a ticket where tickets are on.
    bool CanStart(const StationPhone& phone) const;
    // Auto-start may start it: it can start and no ending holds it back.
    bool CanAutoStart(const StationPhone& phone) const { return CanStart(phone) && !phone.held; }
    // "Writing boot 4/13 · Gone", "PASS", "Checking 40%", "Refused: REASON", "Scan ticket",
    // "No permission" and the like.
    QString StateText(const StationPhone& phone) const;
    // What the tiles count: "5 PASS · 2 FAIL · 1 writing".
    QString CountsText() const;

    // The key a listed phone has among the phones.
    static QByteArray KeyOf(const ListedPhone& phone);
    static QByteArray SlotKey(const QString& label);

  Q_SIGNALS:
    // A phone was put at row; those from row on moved one down.
    void PhoneAdded(int row);
    // What the phone at row shows has changed.
    void PhoneChanged(int row);
    // The phone's tool printed a line (its progress has it, see CRunProgress::LiveText).
    void ToolTextChanged(const QByteArray& key);

  private:
    StationPhone* Mutable(const QByteArray& key);
    void Changed(const StationPhone& phone);
    void Insert(int row, StationPhone phone);
    // A slot's phone arrived (or another phone took its place): new to Auto-start unless it
    // is the phone of the slot's last failure, back after its rescue reboot.
    void PhoneArrived(StationPhone& slot, const ListedPhone& listed);
    // The last run is put aside: no verdict, no hold, no progress.
    static void ClearEnding(StationPhone& phone);

    std::vector<StationPhone> m_phones;
    bool m_ticketsRequired = false;
};
