// phonesim's side of the fastboot TCP transport on arbitrary client bytes: the handshake, the
// length-prefixed frames, the commands and what download and flash make of the data (sparse
// images included), and the commands on the phone's state: slots, logical partitions inside
// super, erase, snapshot-update, reboots. Every input ends the session cleanly: no crash, no
// hang, memory bounded by the frame limit and the download pool whatever a length field claims.
// The handshake's version picks the phone: FB01 a plain one in the bootloader, any other an A/B
// phone in fastbootd with logical partitions in a small super and a merge pending.
#include "FuzzScratch.h"
#include "tools/phonesim/DownloadSink.h"
#include "tools/phonesim/PartitionStore.h"
#include "tools/phonesim/PhoneSimOptions.h"
#include "tools/phonesim/PhoneState.h"
#include "tools/phonesim/Session.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Plays the client: writes the input, then closes its sending side, and drains every reply
// all along so that phonesim never blocks on a full socket.
void PlayClient(int fd, const uint8_t* data, size_t size) {
    char sink[65536];
    bool sending = true;
    for (;;) {
        if (sending && size == 0) {
            ::shutdown(fd, SHUT_WR);
            sending = false;
        }
        pollfd p{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, -1) < 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break; // phonesim closed the connection
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                data += n;
                size -= size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                size = 0; // phonesim stopped reading: what is left is never sent
            }
        }
    }
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = FuzzScratch::Make();
    static const PhoneSimOptions plain = [] {
        PhoneSimOptions o;
        o.storeDir = dir;
        o.maxDownloadSize = 1u << 20; // downloads beyond the file-size cap would only fail later
        return o;
    }();
    static const PhoneSimOptions ab = [] {
        PhoneSimOptions o = plain;
        o.slot = 'b';
        o.unbootable = {'a'};
        o.logical = {"system", "vendor", "odm_a"};
        o.partitionSizes = {{"super", 1u << 20}, {"boot", 65536}, {"boot_a", 4096}};
        o.snapshotStatus = "merging";
        return o;
    }();
    const bool abPhone = size >= 4 && data[3] != '1';
    const PhoneSimOptions& options = abPhone ? ab : plain;
    PhoneState phone(options);
    if (abPhone)
        phone.restartInto(PhoneState::Mode::Fastbootd);

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    PartitionStore store;
    std::string error;
    if (!store.open(dir, error))
        std::abort();
    static DownloadSink sink; // one for every connection, as phonesim's server keeps it
    std::thread client(PlayClient, fds[1], data, size);
    {
        Session session(fds[0], options, phone, store, sink); // owns fds[0] from here
        if (session.run() == Session::End::Restarting)
            (void)session.confirmRestart();
    }
    client.join();
    FuzzScratch::Empty(dir);
    return 0;
}
