#pragma once

#include <QByteArray>

class CIniFile;

// The station's own settings in Config.ini, read once at its start: [STATION] TICKET=0 or 1
// (each tile takes a repair ticket before its phone may start). A value the station cannot use
// leaves the setting at its default and is kept for the window to tell.
class CStationSettings {
  public:
    // Reads ini; a missing file, section or key is the default, told to nobody.
    static CStationSettings Read(const CIniFile& ini);

    bool Tickets() const { return m_tickets; }
    // True when TICKET was given as neither 0 nor 1 (Tickets() is then false); the value as the
    // file holds it.
    bool TicketValueRefused() const { return m_ticketRefused; }
    QByteArray RefusedTicketValue() const { return m_refusedTicketValue; }

  private:
    bool m_tickets = false;
    bool m_ticketRefused = false;
    QByteArray m_refusedTicketValue;
};
