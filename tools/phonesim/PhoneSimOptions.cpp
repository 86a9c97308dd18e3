/*
 * Turns the command line into a PhoneSimOptions and supplies the usage and help texts. parse walks
 * the arguments once; small lambdas fetch and check the values that several options share, and the
 * helpers above it parse numbers and text strictly, refusing trailing characters. The first bad
 * argument ends the walk with false and a message in error, while settings already stored in out
 * stay there. Rules about missing or combined options are checked after the loop, so the order of
 * options does not matter to them; help and version return before those checks.
 */
#include "tools/phonesim/PhoneSimOptions.h"

#include "tools/phonesim/PartitionStore.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool parseUnsigned(const char* text, int base, unsigned long long max, unsigned long long& out) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value.
    // Demanding a digit first rules that out, together with null and empty text.
    if (!text || !*text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old error would look like an overflow if it
    // were not cleared.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, base);
    // errno catches a number too big for the type, *end catches leftover text as in "12k", and max
    // is the caller's own limit. On a refusal out keeps its old value.
    if (errno || *end || v > max)
        return false;
    out = v;
    return true;
}

// Text that fits an answer of the phone: printable ASCII, short enough for one 256-byte reply.
bool isReplyText(const std::string& text) {
    // 200 of the 256 bytes leave 56 for whatever the reply puts around the text.
    if (text.size() > 200)
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// A finite number, fractions allowed.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = text ? std::strtod(text, &end) : 0;
    // For empty text *end is 0 as well, so *text needs its own test. isfinite refuses "inf" and
    // "nan", which strtod accepts, and overflows such as 1e999. Unlike parseUnsigned, this may
    // change out even when it fails.
    return text && *text && !*end && std::isfinite(out);
}

// A byte count, decimal or 0x hex.
bool parseBytes(const char* text, unsigned long long& out) {
    const bool hex = text && (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0);
    // Without the prefix the base is 10, so "010" is ten and not octal eight. The limit ~0ull
    // leaves the type's own range as the only upper bound.
    return parseUnsigned(hex ? text + 2 : text, hex ? 16 : 10, ~0ull, out);
}

} // namespace

std::string PhoneSimOptions::usage(const std::string& program) {
    return "Usage: " + program + " --store DIR [OPTION]...\n";
}

// The options and their defaults are literal text here, not derived from parse or the fields, so a
// change there needs the same change here.
const char* PhoneSimOptions::helpText() {
    return "A phone in fastboot mode on fastboot's TCP transport, for tests and training:\n"
           "fastboot reaches it with ANDROID_SERIAL=tcp:127.0.0.1:PORT. It prints \"PORT N\",\n"
           "serves until SIGINT or SIGTERM, and keeps each flashed partition in DIR.\n"
           "\n"
           "Options:\n"
           "  --store DIR                   where flashed partitions and journal.txt land\n"
           "  --port N                      TCP port on 127.0.0.1 (default 0: a free one)\n"
           "  --max-download-size BYTES     the size the phone offers (default 512 MiB)\n"
           "  --rate MBPS                   take downloads at this many MB/s\n"
           "  --fail-flash P                refuse the flash of partition P\n"
           "  --drop-during-download P      cut the connection halfway through P's upload\n"
           "  --hang-on P                   never answer the flash of P\n"
           "  --fail-reboot                 refuse the reboot\n"
           "  --product NAME                answer getvar product with NAME (default phonesim)\n"
           "  --variable NAME=VALUE         answer getvar NAME with VALUE (repeatable)\n"
           "  --partition-size P=BYTES      partition P holds BYTES (decimal or 0x hex;\n"
           "                                repeatable), listed by getvar all\n"
           "  --no-getvar-all               refuse getvar all\n"
           "  --slots a|b                   an A/B phone whose current slot is a or b: each\n"
           "                                partition P is P_a and P_b (its size, if given, is\n"
           "                                each slot's, and P_a.img, P_b.img are stored),\n"
           "                                has-slot:P says yes, set_active changes the slot\n"
           "                                and clears its unbootable mark\n"
           "  --unslotted P[,P...]          partitions without slots besides super, userdata,\n"
           "                                metadata and misc\n"
           "  --unbootable a|b              mark that slot unbootable (repeatable)\n"
           "  --logical P[,P...]            partitions inside super, seen by fastbootd only\n"
           "                                (P_a and P_b on an A/B phone); the client resizes\n"
           "                                them before each write\n"
           "  --super-size BYTES            super's size, the room of the logical partitions\n"
           "                                (decimal or 0x hex; listed as partition-size:super)\n"
           "  --reboot-pause SECONDS        a reboot keeps the phone away this long (default\n"
           "                                0; fractions allowed): its connection closes and\n"
           "                                its port refuses connections until it is back, in\n"
           "                                fastbootd after reboot-fastboot, else in the\n"
           "                                bootloader\n"
           "  --no-return                   after a reboot the port refuses connections for\n"
           "                                good, so the client keeps waiting\n"
           "  --snapshot-status STATE       answer getvar snapshot-update-status with STATE\n"
           "                                (snapshotted, merging, none...); snapshot-update\n"
           "                                cancel sets none; while snapshotted or merging,\n"
           "                                writes to super and the logical partitions fail\n"
           "  --discard                     take downloads without storing or hashing them\n"
           "                                (journal lines then show - for the hash)\n"
           "  --verbose                     every command to standard error\n"
           "  -h, --help                    show this help and exit\n"
           "  --version                     show the version and exit\n";
}

