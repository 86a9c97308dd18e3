// The client's device listing on arbitrary bytes: never a crash or a hang, and every pin a run
// would hand to -s names one phone only: the phone's own serial or its usb: path, never a
// network transport, never the pin of another phone of the same listing, none for a phone the
// client may not open. With slots, a phone at a slot's place takes that slot and is pinned by
// the place or not at all.
#include "engine/station/CPhoneListing.h"
#include "engine/station/CSlotTable.h"

#include <QByteArray>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckPins(const QList<ListedPhone>& phones) {
    QSet<QByteArray> pins;
    for (const ListedPhone& phone : phones) {
        Check(!phone.Name().isEmpty() || phone.pin.isEmpty());
        if (phone.pin.isEmpty())
            continue;
        Check(!phone.noPermission);
        Check(phone.pin == phone.serial || phone.pin == phone.usbPath);
        Check(!phone.pin.startsWith("tcp:") && !phone.pin.startsWith("udp:"));
        Check(!pins.contains(phone.pin));
        pins.insert(phone.pin);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray output(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckPins(CPhoneListing::Parse(output));
    static const CSlotTable slots =
        CSlotTable::FromEntries({{"1", "usb:1-2"}, {"2", "usb:1-3"}, {"3", "tcp:h"}});
    const QList<ListedPhone> placed = CPhoneListing::Parse(output, slots);
    CheckPins(placed);
    for (const ListedPhone& phone : placed) {
        const int slot = phone.usbPath.isEmpty() ? -1 : slots.IndexOfPlace(phone.usbPath);
        Check(phone.slot == (slot < 0 ? QString() : slots.Slots().at(slot).label));
        Check(slot < 0 || phone.pin.isEmpty() || phone.pin == phone.usbPath);
    }
    return 0;
}
