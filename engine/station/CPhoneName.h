#pragma once

#include "engine/run/CheckAnswer.h"

#include <QByteArray>

// The rule for a phone's name that the operator gives (korvane-cli's --serial, the station's
// --phone and its phone entry). The name goes to the client as one argument after -s, so it must
// arrive as these very bytes: an altered name could reach another phone, or none.
class CPhoneName {
  public:
    // Not empty, no NUL, text in the local encoding.
    static bool CanHandOver(const QByteArray& name);
    // tcp:HOST[:PORT] or udp:HOST[:PORT]: a network phone the station can add. Any other name
    // would be a phone the client waits for without end.
    static bool IsNetworkPhone(const QByteArray& name);
    // Whether the station can add name as a network phone; refused with the operator's words.
    static CheckAnswer CheckNetworkPhone(const QByteArray& name);
};