bool PhoneSimOptions::parse(int argc, char** argv, PhoneSimOptions& out, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // Taking the value moves i past it, so a branch must call this no more than once. It gives
        // null when the option is the last argument. The next argument is taken whatever it looks
        // like: "--store --verbose" names a folder "--verbose".
        auto value = [&]() -> const char* { return hasValue ? argv[++i] : nullptr; };
        auto partition = [&](std::set<std::string>& into) {
            const char* p = value();
            if (!p || !PartitionStore::isValidName(p)) {
                error = arg + " needs a partition name of letters, digits, '_' and '-'";
                return false;
            }
            // Repeating the option adds further names, and the same name given twice counts once.
            into.insert(p);
            return true;
        };
        auto partitionList = [&](std::set<std::string>& into) {
            const char* text = value();
            std::string list = text ? text : "";
            // The extra comma ends the last name like the others: "a,b" becomes "a,b," and yields
            // a and b. A missing or empty value becomes "," alone, whose empty name is refused, as
            // is the gap in "a,,b".
            list += ',';
            for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
                 start = comma + 1) {
                const std::string name = list.substr(start, comma - start);
                if (!PartitionStore::isValidName(name)) {
                    error = arg + " needs partition names of letters, digits, '_' and '-', " +
                            "separated by commas";
                    return false;
                }
                // Names ahead of a bad one are already in the set when the list is refused.
                into.insert(name);
            }
            return true;
        };
        auto slotName = [&](char& slot) {
            const char* text = value();
            // The whole text is compared, so "A" and "ab" are refused as well.
            if (!text || (std::strcmp(text, "a") != 0 && std::strcmp(text, "b") != 0)) {
                error = arg + " needs the slot a or b";
                return false;
            }
            slot = text[0];
            return true;
        };
        unsigned long long n = 0;
        if (arg == "--port") {
            if (!parseUnsigned(value(), 10, 65535, n)) {
                error = "--port needs a number from 0 to 65535";
                return false;
            }
            // The limit of 65535 above means that the cast loses nothing.
            out.port = uint16_t(n);
        } else if (arg == "--store") {
            const char* dir = value();
            if (!dir || !*dir) {
                error = "--store needs a folder";
                return false;
            }
            out.storeDir = dir;
        } else if (arg == "--max-download-size") {
            // download:%08x cannot name more than 32 bits' worth.
            const char* text = value();
            const bool hex =
                text && (std::strncmp(text, "0x", 2) == 0 || std::strncmp(text, "0X", 2) == 0);
            // The limit is the largest value a uint32_t holds, so the cast below keeps the number
            // whole. Zero parses without complaint and therefore has its own test.
            if (!parseUnsigned(hex ? text + 2 : text, hex ? 16 : 10, 0xFFFFFFFFull, n) || n == 0) {
                error = "--max-download-size needs a byte count from 1 to 4294967295";
                return false;
            }
            out.maxDownloadSize = uint32_t(n);
        } else if (arg == "--rate") {
            double rate = 0;
            // parseNumber has already refused NaN, which would otherwise slip past rate <= 0, as
            // every such comparison with NaN is false.
            if (!parseNumber(value(), rate) || rate <= 0) {
                error = "--rate needs a positive number of megabytes per second";
                return false;
            }
            out.rateMBps = rate;
        } else if (arg == "--fail-flash") {
            if (!partition(out.failFlash))
                return false;
        } else if (arg == "--drop-during-download") {
            if (!partition(out.dropDuringDownload))
                return false;
        } else if (arg == "--hang-on") {
            if (!partition(out.hangOn))
                return false;
        } else if (arg == "--product") {
            const char* name = value();
            if (!name || !isReplyText(name)) {
                error = "--product needs a name of printable characters";
                return false;
            }
            out.product = name;
        } else if (arg == "--variable") {
            const char* text = value();
            // The first '=' splits the text, so "a=b=c" gives the name "a" and the value "b=c".
            const char* equals = text ? std::strchr(text, '=') : nullptr;
            const std::string name = equals ? std::string(text, equals) : std::string();
            // equals is tested first, so equals + 1 is not reached with a null pointer. The value
            // may be empty but the name may not, and "all" is kept for the request that lists
            // everything.
            if (!equals || name.empty() || !isReplyText(name) || !isReplyText(equals + 1) ||
                name == "all") {
                error = "--variable needs NAME=VALUE of printable characters";
                return false;
            }
            // A later value for the same name replaces the earlier one.
            out.variables[name] = equals + 1;
        } else if (arg == "--partition-size") {
            const char* text = value();
            const char* equals = text ? std::strchr(text, '=') : nullptr;
            const std::string name = equals ? std::string(text, equals) : std::string();
            if (!equals || !PartitionStore::isValidName(name) || !parseBytes(equals + 1, n)) {
                error = "--partition-size needs PARTITION=BYTES";
                return false;
            }
            out.partitionSizes[name] = n;
        } else if (arg == "--super-size") {
            if (!parseBytes(value(), n)) {
                error = "--super-size needs a byte count";
                return false;
            }
            // This is the same entry that --partition-size super=BYTES sets, so whichever of the
            // two comes last wins.
            out.partitionSizes["super"] = n;
        } else if (arg == "--slots") {
            // A repeated --slots keeps only the last slot, whereas --unbootable below collects
            // each slot it is given.
            if (!slotName(out.slot))
                return false;
        } else if (arg == "--unbootable") {
            char slot = 0;
            if (!slotName(slot))
                return false;
            out.unbootable.insert(slot);
        } else if (arg == "--unslotted") {
            if (!partitionList(out.unslotted))
                return false;
        } else if (arg == "--logical") {
            if (!partitionList(out.logical))
                return false;
            // This can only be asked once the list is stored, as partitionList checks the spelling
            // of names and not their meaning.
            if (out.logical.count("super")) {
                error = "--logical: super holds the logical partitions, it is none of them";
                return false;
            }
        } else if (arg == "--reboot-pause") {
            double seconds = 0;
            // Zero is allowed here, unlike for --rate, and means no pause; the upper limit is 24
            // hours.
            if (!parseNumber(value(), seconds) || seconds < 0 || seconds > 86400) {
                error = "--reboot-pause needs a number of seconds from 0 to 86400";
                return false;
            }
            out.rebootPauseSeconds = seconds;
        } else if (arg == "--no-return") {
            out.noReturn = true;
        } else if (arg == "--snapshot-status") {
            const char* text = value();
            // isReplyText accepts empty text, so an empty state has to be refused separately.
            if (!text || !*text || !isReplyText(text)) {
                error = "--snapshot-status needs a state of printable characters";
                return false;
            }
            out.snapshotStatus = text;
        } else if (arg == "--no-getvar-all") {
            out.noGetvarAll = true;
        } else if (arg == "--fail-reboot") {
            out.failReboot = true;
        } else if (arg == "--discard") {
            out.discard = true;
        } else if (arg == "--verbose") {
            out.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            out.help = true;
            // Returning here skips the checks after the loop, so --help works without --store.
            // Arguments before it have already been checked and can still fail first; those after
            // it are not read.
            return true;
        } else if (arg == "--version") {
            out.version = true;
            return true;
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    if (out.storeDir.empty()) {
        error = "--store DIR is required";
        return false;
    }
    // A slot of 0 stands for no --slots. Testing this after the loop lets "--unbootable a --slots
    // b" pass in either order.
    if (!out.slot && !out.unbootable.empty()) {
        error = "--unbootable needs --slots";
        return false;
    }
    return true;
}
