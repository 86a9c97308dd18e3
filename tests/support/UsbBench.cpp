/*
 * Puts a shell script in the place of the fastboot client and steers it through files in a
 * temporary folder. The constructor writes the script with the real client's path filled in.
 * setPhones writes listing and places, which the script reads, and the script appends its
 * arguments to calls, which the method of that name reads back. The files are the only link
 * between the two sides, so their line formats must agree.
 */
#include "tests/support/UsbBench.h"

#include "tests/support/TestPaths.h"

#include <QFile>
#include <QSaveFile>

namespace {

// sh, not a program of ours: the real client must run as the station would run it, with the
// arguments changed only where -s names a place.
const char SCRIPT[] = R"(#!/bin/sh
d=$(dirname "$0")
printf '%s\n' "$*" >> "$d/calls"
if [ "$1" = devices ]; then cat "$d/listing"; exit 0; fi
if [ "$1" = -s ]; then
    case "$2" in tcp:*|udp:*) ;; *)
        pin=$2
        shift 2
        told=
        while :; do
            address=
            while read -r p a s; do
                [ -z "$address" ] && { [ "$p" = "$pin" ] || [ "$s" = "$pin" ]; } && address=$a
            done < "$d/places"
            [ -n "$address" ] && exec "$REAL_CLIENT" -s "$address" "$@"
            [ -n "$told" ] || echo "< waiting for $pin >" >&2
            told=1
            sleep 0.1
        done;;
    esac
fi
exec "$REAL_CLIENT" "$@"
)";

} // namespace

UsbBench::UsbBench() {
    if (!m_dir.isValid())
        return;
    QByteArray script(SCRIPT);
    const QByteArray real =
        QFile::encodeName(TestPaths::binDir() + QStringLiteral("/cmd/fastboot"));
    // The placeholder goes together with its double quotes; in single quotes the shell expands
    // nothing in the path.
    script.replace("\"$REAL_CLIENT\"", "'" + real + "'");
    QFile file(m_dir.filePath(QStringLiteral("fastboot")));
    if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return;
    // Linux refuses to execute a file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Creates both files empty, so that the script finds them even before any phone is set.
    setPhones({});
    m_valid = true;
}

// A script waiting for its pin reads places again about every 0.1 s, so a phone added here
// releases it without a new call.
void UsbBench::setPhones(const QList<Phone>& phones) {
    QByteArray listing;
    QByteArray places;
    for (const Phone& phone : phones) {
        QByteArray name =
            phone.noPermission
                ? QByteArray("no permissions (user root is not in the plugdev "
                             "group); see [http://developer.android.com/tools/"
                             "device.html]")
                : (phone.serial.isEmpty() ? QByteArray("????????????") : phone.serial);
        listing += name.leftJustified(22) + " fastboot " + phone.usbPath + '\n';
        if (!phone.noPermission)
            places += phone.usbPath + ' ' + phone.address.toUtf8() + ' ' + phone.serial + '\n';
    }
    writeFile(QStringLiteral("listing"), listing);
    writeFile(QStringLiteral("places"), places);
}

// The file appears with the first call; until then the list is empty.
QStringList UsbBench::calls() const {
    QFile file(m_dir.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// commit renames the finished file over the old one, and a script that already has the old one
// open reads that to its end.
void UsbBench::writeFile(const QString& name, const QByteArray& bytes) {
    QSaveFile file(m_dir.filePath(name));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.commit();
    }
}
