#pragma once

#include "engine/run/CRunProgress.h"
#include "engine/run/RunVerdict.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One phone of the station (a slot, a phone at a place no slot names, or a network phone), as
// long as the session lasts: who it is, where it is, and how its runs go. CStationPhones keeps
// them and holds the rules by which they change.
struct StationPhone {
    // Where the phone is and whether a run of it goes. A run's outcome is its verdict, apart.
    enum class State {
        Absent,      // not listed: a slot with no phone at its place, or a phone that left
        Present,     // listed (a network phone always is), and no run of it goes
        Running,     // a run of it goes
        RunningGone, // a run of it goes on after it left the list: a write may wait without end
    };

    QByteArray key;       // its identity among the phones: the pin, else the usb: path, else the
                          // reason (a slot's: SlotKey of its label)
    QByteArray name;      // what the operator reads: the serial, else the usb: path
    QString slot;         // the slot's label; empty: a phone at a place no slot names
    QByteArray place;     // a slot's place (usb: path or tcp:HOST:PORT)
    QByteArray serial;    // the serial the client listed for the phone there now; may be empty
    QByteArray usbPath;   // where the client lists it; empty for a network phone
    QByteArray pin;       // what -s gets; empty: the phone can never be started
    bool network = false; // added by the operator (or a tcp: slot); never leaves by itself
    State state = State::Present;
    // The client's own text for a phone it may not open; empty: it may. Such a phone is never
    // started.
    QByteArray reason;

    // The last run's verdict: said while its thread ends, then how it ended (Stopped: with
    // none said). None: no run since the phone came, or a run going that has said nothing yet.
    std::optional<RunVerdict> verdict;
    QByteArray refusal;       // the guard's reason, with a Refused verdict
    QByteArray verdictSerial; // a slot's: the serial of its phone when its last run ended
    // Auto-start leaves it alone: its run ended, and a Start (or the phone leaving and coming
    // back, or another ticket) must come before another run.
    bool held = false;
    CRunProgress progress;

    // The repair ticket or IMEI scanned for the phone there now (tickets on); emptied when the
    // phone leaves, so the next phone needs its own.
    QString ticket;

    bool IsSlot() const { return !slot.isEmpty(); }
    bool IsPresent() const { return state == State::Present || state == State::Running; }
    bool IsRunning() const { return state == State::Running || state == State::RunningGone; }
    bool HasNoPermission() const { return !reason.isEmpty(); }
    // The tool said it waits for its phone ("< waiting for ... >"): the row it is at has not
    // begun.
    bool IsWaiting() const;
    // A slot with no phone in it and no run: shown plainly empty.
    bool IsEmptySlot() const { return IsSlot() && state == State::Absent && !verdict; }
    // The serial its run record carries: the phone's own where a slot pins it by its place.
    QByteArray RecordSerial() const { return IsSlot() && !serial.isEmpty() ? serial : pin; }
};
