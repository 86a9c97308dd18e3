#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One place on the bench, as the operator names it.
struct StationSlot {
    QString label;    // what the operator reads: "1", "A3"
    QByteArray place; // "usb:1-4.2" as the client lists it, or "tcp:HOST:PORT" (port filled in)
};

// The bench's slots, from Config.ini's [SLOTS] in file order: each key a label, each value a
// place. A phone is matched to a slot by its place, never by its serial: serials are shared and
// change between modes, a port does not. Entries that cannot be slots are told in Problems()
// and left out; the rest stand.
class CSlotTable {
  public:
    // Config.ini's section of the slots.
    static constexpr const char* SECTION = "SLOTS";
    // The client's port for tcp: without one.
    static constexpr int DEFAULT_TCP_PORT = 5554;

    CSlotTable() = default;
    // entries as CIniFile::ReadSection gives them.
    static CSlotTable FromEntries(const QList<QPair<QByteArray, QByteArray>>& entries);

    const QList<StationSlot>& Slots() const { return m_slots; }
    bool IsEmpty() const { return m_slots.isEmpty(); }
    // One line per entry left out, "[SLOTS] 4: usb:1-4.2 is slot 2's place already" and the like.
    const QStringList& Problems() const { return m_problems; }
    // The slot whose place is place (as NormalPlace gives it), or -1.
    int IndexOfPlace(const QByteArray& place) const;
    int IndexOfLabel(const QString& label) const;

    // value as a slot's place: "usb:PATH" unchanged, "tcp:HOST[:PORT]" with the port filled in;
    // empty when it is neither (a typo, a blank inside, a port out of range).
    static QByteArray NormalPlace(const QByteArray& value);
    // tcp:HOST[:PORT] or udp:HOST[:PORT], as the client reaches a network phone.
    static bool IsNetworkAddress(const QByteArray& value);
    // A label Config.ini can hold as a key and the operator can read.
    static bool IsValidLabel(const QString& label);

  private:
    QList<StationSlot> m_slots;
    QStringList m_problems;
};
