/*
 * Turns the raw label and place entries of the bench into a checked list in which no label and no
 * place occurs twice. FromEntries tests the entries in turn and either appends a slot or adds one
 * line to the problems, so a bad entry does not cost the good ones. Places go through NormalPlace
 * first, which gives a tcp: place its port in one spelling; the lookups are plain comparisons and
 * depend on that.
 */
#include "engine/station/CSlotTable.h"

#include "engine/run/OperatorTexts.h"

namespace {

bool IsPathChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
           c == '-' || c == '_';
}

bool IsHostChar(char c) {
    return IsPathChar(c);
}

bool AllOf(const QByteArray& text, bool (*ok)(char)) {
    for (char c : text)
        if (!ok(c))
            return false;
    // Empty text fails as well, so neither "usb:" alone nor a tcp: place without a host gets
    // through.
    return !text.isEmpty();
}

// "HOST" or "[v6]" with an optional ":PORT"; false when it is neither.
bool SplitHostPort(const QByteArray& rest, QByteArray* host, int* port) {
    QByteArray portText;
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        // Below 2 covers both a missing bracket (-1) and an empty pair "[]" (1).
        if (close < 2)
            return false;
        *host = rest.left(close + 1);
        for (char c : rest.mid(1, close - 1))
            if (!(c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                  (c >= 'A' && c <= 'F')))
                return false;
        const QByteArray after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return false;
        portText = after.mid(1);
        // A colon with nothing behind it is refused, while no colon at all takes the default port:
        // "[::1]:" fails, "[::1]" passes.
        if (after.startsWith(':') && portText.isEmpty())
            return false;
    } else {
        // A v6 address needs its brackets: "fe80::1" splits here into host "fe80" and port ":1",
        // which the digit test below refuses.
        const qsizetype colon = rest.indexOf(':');
        *host = colon < 0 ? rest : rest.left(colon);
        if (!AllOf(*host, IsHostChar))
            return false;
        if (colon >= 0) {
            portText = rest.mid(colon + 1);
            if (portText.isEmpty())
                return false;
        }
    }
    if (portText.isEmpty()) {
        *port = CSlotTable::DEFAULT_TCP_PORT;
        return true;
    }
    // At most five digits keep toInt clear of overflow; 99999 gets past this and fails the range
    // test.
    if (portText.size() > 5)
        return false;
    for (char c : portText)
        if (c < '0' || c > '9')
            return false;
    *port = portText.toInt();
    return *port >= 1 && *port <= 65535;
}

} // namespace

QByteArray CSlotTable::NormalPlace(const QByteArray& value) {
    if (value.startsWith("usb:"))
        return AllOf(value.mid(4), IsPathChar) ? value : QByteArray();
    if (value.startsWith("tcp:")) {
        QByteArray host;
        int port = 0;
        if (!SplitHostPort(value.mid(4), &host, &port))
            return QByteArray();
        // The port is written anew from its number, so "tcp:pc", "tcp:pc:5554" and "tcp:pc:05554"
        // all become "tcp:pc:5554" and count as one place.
        return "tcp:" + host + ':' + QByteArray::number(port);
    }
    return QByteArray();
}

// Accepts udp: too, which NormalPlace does not, so a udp: address can pass here and still be no
// slot's place.
bool CSlotTable::IsNetworkAddress(const QByteArray& value) {
    if (!value.startsWith("tcp:") && !value.startsWith("udp:"))
        return false;
    QByteArray host;
    int port = 0;
    return SplitHostPort(value.mid(4), &host, &port);
}

bool CSlotTable::IsValidLabel(const QString& label) {
    if (label.isEmpty() || label != label.trimmed())
        return false;
    for (const QChar c : label)
        if (c.category() == QChar::Other_Control || c == QLatin1Char('=') ||
            c == QLatin1Char('[') || c == QLatin1Char(';') || c == QLatin1Char('#'))
            return false;
    return true;
}

CSlotTable CSlotTable::FromEntries(const QList<QPair<QByteArray, QByteArray>>& entries) {
    CSlotTable table;
    for (const auto& [key, value] : entries) {
        const QString label = QString::fromUtf8(key);
        const QString shown = QString::fromUtf8(value);
        // Only slots already accepted are searched, so a label whose first entry was left out can
        // still be taken by a later one.
        if (table.IndexOfLabel(label) >= 0) {
            table.m_problems.append(
                QString::fromLatin1(OperatorTexts::SLOT_LABEL_TWICE).arg(label));
            continue;
        }
        const QByteArray place = NormalPlace(value);
        if (place.isEmpty()) {
            table.m_problems.append(
                QString::fromLatin1(OperatorTexts::SLOT_PLACE_INVALID).arg(label, shown));
            continue;
        }
        const int taken = table.IndexOfPlace(place);
        if (taken >= 0) {
            table.m_problems.append(QString::fromLatin1(OperatorTexts::SLOT_PLACE_TAKEN)
                                        .arg(label, shown, table.m_slots.at(taken).label));
            continue;
        }
        table.m_slots.append({label, place});
    }
    return table;
}

int CSlotTable::IndexOfPlace(const QByteArray& place) const {
    for (qsizetype i = 0; i < m_slots.size(); ++i)
        if (m_slots.at(i).place == place)
            return int(i);
    return -1;
}

int CSlotTable::IndexOfLabel(const QString& label) const {
    for (qsizetype i = 0; i < m_slots.size(); ++i)
        if (m_slots.at(i).label == label)
            return int(i);
    return -1;
}
