// The client's device listing on arbitrary bytes: never a crash or a hang, and every pin a run
// would hand to -s names one phone only: the phone's own serial or its usb: path, never a
// network transport, never the pin of another phone of the same listing, none for a phone the
// client may not open.
#include "engine/station/CPhoneListing.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray output(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<ListedPhone> phones = CPhoneListing::Parse(output);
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
    return 0;
}
