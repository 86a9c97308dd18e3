#include "engine/station/CPhoneListing.h"

#include "engine/station/CSlotTable.h"
#include "engine/tool/CFastbootRunner.h"
#include "engine/tool/CToolChild.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>

namespace {

// The client's word for a phone in fastboot mode, and what it prints for an empty serial.
const char INTERFACE[] = "fastboot";
const char EMPTY_SERIAL[] = "????????????";
const char NO_PERMISSION[] = "no permissions";
// How long one wait on the client lasts before the stop is looked at again.
constexpr int STOP_POLL_MS = 50;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The last blank-separated word of text, taken off it (trailing blanks first).
QByteArray TakeLastWord(QByteArray& text) {
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    qsizetype start = text.size();
    while (start > 0 && !IsBlank(text.at(start - 1)))
        --start;
    const QByteArray word = text.mid(start);
    text.truncate(start);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return word;
}

// Plain form "SERIAL<TAB>fastboot"; long form "SERIAL<padding> fastboot usb:PATH", where the
// serial may hold blanks (the no-permission text does).
bool ParseLine(QByteArray line, ListedPhone* phone) {
    if (line.endsWith('\r'))
        line.chop(1);
    QByteArray serial = line;
    QByteArray last = TakeLastWord(serial);
    if (last.startsWith("usb:")) {
        phone->usbPath = last;
        last = TakeLastWord(serial);
    }
    // Without a usb: path only the client's own word shows that the line is a phone.
    if (last.isEmpty() || (phone->usbPath.isEmpty() && last != INTERFACE))
        return false;
    while (!serial.isEmpty() && IsBlank(serial.front()))
        serial.remove(0, 1);
    if (serial.isEmpty())
        return false;
    if (serial.startsWith(NO_PERMISSION)) {
        phone->noPermission = true;
        phone->reason = serial;
    } else if (serial != EMPTY_SERIAL) {
        phone->serial = serial;
    }
    return true;
}

// A serial that -s would read as a transport ("tcp:HOST:PORT" reaches a host on the network)
// or that cannot reach the tool unchanged does not name this phone.
bool PinsByItself(const QByteArray& serial) {
    for (const char* transport : {"tcp:", "udp:", "usb:"})
        if (serial.startsWith(transport))
            return false;
    return CFastbootRunner::CanHandOver(serial.constData());
}

} // namespace

QByteArray ListedPhone::Name() const {
    if (!serial.isEmpty())
        return serial;
    if (!usbPath.isEmpty())
        return usbPath;
    return reason;
}

bool ListedPhone::operator==(const ListedPhone& other) const {
    return serial == other.serial && usbPath == other.usbPath && pin == other.pin &&
           noPermission == other.noPermission && reason == other.reason && slot == other.slot;
}

QList<ListedPhone> CPhoneListing::Parse(const QByteArray& output) {
    return Parse(output, CSlotTable());
}

QList<ListedPhone> CPhoneListing::Parse(const QByteArray& output, const CSlotTable& slots) {
    QList<ListedPhone> phones;
    for (const QByteArray& line : output.split('\n')) {
        ListedPhone phone;
        if (ParseLine(line, &phone))
            phones.append(phone);
    }
    QHash<QByteArray, int> seen;
    QHash<QByteArray, int> seenPaths;
    for (const ListedPhone& phone : phones) {
        if (!phone.serial.isEmpty())
            ++seen[phone.serial];
        if (!phone.usbPath.isEmpty())
            ++seenPaths[phone.usbPath];
    }
    for (ListedPhone& phone : phones) {
        const int slot = phone.usbPath.isEmpty() ? -1 : slots.IndexOfPlace(phone.usbPath);
        if (slot >= 0)
            phone.slot = slots.Slots().at(slot).label;
        if (phone.noPermission)
            continue; // the client cannot open it: never started
        if (slot >= 0) {
            // The slot's runs go to its port, whichever phone sits there now.
            if (seenPaths.value(phone.usbPath) == 1)
                phone.pin = phone.usbPath;
        } else if (!phone.serial.isEmpty() && seen.value(phone.serial) == 1 &&
                   PinsByItself(phone.serial))
            phone.pin = phone.serial;
        else if (seenPaths.value(phone.usbPath) == 1)
            phone.pin = phone.usbPath;
        // else: a path listed twice cannot tell the two apart, and two runs on one phone
        // would write it at once; such a phone stays without a pin.
    }
    return phones;
}

bool CPhoneListing::Run(const QString& toolPath, const std::function<bool()>& stopping,
                        std::chrono::milliseconds timeout, QByteArray* output, QString* reason) {
    QStringList arguments;
    for (const QByteArray& argument : Arguments())
        arguments << QString::fromLatin1(argument);
    QProcess process;
    process.setProgram(toolPath);
    process.setArguments(arguments);
    // The listing is on standard output; the client's complaints are not phones.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    CToolChild::TieToStarter(process);
    process.start();
    if (!process.waitForStarted(-1)) {
        *reason = process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning) {
        if ((stopping && stopping()) || timer.elapsed() > timeout.count()) {
            process.kill();
            process.waitForFinished(-1);
            *reason = QStringLiteral("%1 devices -l did not end in time").arg(toolPath);
            return false;
        }
        process.waitForReadyRead(STOP_POLL_MS);
        *output += process.readAllStandardOutput();
    }
    process.waitForFinished(-1);
    *output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit) {
        *reason = QStringLiteral("%1 devices -l crashed").arg(toolPath);
        return false;
    }
    if (process.exitCode() != 0) {
        *reason = QStringLiteral("%1 devices -l ended with status %2")
                      .arg(toolPath)
                      .arg(process.exitCode());
        return false;
    }
    return true;
}
