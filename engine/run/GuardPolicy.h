#pragma once

#include "engine/run/SigningPolicy.h"

#include <QByteArray>

// What a shop demands of every image set, from Config.ini's [GUARD] section: REQUIRE_SUMS=1
// refuses a set without SHA256SUMS, REQUIRE_INFO=1 one without android-info.txt. A missing key
// or 0 requires nothing; any other value refuses every run until it is mended. The signature
// rule is the administrator's (signing, from Login.ini): Config.ini, which operators and the
// station write, can never name keys or make it weaker, and one that tries is told so.
struct GuardPolicy {
    bool requireSums = false;
    bool requireInfo = false;
    QByteArray error;  // non-empty: a value that is neither 0 nor 1, in the operator's words
    QByteArray notice; // non-empty: Config.ini names what only Login.ini may say (it is ignored)
    SigningPolicy signing;

    // The policy from the values as stored (null: the key is absent).
    static GuardPolicy FromValues(const QByteArray& requireSums, const QByteArray& requireInfo);
    // The policy of Config.ini in the current directory; a file that cannot be read requires
    // nothing, as an absent one does. signing is left as it is made.
    static GuardPolicy FromConfig();
};
