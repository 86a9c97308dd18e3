#pragma once

#include "engine/run/MinisignKey.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The administrator's rule for signed image sets, from [GUARD] of Login.ini beside the programs
// (the file behind the Login password, which operators cannot write): the keys a shop trusts,
// TRUSTED_KEYS=PATH[;PATH...] (a minisign public key file, or a folder of *.pub files; a path
// that is not absolute is taken from Login.ini's own folder, never from the current one), and
// REQUIRE_SIGNATURE=1, which refuses a set without a valid signature by one of them. Without
// TRUSTED_KEYS the package's folder DEFAULT_KEYS holds them; without REQUIRE_SIGNATURE (or with
// 0) a set may be unsigned, but a signature present is still verified. A value or a key that
// cannot be used, or a Login.ini that cannot be read, refuses every run until it is mended.
struct SigningPolicy {
    bool required = false;
    std::vector<MinisignKey> keys;
    QByteArray error; // non-empty: what cannot be used, in the operator's words

    static constexpr const char* SECTION = "GUARD";
    static constexpr const char* KEYS_KEY = "TRUSTED_KEYS";
    static constexpr const char* REQUIRED_KEY = "REQUIRE_SIGNATURE";
    static constexpr const char* DEFAULT_KEYS = KORVANE_TRUSTED_KEYS_DIR;

    // The rule of the Login.ini at path; a file that is not there (nor the file behind its
    // link) requires nothing and trusts the keys of DEFAULT_KEYS.
    static SigningPolicy FromAdminFile(const QString& path);
    // Login.ini beside the running executable. Needs no QCoreApplication.
    static QString AdminFilePath();
};
