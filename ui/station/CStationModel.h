#pragma once

#include "engine/run/CRunProgress.h"
#include "engine/station/CPhoneListing.h"
#include "engine/station/CSlotTable.h"
#include "history/CRunCounts.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// One phone of the station's table, as long as the session lasts.
struct StationPhone {
    // Refused: the guard refused the run before any write; refusal says why.
    enum class Ending { None, Passed, Failed, Refused, Stopped };

    QByteArray key;     // its identity in the table: the pin, else the usb: path, else the reason
                        // (a slot's: SlotKey of its label)
    QByteArray name;    // what the operator reads: the serial, else the usb: path
    QString slot;       // the slot's label; empty: a phone at a place no slot names
    QByteArray place;   // a slot's place (usb: path or tcp:HOST:PORT)
    QByteArray serial;  // the serial the client listed for the phone there now; may be empty
    QByteArray usbPath; // where the client lists it; empty for a network phone
    QByteArray verdictSerial; // a slot's: the serial of its phone when its last run ended
    QByteArray pin;           // what -s gets; empty: the phone can never be started
    bool network = false;     // added by the operator; never leaves the list by itself
    bool present = true;      // listed now (a network phone always is)
    bool noPermission = false;
    QByteArray reason; // the client's own text for a phone it may not open
    bool running = false;
    bool stopping = false;      // Stop was pressed; the run is ending
    bool goneDuringRun = false; // left the list while its run went on
    bool verdictShown = false;  // the run said PASS or FAIL
    bool passed = false;        // with verdictShown: which
    QByteArray refusal;         // the guard's reason, when it refused the run
    bool waiting = false;       // the running tool waits for its phone
    Ending ending = Ending::None;
    // Auto-start leaves it alone: it has a verdict (or was stopped) that a Start must clear.
    bool autoHold = false;
    CRunProgress progress;
    // The repair ticket or IMEI scanned for the phone there now (tickets on); emptied when the
    // phone leaves, so the next phone needs its own.
    QString ticket;
    bool ticketMissing = false; // tickets are on and it has none: nothing starts it
    // This host's runs of the phone today, as the records say; unknown until read.
    bool todayKnown = false;
    CRunCounts today;

    bool CanStart() const {
        return !pin.isEmpty() && !noPermission && present && !running && !ticketMissing;
    }
    bool IsSlot() const { return !slot.isEmpty(); }
    // A slot with no phone in it and no run: shown plainly empty.
    bool IsEmptySlot() const {
        return IsSlot() && !present && !running && ending == Ending::None && !verdictShown;
    }
    // The serial its run record carries: the phone's own where a slot pins it by its place.
    QByteArray RecordSerial() const { return IsSlot() && !serial.isEmpty() ? serial : pin; }
};

class CDayCounts;

