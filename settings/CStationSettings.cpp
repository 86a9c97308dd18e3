#include "settings/CStationSettings.h"

#include "settings/CIniFile.h"

CStationSettings CStationSettings::Read(const CIniFile& ini) {
    CStationSettings settings;
    // A line break cannot stand in a value, so it tells a missing key from an empty value.
    const QByteArray missing("\n");
    const QByteArray value = ini.ReadBytes("STATION", "TICKET", missing);
    if (value == "1") {
        settings.m_tickets = true;
    } else if (value != "0" && value != missing) {
        settings.m_ticketRefused = true;
        settings.m_refusedTicketValue = value;
    }
    return settings;
}
