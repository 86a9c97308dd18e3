#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class CSlotTable;
#include <chrono>
#include <functional>

// One phone as `fastboot devices -l` lists it.
struct ListedPhone {
    QByteArray serial;  // as the client printed it; empty for "????????????" and no permission
    QByteArray usbPath; // "usb:1-2" from -l; empty when the client gave none
    // What a run hands to -s: the serial, or the usb: path when the serial cannot tell this
    // phone from another (empty, shared with another phone, or itself naming a transport).
    // Empty: the phone cannot be started.
    QByteArray pin;
    // The client may not open the phone; reason holds its own text in place of the serial.
    bool noPermission = false;
    QByteArray reason;
    // The label of the slot whose place this is; empty when no slot names it. A phone at a
    // slot's place is pinned by that place, whatever its serial.
    QString slot;

    // What the operator reads for the phone: the serial, else the usb: path, else the reason.
    QByteArray Name() const;
    bool operator==(const ListedPhone& other) const;
    bool operator!=(const ListedPhone& other) const { return !(*this == other); }
};

// Reads the client's device listing line by line; a line that is no phone is skipped. A phone
// the client may not open is shown with OperatorTexts::NO_PERMISSION_HINT.
class CPhoneListing {
  public:
    // The arguments that make the client print the listing.
    static QList<QByteArray> Arguments() { return {"devices", "-l"}; }
    // Every phone of output, in the client's order, each with its pin chosen and, where slots
    // name its place, its slot.
    static QList<ListedPhone> Parse(const QByteArray& output);
    static QList<ListedPhone> Parse(const QByteArray& output, const CSlotTable& slots);
    // Runs the client at toolPath for one listing: true with its standard output, or false with
    // the reason (it could not start, crashed, failed, or had not ended after timeout or when
    // stopping answered true; it is ended then).
    static bool Run(const QString& toolPath, const std::function<bool()>& stopping,
                    std::chrono::milliseconds timeout, QByteArray* output, QString* reason);
};