// The station's phones, one row each: the bench's slots first, in their order, then what
// discovery lists at places no slot names, and the network phones the operator added, and how
// each one's run goes. A slot is a place: whichever phone the client lists there is the slot's
// phone, pinned by the place. Rows are never removed during a session: a phone that leaves
// shows as Gone and keeps its row (and its log), and takes it up again when it returns.
// Window's thread only.
class CStationModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { PhoneColumn, StateColumn, ProgressColumn, TimeColumn, VerdictColumn, COLUMNS };
    // ProgressColumn: the confirmed share of the bytes, 0 to 1, as a double.
    static constexpr int FractionRole = Qt::UserRole + 1;

    explicit CStationModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // One row per slot, after the slots there are, before any other row: at start, and for a
    // slot the administrator adds. A slot whose label is there already takes the new place.
    // A network slot (tcp:) has its phone for good, as a network phone has.
    void AddSlots(const QList<StationSlot>& slots);
    int SlotCount() const;

    // Discovery's newest listing of USB phones. Answers the keys of phones that appeared
    // (new, or back after leaving), in the listing's order. A phone that passed or was stopped
    // and then left is new to Auto-start when it comes back; one that failed is not, since its
    // rescue reboot can bring it back into its bootloader by itself.
    QList<QByteArray> ApplyListing(const QList<ListedPhone>& phones);
    // A network phone (tcp:HOST:PORT and the like). False when it is already in the table,
    // a network slot's place included.
    bool AddNetworkPhone(const QByteArray& serial);
    // The row of a phone named serial (its key, or a network slot's place), or -1.
    int RowOfPhone(const QByteArray& serial) const;

    int RowOf(const QByteArray& key) const; // -1 when absent
    const StationPhone& At(int row) const { return m_phones[std::size_t(row)]; }
    const StationPhone* Find(const QByteArray& key) const;
    QList<QByteArray> Keys() const;

    // A run's life, as its host tells it. RunStarted clears the last verdict and Auto-start's
    // hold; imageBytes weigh the rows as CRunProgress does.
    void RunStarted(const QByteArray& key, std::vector<qint64> imageBytes);
    void RowStarted(const QByteArray& key, int index);
    void RowConfirmed(const QByteArray& key, int index);
    // The tool's current line; it changes no cell, only the phone's LiveText().
    void ToolText(const QByteArray& key, const QByteArray& line);
    void Verdict(const QByteArray& key, bool passed);
    // The set's checksums are computed before the first write: done of total bytes.
    void Checking(const QByteArray& key, qint64 done, qint64 total);
    // The guard refused the run (its FAIL follows); the phone ends as Refused, and Auto-start
    // leaves it alone until it leaves and comes back.
    void Refused(const QByteArray& key, const QByteArray& reason);
    void VerdictCleared(const QByteArray& key);
    void StopRequested(const QByteArray& key);
    // The run's thread is done: a run with neither verdict ends as Stopped. Every ending holds
    // the phone back from Auto-start.
    void RunEnded(const QByteArray& key);

    // The time column of every running phone, drawn anew (the clock moves without events).
    void RefreshTimes();

    // Tickets on ([STATION] TICKET=1): a phone starts only while it holds a ticket.
    void SetTicketsRequired(bool required);
    bool TicketsRequired() const { return m_ticketsRequired; }
    // Gives key's phone ticket (checked by CTicket already; empty: none). False, with nothing
    // changed, while its run goes (the run keeps the ticket it started with) or for no phone.
    // A ticket other than the last makes the phone new to Auto-start: a second repair of it.
    bool SetTicket(const QByteArray& key, const QString& ticket);
    // This host's runs today, per phone: each row takes its own figures; known: false when the
    // records could not be read.
    void ApplyDayCounts(const CDayCounts& counts, bool known);
    // "Today: 3 passed, 1 failed" of one phone, or "Today: ?".
    static QString TodayText(const StationPhone& phone);

    // "Writing boot 4/13 · Gone", "PASS", "Checking 40%", "Refused: REASON", "No permission"
    // and the like.
    static QString StateText(const StationPhone& phone);
    // "Refused: REASON".
    static QString RefusedText(const StationPhone& phone);
    // The key a listed phone has in the table.
    static QByteArray KeyOf(const ListedPhone& phone);
    static QByteArray SlotKey(const QString& label);
    // What the tiles above count: "5 PASS · 2 FAIL · 1 writing".
    QString CountsText() const;

  private:
    StationPhone* Mutable(const QByteArray& key);
    void RowChanged(const QByteArray& key);
    int Append(StationPhone phone);
    // A slot's phone arrived (or another phone took its place): new to Auto-start unless it
    // is the phone of the slot's last failure, back after its rescue reboot.
    void PhoneArrived(StationPhone& slot, const ListedPhone& listed);

    // A phone that left: its ticket was for it alone.
    void Left(StationPhone& phone);

    std::vector<StationPhone> m_phones;
    bool m_ticketsRequired = false;
};
