// phonesim: plays a phone in fastboot mode on fastboot's TCP transport, for tests and demos.
// The real client reaches it with ANDROID_SERIAL=tcp:127.0.0.1:PORT. It serves one connection
// after another until SIGTERM or SIGINT, then exits 0.
//
// The store folder gets <partition>.img for each flashed partition (P_a.img and P_b.img on an
// A/B phone) and journal.txt, one line per event, written before the answer goes out:
//   getvar <name>, download <bytes>      every getvar and download, in order
//   flash <partition> <bytes> <sha256>   an accepted flash: the stored image's size and hash
//                                        (with --discard nothing is stored and the hash is -)
//   fail <partition>                     a refused flash (fault flag, no download, bad data, no
//                                        such partition, no room)
//   reboot, reboot-bootloader, reboot-fastboot
//                                        an accepted reboot
//   erase <partition>, set_active <slot>, snapshot-update cancel,
//   create-logical-partition <partition> <bytes>, resize-logical-partition <partition> <bytes>,
//   delete-logical-partition <partition>
//                                        another accepted command, its words as sent
//   fail <command words>                 one of those refused
//   # ...                                anything else (connections, faults played, reboots'
//                                        pauses, unknown commands)
// An image larger than max-download-size arrives as several sparse pieces in one connection,
// each with its own flash, and each line gives the image as it stands after that piece, so the
// last line is the whole image. A sparse image fills in the stored image when that has its size
// (later pieces, or chunks shipped as separate files and flashed call after call), else it makes
// the image anew at its full size.
#include "KorvaneVersion.h"
#include "tools/phonesim/PartitionStore.h"
#include "tools/phonesim/PhoneSimOptions.h"
#include "tools/phonesim/Server.h"
#include "tools/phonesim/StopSignals.h"

#include <cstdio>
#include <string>

namespace {

// Installed, the simulator is korvane-phonesim; in the build tree, phonesim.
std::string ProgramName(const char* argv0) {
    const std::string path = argv0 ? argv0 : "phonesim";
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char** argv) {
    const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr);
    PhoneSimOptions options;
    std::string error;
    if (!PhoneSimOptions::parse(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n%s", name.c_str(), error.c_str(),
                     PhoneSimOptions::usage(name).c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s%s", PhoneSimOptions::usage(name).c_str(), PhoneSimOptions::helpText());
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", name.c_str(), KORVANE_VERSION);
        return 0;
    }
    if (!StopSignals::install()) {
        std::fputs("phonesim: cannot initialise\n", stderr);
        return 1;
    }
    PartitionStore store;
    if (!store.open(options.storeDir, error)) {
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return 1;
    }
    Server server(options, store);
    if (!server.listen(error)) {
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return 1;
    }
    store.journal("# listening on 127.0.0.1:" + std::to_string(server.port()));
    // Flushed at once: whoever started us waits for this line, also when it is a file or a pipe.
    std::printf("PORT %u\n", unsigned(server.port()));
    std::fflush(stdout);
    server.serve();
    return 0;
}
