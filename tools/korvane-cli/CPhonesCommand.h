#pragma once

// korvane-cli --phones: the phones the client lists now, one a line on standard output, so
// that an administrator can write Config.ini's [SLOTS]:
//   SERIAL<TAB>usb:PATH<TAB>STATE<TAB>SLOT
// with "-" for a field the phone has none of (a serial the client cannot read, a phone without
// a usb: path, a place no slot names). STATE is the client's word ("fastboot") or
// "no permissions". Entries of [SLOTS] that are left out are told on standard error first.
class CPhonesCommand {
  public:
    // 0 once the client has listed (phones or none), 1 when it could not (the reason on
    // standard error).
    int Run() const;
};
