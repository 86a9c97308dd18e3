/*
 * Writes an sh script named fastboot into a temporary folder and steers it through files beside
 * it. The tests' side writes routes, listing and places; the script appends to calls and listings,
 * which are read back here. A call is noted first, then tried against the routes, and without a
 * match a pinned one is looked up in places. The script reads its tables afresh in each run, and a
 * waiting call reads places again every 0.1 s, so a change made here reaches a program that is
 * already running.
 */
#include "tests/support/FakeClient.h"

#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const QByteArray FakeClient::ANY("*");
const QByteArray FakeClient::UNPINNED("-");
const QByteArray
    FakeClient::NO_PERMISSION("no permissions (user root is not in the plugdev group); see "
                              "[http://developer.android.com/tools/device.html]");

namespace {

// Fields of the table's files and arguments of a noted call: no argument the tests hand over
// holds this character, and sh's read splits on it without merging empty fields.
const char SEPARATOR = '\037';

// sh, not a program of ours: a program must run the client as it runs the real one, and the
// real client must run as the program would run it, with the arguments changed only where a
// place or a serial names a simulated phone. Every call is noted in one write, since the
// clients of several phones run at once.
const char SCRIPT[] = R"SH(#!/bin/sh
d=${0%/*}
us='@SEPARATOR@'
if [ "$1" = devices ]; then
    printf '%s %s\n' "$(date +%s%N)" "$*" >> "$d/listings"
else
    line=
    for argument do line=$line$argument$us; done
    printf '%s\n' "$line" >> "$d/calls"
fi
pin=-
if [ "$1" = -s ]; then
    pin=$2
    shift 2
fi
call=" $* "
# The route is chosen inside the loop and taken after it, whose input is the table, never the
# call's.
to=
while IFS=$us read -r p c to what; do
    [ "$p" = '*' ] || [ "$p" = "$pin" ] || { to=; continue; }
    if [ -z "$c" ]; then
        [ "$1" != devices ] || { to=; continue; }
    else
        case "$call" in " $c "*) ;; *) to=; continue ;; esac
    fi
    break
done < "$d/routes"
case $to in
    phone) exec "$REAL_CLIENT" -s "$what" "$@" ;;
    client)
        [ "$pin" = - ] && exec "$REAL_CLIENT" "$@"
        exec "$REAL_CLIENT" -s "$pin" "$@" ;;
    okay) echo OKAY; exit 0 ;;
    quiet) exit 0 ;;
    hang) exec sleep 60 ;;
    script)
        [ "$pin" = - ] && exec /bin/sh "$d/$what" "$@"
        exec /bin/sh "$d/$what" -s "$pin" "$@" ;;
esac
if [ "$pin" = - ]; then
    if [ "$1" = devices ]; then
        cat "$d/listing"
        exit 0
    fi
    exec "$REAL_CLIENT" "$@"
fi
case $pin in tcp:*|udp:*) exec "$REAL_CLIENT" -s "$pin" "$@" ;; esac
told=
while :; do
    address=
    while IFS=$us read -r p a s; do
        [ -z "$address" ] && { [ "$p" = "$pin" ] || [ "$s" = "$pin" ]; } && address=$a
    done < "$d/places"
    [ -n "$address" ] && exec "$REAL_CLIENT" -s "$address" "$@"
    [ -n "$told" ] || echo "< waiting for $pin >" >&2
    told=1
    sleep 0.1
done
)SH";

// These words are the labels of the script's case on the route, so a new To needs a branch there
// too; a word without one falls through to the handling of unrouted calls.
const char* Word(FakeClient::To to) {
    switch (to) {
    case FakeClient::To::Phone:
        return "phone";
    case FakeClient::To::Client:
        return "client";
    case FakeClient::To::Okay:
        return "okay";
    case FakeClient::To::Quiet:
        return "quiet";
    case FakeClient::To::Hang:
        return "hang";
    case FakeClient::To::Script:
        return "script";
    }
    return "";
}

} // namespace

FakeClient::FakeClient() {
    if (!m_dir.isValid())
        return;
    QByteArray script(SCRIPT);
    const QByteArray real =
        QFile::encodeName(TestPaths::binDir() + QStringLiteral("/cmd/fastboot"));
    // The double quotes are replaced along with the name, so the path stands in single quotes and
    // sh neither splits it at blanks nor expands a $ in it.
    script.replace("\"$REAL_CLIENT\"", "'" + real + "'");
    script.replace("@SEPARATOR@", QByteArray(1, SEPARATOR));
    const QString path = m_dir.filePath(QStringLiteral("fastboot"));
    // The script must be executable for a program to start it, and routes must exist, even empty,
    // because the script's loop takes its input from that file.
    m_valid = writeFile(QStringLiteral("fastboot"), script) &&
              QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
              writeFile(QStringLiteral("routes"), QByteArray());
    setPhones({});
}

void FakeClient::setPhones(const QList<Phone>& phones) {
    QByteArray listing;
    QByteArray places;
    for (const Phone& phone : phones) {
        const QByteArray name = phone.noPermission       ? NO_PERMISSION
                                : phone.serial.isEmpty() ? QByteArray("????????????")
                                                         : phone.serial;
        // Pads without cutting: "SER1" gets 18 blanks before " fastboot", while a name longer than
        // 22 characters, such as NO_PERMISSION, stays whole.
        listing += name.leftJustified(22) + " fastboot";
        if (!phone.usbPath.isEmpty())
            listing += ' ' + phone.usbPath;
        listing += '\n';
        // A phone left out here is still listed, but a call pinned to it finds no address and
        // waits, unless a route takes it.
        if (!phone.noPermission && !phone.address.isEmpty())
            places += phone.usbPath + SEPARATOR + phone.address.toUtf8() + SEPARATOR +
                      phone.serial + '\n';
    }
    writeFile(QStringLiteral("listing"), listing);
    writeFile(QStringLiteral("places"), places);
}

void FakeClient::setListing(const QByteArray& text) {
    writeFile(QStringLiteral("listing"), text);
    writeFile(QStringLiteral("places"), QByteArray());
}

// The table keeps the list's order, since the script stops at the first match. It compares whole
// words: the call "flash sdi" matches "flash sdi x.img" but not "flash sdi2 x.img".
void FakeClient::setRoutes(const QList<Route>& routes) {
    QByteArray table;
    for (int i = 0; i < routes.size(); ++i) {
        const Route& route = routes[i];
        QByteArray what = route.what;
        // Commands may span several lines and a route is one line of the table, so they go to a
        // file of their own, "route-2" for the third route, written before the table that names
        // it.
        if (route.to == To::Script) {
            what = "route-" + QByteArray::number(i);
            writeFile(QString::fromLatin1(what), route.what + '\n');
        }
        table += route.pin + SEPARATOR + route.call + SEPARATOR + Word(route.to) + SEPARATOR +
                 what + '\n';
    }
    writeFile(QStringLiteral("routes"), table);
}

QStringList FakeClient::calls() const {
    QStringList joined;
    for (const QStringList& arguments : callArguments())
        joined << arguments.join(QLatin1Char(' '));
    return joined;
}

QList<QStringList> FakeClient::callArguments() const {
    QList<QStringList> calls;
    for (const QByteArray& line : readFile(QStringLiteral("calls")).split('\n')) {
        // The file's last line end leaves an empty piece; a call without arguments is noted as an
        // empty line and is passed over too.
        if (line.isEmpty())
            continue;
        QStringList arguments;
        for (const QByteArray& argument : line.split(SEPARATOR))
            arguments << QString::fromLocal8Bit(argument);
        arguments.removeLast(); // after the last separator
        calls << arguments;
    }
    return calls;
}

// Holds the calls whose first argument is devices; one with -s before it is noted among the calls.
// A line is the time, a blank and the arguments: "1700000000000000000 devices -l" gives "devices
// -l".
QStringList FakeClient::listings() const {
    QStringList listings;
    for (const QByteArray& line : readFile(QStringLiteral("listings")).split('\n'))
        if (!line.isEmpty())
            listings << QString::fromLocal8Bit(line.mid(line.indexOf(' ') + 1));
    return listings;
}

QList<qint64> FakeClient::listingTimes() const {
    QList<qint64> times;
    for (const QByteArray& line : readFile(QStringLiteral("listings")).split('\n'))
        if (!line.isEmpty())
            times << line.left(line.indexOf(' ')).toLongLong();
    return times;
}

QString FakeClient::programBeside(const QString& program, const QString& into) const {
    const QString folder = into.isEmpty() ? m_dir.filePath(QStringLiteral("program")) : into;
    const QString copy = folder + QLatin1Char('/') + QFileInfo(program).fileName();
    // Neither copy nor link replaces what exists, so a second call for the same folder returns an
    // empty path. cmd is a link to the client's own folder, so the copy follows later changes to
    // the tables, and must not outlive this object.
    if (!QDir().mkpath(folder) || !QFile::copy(program, copy) ||
        !QFile::link(dir(), folder + QStringLiteral("/cmd")))
        return QString();
    return copy;
}

bool FakeClient::writeFile(const QString& name, const QByteArray& bytes) const {
    // The bytes go to a temporary file that commit renames into place; after a failed or short
    // write the old file stays.
    QSaveFile file(m_dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

QByteArray FakeClient::readFile(const QString& name) const {
    // Before the first call there is no file to open, and the empty result becomes an empty list
    // in the readers.
    QFile file(m_dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
