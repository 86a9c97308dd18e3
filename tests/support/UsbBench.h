#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A bench of USB places for tests, in a client folder of its own (give dir() as the tool
// folder): its fastboot lists the phones at their usb: places as `devices -l` prints real
// ones, and hands every call pinned to a place (`-s usb:PATH ...`) to the real client with the
// network address of the phone sitting there now. The real client lists no simulated phone on
// USB, so only this part is faked; the writes are the real client's into phonesim. A call
// pinned by a serial goes to the first phone of that serial. A call for an empty place (or a
// serial no phone has) waits, printing `< waiting for PIN >`, until a phone sits there.
class UsbBench {
  public:
    struct Phone {
        QByteArray usbPath;        // "usb:1-4.2"
        QByteArray serial;         // what the listing shows; empty: "????????????"
        QString address;           // "tcp:127.0.0.1:PORT" of the phonesim behind it
        bool noPermission = false; // listed as the client lists a phone it may not open
    };

    UsbBench();
    bool isValid() const { return m_valid; }
    QString dir() const { return m_dir.path(); }
    // The phones at their places from now on, in the listing's order; the files are replaced
    // whole, so a listing running meanwhile reads the old bench or the new one.
    void setPhones(const QList<Phone>& phones);
    // Every call's arguments, one line each, in order.
    QStringList calls() const;

  private:
    void writeFile(const QString& name, const QByteArray& bytes);

    QTemporaryDir m_dir;
    bool m_valid = false;
};
