#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// A fastboot client for what the real one cannot be made to print: phones at USB places (and
// ones it may not open), a listing that changes while a program runs, a call that hangs or
// answers in words of its own. It lives in a folder of its own: give dir() as the tool folder,
// or run the copy of a program that programBeside() makes (a program finds cmd/fastboot beside
// itself). Its table says what `devices` lists and where every other call goes; each call is
// noted. What a phone does with a write stays the real client's and phonesim's: a call that
// reaches a phone goes to the real client with the phone's network address for its -s.
class FakeClient {
  public:
    struct Phone {
        Phone(QByteArray usbPath, QByteArray serial, QString address = QString(),
              bool noPermission = false)
            : usbPath(std::move(usbPath)), serial(std::move(serial)), address(std::move(address)),
              noPermission(noPermission) {}
        QByteArray usbPath; // "usb:1-4.2"; empty: listed without a place
        QByteArray serial;  // what the listing shows; empty: "????????????"
        QString address;    // "tcp:127.0.0.1:PORT" of the phonesim behind it; empty: none
        bool noPermission;  // listed as the client lists a phone it may not open
    };

    // Where a call goes.
    enum class To {
        Phone,  // the real client, pinned to the phonesim at `what` (its address)
        Client, // the real client, the call unchanged
        Okay,   // prints OKAY and ends with status 0
        Quiet,  // ends with status 0, printing nothing
        Hang,   // never ends by itself (a minute)
        Script, // runs `what` as sh commands with the call's arguments, as a tool of its own
    };
    // A call that matches pin and call goes to `to`; the first route that matches is taken.
    struct Route {
        Route(QByteArray pin, QByteArray call, To to, QByteArray what = QByteArray())
            : pin(std::move(pin)), call(std::move(call)), to(to), what(std::move(what)) {}
        QByteArray pin;  // the call's -s value, ANY, or UNPINNED for a call without -s
        QByteArray call; // the call's first words after its -s ("flash sdi", "getvar",
                         // "devices"); empty: any call but a listing
        To to;
        QByteArray what; // To::Phone: the phone's address; To::Script: the commands
    };
    static const QByteArray ANY;
    static const QByteArray UNPINNED;
    // How the client lists a phone it may not open (for udev's rules).
    static const QByteArray NO_PERMISSION;

    // A client that lists no phone. Without a route, a call pinned to a listed phone's usb:
    // path or serial (the first phone of that serial) goes to the phonesim sitting there now;
    // one pinned to a place or serial with none waits, printing `< waiting for PIN >` as the
    // real client does, until a phone sits there; a call pinned to a network address, or not
    // pinned, goes to the real client unchanged.
    FakeClient();
    bool isValid() const { return m_valid; }
    QString dir() const { return m_dir.path(); }

    // The phones listed from now on, in the listing's order, padded as the client pads them.
    // Each file is replaced whole, so a listing running meanwhile reads the old table or the new.
    void setPhones(const QList<Phone>& phones);
    // The listing's exact text instead, for what a reader of listings must cope with; no phone
    // is then at any place.
    void setListing(const QByteArray& text);
    void setRoutes(const QList<Route>& routes);

    // Every call but the listings, in order, its arguments joined by blanks ("-s SER1 flash
    // modem /images/NON-HLOS.bin").
    QStringList calls() const;
    // The same with each argument whole.
    QList<QStringList> callArguments() const;
    // The arguments of every listing ("devices -l"), and when each began (ns since the epoch).
    QStringList listings() const;
    QList<qint64> listingTimes() const;

    // A copy of program in a folder of its own whose cmd/ is this client, as the programs are
    // installed beside theirs; its path, empty on failure. into: that folder instead (made as
    // needed), where a test wants the program's Config.ini beside it.
    QString programBeside(const QString& program, const QString& into = QString()) const;

  private:
    bool writeFile(const QString& name, const QByteArray& bytes) const;
    QByteArray readFile(const QString& name) const;

    QTemporaryDir m_dir;
    bool m_valid = false;
};
