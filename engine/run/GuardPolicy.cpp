/*
 * Turns stored settings into the demands on an image set. FromConfig reads them and leaves the
 * judging to FromValues, which touches no file. Administrator keys found there only add a notice,
 * never an error.
 */
#include "engine/run/GuardPolicy.h"

#include "engine/run/OperatorTexts.h"
#include "settings/CIniFile.h"

namespace {

constexpr const char* SECTION = "GUARD";
constexpr const char* SUMS_KEY = "REQUIRE_SUMS";
constexpr const char* INFO_KEY = "REQUIRE_INFO";

// false for a value that is neither absent, 0 nor 1.
bool ReadFlag(const QByteArray& value, bool& flag) {
    // An empty value that is not null is refused: only null counts as absent.
    flag = value == "1";
    return value.isNull() || value == "0" || value == "1";
}

} // namespace

GuardPolicy GuardPolicy::FromValues(const QByteArray& requireSums, const QByteArray& requireInfo) {
    GuardPolicy policy;
    // With two bad values only the first is named and requireInfo stays false, unread, so error
    // has to be looked at before the flags.
    if (!ReadFlag(requireSums, policy.requireSums))
        policy.error = OperatorTexts::GuardSettingInvalid(SUMS_KEY);
    else if (!ReadFlag(requireInfo, policy.requireInfo))
        policy.error = OperatorTexts::GuardSettingInvalid(INFO_KEY);
    return policy;
}

GuardPolicy GuardPolicy::FromConfig() {
    CIniFile config;
    if (!config.SetConfigFile())
        return GuardPolicy();
    GuardPolicy policy = FromValues(config.ReadBytes(SECTION, SUMS_KEY, QByteArray()),
                                    config.ReadBytes(SECTION, INFO_KEY, QByteArray()));
    QByteArrayList ignored;
    // Presence alone counts here, so even a key set to 0 is told.
    for (const char* key : {SigningPolicy::KEYS_KEY, SigningPolicy::REQUIRED_KEY})
        if (!config.ReadBytes(SECTION, key, QByteArray()).isNull())
            ignored << key;
    if (!ignored.isEmpty())
        policy.notice = OperatorTexts::AdminKeysInConfig(ignored.join(" and "));
    return policy;
}
