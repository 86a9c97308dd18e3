/*
 * Plays the phone's side of the fastboot TCP protocol for one client: after the FB handshake,
 * run() reads length-prefixed commands one by one, handle() dispatches them, and the Next value
 * that comes back tells the loop to go on or how to end. download() and flash() form a pair: the
 * first leaves an image in the sink, or in discard mode just its size in m_discarded, and the
 * second uses it up under a partition name. The phone state supplies refusals as text, an empty
 * one meaning success, while the store holds images and journal. A reboot is answered outside the
 * loop, by confirmRestart() once run() has returned.
 */
#include "tools/phonesim/Session.h"

#include "tools/phonesim/PartitionStore.h"
#include "tools/phonesim/PhoneSimOptions.h"
#include "tools/phonesim/PhoneState.h"
#include "tools/phonesim/Sha256.h"
#include "tools/phonesim/SparseImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Longest command the client sends; a frame announcing more is taken for garbage.
constexpr uint64_t kMaxCommand = 4096;

// Cuts the text to 200 bytes and puts '?' for bytes outside printable ASCII, so client input can't
// break a journal line with a newline or send control codes to the terminal.
std::string printable(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 200))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

// Writes rest on a match and leaves it alone otherwise, so callers can try several prefixes with
// one variable. Text shorter than the prefix compares unequal and gives false.
bool startsWith(const std::string& text, const char* prefix, std::string& rest) {
    const size_t n = std::strlen(prefix);
    if (text.compare(0, n, prefix) != 0)
        return false;
    rest = text.substr(n);
    return true;
}

// A command as the journal writes it: its words apart, "erase:boot_a" as "erase boot_a".
std::string words(const std::string& command) {
    std::string out = printable(command);
    std::replace(out.begin(), out.end(), ':', ' ');
    return out;
}

// A size as bootloaders write it: 0x and hex digits, at least digits of them.
std::string sizeText(uint64_t bytes, int digits = 16) {
    // The '*' takes the width from digits: 4096 gives 0x0000000000001000 by default and 0x00001000
    // with 8. A 64-bit value has at most 16 hex digits, so the default width fits the buffer with
    // room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(bytes));
    return text;
}

} // namespace

// Options, phone, store and sink are kept as references and must outlive the session, whose
// destructor still calls the sink.
Session::Session(int fd, const PhoneSimOptions& options, PhoneState& phone, PartitionStore& store,
                 DownloadSink& sink)
    : m_channel(fd), m_options(options), m_phone(phone), m_store(store), m_sink(sink) {}

Session::~Session() {
    // A download that was never flashed is dropped with its connection.
    m_sink.abort();
}

Session::End Session::run() {
    // A stop signal has to stay distinct from a lost connection, because only End::Stopped tells
    // the caller to quit; the rest counts as closed.
    const auto ended = [](FrameChannel::Status s) {
        return s == FrameChannel::Status::Stopped ? End::Stopped : End::Closed;
    };
    m_store.journal("# connected");
    char hello[4];
    FrameChannel::Status s = m_channel.readExact(hello, sizeof hello);
    if (s != FrameChannel::Status::Ok)
        return ended(s);
    // The client must send "FB" and two digits other than "00": "FB01" and "FB12" pass, "FB00" and
    // "FBx1" don't. The reply is FB01 whichever version was announced.
    const bool digits = hello[2] >= '0' && hello[2] <= '9' && hello[3] >= '0' && hello[3] <= '9';
    if (hello[0] != 'F' || hello[1] != 'B' || !digits || (hello[2] == '0' && hello[3] == '0')) {
        // Called for its journal line; the returned Next has no use here, as the command loop
        // hasn't started.
        closeBecause("bad handshake");
        return End::Closed;
    }
    s = m_channel.writeAll("FB01", 4);
    if (s != FrameChannel::Status::Ok)
        return ended(s);

    for (;;) {
        uint64_t length = 0;
        s = m_channel.readHeader(length);
        if (s != FrameChannel::Status::Ok)
            return ended(s);
        // Checked before the string is allocated, so a garbage header can't ask for gigabytes.
        // Ruling out zero also means the read below has at least one byte to fetch.
        if (length == 0 || length > kMaxCommand) {
            closeBecause("command frame of " + std::to_string(length) + " bytes");
            return End::Closed;
        }
        std::string command(size_t(length), '\0');
        s = m_channel.readExact(&command[0], command.size());
        if (s != FrameChannel::Status::Ok)
            return ended(s);
        if (m_options.verbose)
            std::fprintf(stderr, "phonesim: < %s\n", printable(command).c_str());
        // A refused command still comes back as Continue, since handlers return what reply() says
        // about the channel, not about the command. Only a lost channel, a protocol break, a
        // played fault, a stop or a reboot leaves the loop.
        switch (handle(command)) {
        case Next::Continue:
            break;
        case Next::Close:
            return End::Closed;
        case Next::Stop:
            return End::Stopped;
        case Next::Restart:
            return End::Restarting;
        }
    }
}

// Turns the channel's status into a Next, which lets a handler finish with "return reply(...)".
// Sending a FAIL message gives Continue just like an OKAY.
Session::Next Session::reply(const std::string& message) {
    if (m_options.verbose)
        std::fprintf(stderr, "phonesim: > %s\n", printable(message).c_str());
    switch (m_channel.send(message)) {
    case FrameChannel::Status::Ok:
        return Next::Continue;
    case FrameChannel::Status::Closed:
        return Next::Close;
    case FrameChannel::Status::Stopped:
        break;
    }
    return Next::Stop;
}

// Sends nothing to the client: the reason goes to the journal alone, and the caller has to return
// the Close for the connection to end.
Session::Next Session::closeBecause(const std::string& why) {
    m_store.journal("# closed the connection: " + why);
    return Next::Close;
}

// An empty refusal means the command succeeded. The journal is written before the reply goes out,
// so the record doesn't depend on the client still being there.
Session::Next Session::answer(const std::string& command, const std::string& refusal) {
    if (!refusal.empty()) {
        m_store.journal("fail " + words(command));
        return reply("FAIL" + refusal);
    }
    m_store.journal(words(command));
    return reply("OKAY");
}

// The first match wins. Whatever falls through, including commands held back by the phone's mode
// or by its lack of snapshot status, ends at the unknown-command reply and the connection stays
// open.
Session::Next Session::handle(const std::string& command) {
    std::string rest;
    if (startsWith(command, "getvar:", rest))
        return getVar(rest);
    if (startsWith(command, "download:", rest))
        return download(rest);
    if (startsWith(command, "flash:", rest))
        return flash(rest);
    if (startsWith(command, "erase:", rest))
        return erase(rest);
    if (startsWith(command, "set_active:", rest))
        return answer(command, m_phone.setActive(rest));
    // A phone that tells no snapshot-update-status knows no snapshot-update either.
    if (startsWith(command, "snapshot-update:", rest) && !m_phone.snapshotStatus().empty())
        return answer(command, rest == "cancel" ? m_phone.cancelSnapshot()
                                                : "unsupported snapshot-update command");
    // The whole command is passed on, not rest, because reboot() tells the forms apart by their
    // full text. Another spelling such as "reboot-recovery" isn't matched here and is answered as
    // unknown.
    if (command == "reboot" || command == "reboot-bootloader" || command == "reboot-fastboot" ||
        startsWith(command, "reboot:", rest))
        return reboot(command);
    // Acknowledged without touching the phone state or the journal.
    if (command == "continue")
        return reply("OKAY");
    // Only fastbootd lays out super; to the bootloader these are unknown commands.
    if (m_phone.mode() == PhoneState::Mode::Fastbootd &&
        (startsWith(command, "create-logical-partition:", rest) ||
         startsWith(command, "resize-logical-partition:", rest) ||
         startsWith(command, "delete-logical-partition:", rest)))
        return logicalPartition(command);
    m_store.journal("# unknown command " + printable(command));
    return reply("FAILunknown command");
}

// Splits at the first colon, which handle() has already made sure exists:
// "create-logical-partition:system_a:4096" gives the verb, then "system_a" and "4096".
Session::Next Session::logicalPartition(const std::string& command) {
    const size_t colon = command.find(':');
    const std::string verb = command.substr(0, colon);
    const std::string args = command.substr(colon + 1);
    // Delete carries no size, so npos makes the name run to the end of the arguments. For create
    // and resize a missing second colon gives npos too, and that is refused below.
    const size_t sizeColon =
        verb == "delete-logical-partition" ? std::string::npos : args.find(':');
    const std::string partition = args.substr(0, sizeColon);
    if (!PartitionStore::isValidName(partition) ||
        (verb != "delete-logical-partition" && sizeColon == std::string::npos))
        return answer(command, "Invalid partition name and size");
    if (verb == "delete-logical-partition") {
        // The phone state decides first; the stored image is removed only once it has agreed, so a
        // refused delete leaves the image in place.
        const std::string refusal = m_phone.deleteLogical(partition);
        if (refusal.empty())
            m_store.remove(partition);
        return answer(command, refusal);
    }
    // Handed on as the client's text, without parsing it here. The local name hides the sizeText()
    // helper for the rest of this method.
    const std::string sizeText = args.substr(sizeColon + 1);
    return answer(command, verb == "create-logical-partition"
                               ? m_phone.createLogical(partition, sizeText)
                               : m_phone.resizeLogical(partition, sizeText));
}

// Looks a name up in three stages: the answers set by option, the per-partition prefixes, then a
// table of plain variables. The table is built after the prefixes have been dealt with, and serves
// both single questions and "all".
Session::Next Session::getVar(const std::string& name) {
    m_store.journal("getvar " + printable(name));
    // Set answers win over everything built in, so a test can make the phone say anything.
    const auto set = m_options.variables.find(name);
    // This returns before m_namedPartition is updated, so a question answered from the options
    // doesn't change which partition the next download is counted for.
    if (set != m_options.variables.end())
        return reply("OKAY" + set->second);
    std::string partition;
    for (const char* prefix : {"has-slot:", "is-logical:", "partition-type:", "partition-size:"}) {
        if (startsWith(name, prefix, partition)) {
            if (!PartitionStore::isValidName(partition))
                return reply("FAILinvalid partition name");
            // The client asks these just before it downloads an image for that partition.
            m_namedPartition = partition;
            // The numbers are the prefix lengths, colon included: 9 for "has-slot:", 11 for
            // "is-logical:" and 15 for "partition-size:".
            if (name.compare(0, 9, "has-slot:") == 0)
                return reply(m_phone.hasSlot(partition) ? "OKAYyes" : "OKAYno");
            if (name.compare(0, 11, "is-logical:") == 0)
                return reply(m_phone.isLogical(partition) ? "OKAYyes" : "OKAYno");
            uint64_t bytes = 0;
            if (name.compare(0, 15, "partition-size:") == 0 && m_phone.size(partition, bytes))
                return reply("OKAY" + sizeText(bytes));
            // Reached for "partition-type:", which has no answer built in, and for a size the
            // phone state can't give. The name has been noted in m_namedPartition all the same.
            return reply("FAILVariable not implemented");
        }
    }
    // Order matters for "all": rows go out as they stand here, and the first row of a name is the
    // one sent.
    std::vector<std::pair<std::string, std::string>> vars = {
        {"max-download-size", sizeText(m_options.maxDownloadSize, 8)},
        {"product", m_options.product},
        {"serialno", "phonesim"},
        {"version", "0.4"},
        {"secure", "no"},
        {"unlocked", "yes"},
        {"is-userspace", m_phone.mode() == PhoneState::Mode::Fastbootd ? "yes" : "no"},
    };
    // A zero character means there is no current slot; the slot variables are then left out
    // altogether, and asking for one gets the not-implemented reply.
    if (const char slot = m_phone.currentSlot()) {
        vars.emplace_back("current-slot", std::string(1, slot));
        vars.emplace_back("slot-count", "2");
        for (const char s : {'a', 'b'})
            vars.emplace_back(std::string("slot-unbootable:") + s,
                              m_phone.isUnbootable(s) ? "yes" : "no");
    }
    if (!m_phone.snapshotStatus().empty())
        vars.emplace_back("snapshot-update-status", m_phone.snapshotStatus());
    // A single name with a set answer has returned long before this point, so the loop serves
    // "all", where the built-in row comes first and would otherwise win over the set one.
    for (auto& var : vars) {
        const auto over = m_options.variables.find(var.first);
        if (over != m_options.variables.end())
            var.second = over->second;
    }
    if (name == "all") {
        if (m_options.noGetvarAll)
            return reply("FAILVariable not implemented");
        // Added ahead of the has-slot, partition-size and is-logical rows, so a set
        // "partition-size:boot_a" beats the computed one when duplicates are dropped below.
        for (const auto& var : m_options.variables)
            vars.emplace_back(var.first, var.second);
        for (const std::string& base : m_phone.slottedNames())
            vars.emplace_back("has-slot:" + base, "yes");
        for (const auto& size : m_phone.listedSizes()) {
            vars.emplace_back("partition-size:" + size.first, sizeText(size.second));
            if (m_phone.isLogical(size.first))
                vars.emplace_back("is-logical:" + size.first, "yes");
        }
        std::set<std::string> listed;
        for (const auto& var : vars) {
            // insert() reports false for a name already sent, so later rows of the same name are
            // skipped.
            if (!listed.insert(var.first).second)
                continue;
            // The listing is a run of INFO messages closed by one OKAY. A failed send ends it at
            // once, as the connection is gone or a stop has come.
            const Next next = reply("INFO" + var.first + ": " + var.second);
            if (next != Next::Continue)
                return next;
        }
        return reply("OKAY");
    }
    for (const auto& var : vars) {
        if (name == var.first)
            return reply("OKAY" + var.second);
    }
    return reply("FAILVariable not implemented");
}

// Takes the size in hex, prepares a place for the bytes, answers DATA and then reads exactly that
// many from the frames that follow. The image waits in the sink, or its size in m_discarded, until
// flash() names a partition.
Session::Next Session::download(const std::string& sizeText) {
    m_sink.abort(); // a download never flashed is replaced by the next one
    m_discarded = 0;
    char* end = nullptr;
    // The digits are checked here because strtoull would also take blanks, a sign or "0x". Eight
    // digits at most keep the size within 32 bits, so the cast for the DATA reply loses nothing.
    const bool hex = !sizeText.empty() && sizeText.size() <= 8 &&
                     sizeText.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    // Malformed text becomes 0 and so shares the refusal of a real zero size; "00001000" gives
    // 4096.
    const uint64_t size = hex ? std::strtoull(sizeText.c_str(), &end, 16) : 0;
    if (size == 0)
        return reply("FAILinvalid download size");
    if (size > m_options.maxDownloadSize)
        return reply("FAILdata too large");
    std::string error;
    if (m_options.discard) {
        // Allocated at the first discarded download and reused by later ones on this connection.
        if (!m_scratch)
            m_scratch.reset(new char[DownloadSink::kBufferSize]);
    } else if (!m_sink.begin(m_store.incomingPath(), size, error)) {
        std::fprintf(stderr, "phonesim: %s\n", error.c_str());
        return reply("FAIL" + error);
    }
    m_store.journal("download " + std::to_string(size));
    char answer[16];
    // "DATA", eight hex digits and the final zero take 13 of the 16 bytes; 4096 gives
    // DATA00001000. The client sends its data on this reply, so the sink has to be ready before
    // it.
    std::snprintf(answer, sizeof answer, "DATA%08x", unsigned(size));
    Next next = reply(answer);
    if (next != Next::Continue)
        return next;

    // Judged by the partition last named in a getvar, as the download command carries no name.
    // With a drop, 1000 announced bytes stop at 500.
    const bool drop = m_options.dropDuringDownload.count(m_namedPartition) > 0;
    const uint64_t limit = drop ? size / 2 : size;
    // A rate of zero or less turns pacing off. At 40 MB/s a paced read is at most 400000 bytes,
    // about 10 ms worth; at 1 MB/s that would be 10000, so the floor of 16384 applies.
    const double bytesPerSecond = m_options.rateMBps * 1e6;
    // Paced reads are small, so the client sees an even rate rather than bursts.
    const size_t pacedPiece =
        bytesPerSecond > 0 ? size_t(std::max(16384.0, bytesPerSecond / 100)) : 0;
    const auto start = std::chrono::steady_clock::now();

    // These track different boundaries: received runs over the whole download, frameLeft over the
    // current frame, used over the current buffer. A frame may span several buffers, and a buffer
    // may hold several frames.
    uint64_t received = 0;
    uint64_t frameLeft = 0;
    char* buffer = nullptr;
    size_t used = 0;
    // Every buffer taken goes back to the sink, also on an early end, or the pool would shrink.
    const auto receive = [&]() -> Next {
        while (received < limit) {
            if (frameLeft == 0) {
                uint64_t length = 0;
                const FrameChannel::Status s = m_channel.readHeader(length);
                if (s != FrameChannel::Status::Ok)
                    return s == FrameChannel::Status::Stopped ? Next::Stop : Next::Close;
                // Measured against the full size, not limit, so that a frame holding the whole
                // image is still accepted when the connection is to be dropped halfway. After 600
                // of 1000 bytes, a frame of 401 ends the session.
                if (length == 0 || length > size - received)
                    return closeBecause("data frame of " + std::to_string(length) + " bytes");
                frameLeft = length;
            }
            if (!buffer) {
                // Taken only when there are bytes still to come, so a download that ends exactly
                // on a buffer boundary leaves none in hand.
                buffer = m_options.discard ? m_scratch.get() : m_sink.acquire();
                used = 0;
            }
            // Never zero: a full buffer has been given up, an empty frame has been replaced, and
            // the loop condition keeps received below limit.
            size_t want = size_t(std::min<uint64_t>(
                {DownloadSink::kBufferSize - used, frameLeft, limit - received}));
            if (pacedPiece) {
                want = std::min(want, pacedPiece);
                // Reckoned from the start of the download rather than from the last read, so small
                // delays don't add up: at 40 MB/s the read after 4000000 bytes is due at 100 ms. A
                // read that is already late goes ahead at once.
                const auto due =
                    start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(double(received) / bytesPerSecond));
                const auto now = std::chrono::steady_clock::now();
                if (due > now &&
                    FrameChannel::pause(std::chrono::duration_cast<std::chrono::microseconds>(
                        due - now)) == FrameChannel::Status::Stopped)
                    return Next::Stop;
            }
            size_t got = 0;
            const FrameChannel::Status s = m_channel.readSome(buffer + used, want, got);
            if (s != FrameChannel::Status::Ok)
                return s == FrameChannel::Status::Stopped ? Next::Stop : Next::Close;
            used += got;
            frameLeft -= got;
            received += got;
            // A submitted buffer belongs to the sink again, and clearing the pointer makes the
            // next pass take a new one. In discard mode the next pass gets the same scratch memory
            // and starts at its beginning.
            if (used == DownloadSink::kBufferSize) {
                if (!m_options.discard)
                    m_sink.submit(buffer, used);
                buffer = nullptr;
            }
        }
        return Next::Continue;
    };
    next = receive();
    // Hands over the last, partly filled buffer, and equally one left by an early end, before next
    // is looked at.
    if (buffer && !m_options.discard)
        m_sink.submit(buffer, used);
    if (next != Next::Continue)
        return next;
    if (drop)
        return closeBecause("dropped halfway through the download for " + m_namedPartition);
    // Set only after the last byte, so a broken download leaves 0 and the size isn't mistaken for
    // a finished image.
    if (m_options.discard)
        m_discarded = size;
    // Says that the bytes have arrived. The sink's own result is collected later, by finish() in
    // flash().
    return reply("OKAY");
}

// Moves the finished download into the partition's image and journals it with size and hash; an
// empty return means success. A plain image is renamed into place, a sparse one is unpacked into
// the target.
std::string Session::storeDownload(const std::string& partition, const DownloadSink::Result& data,
                                   bool sparse, uint64_t imageSize) {
    const std::string incoming = m_store.incomingPath();
    const std::string image = m_store.imagePath(partition);
    std::string error;
    if (sparse) {
        // A sparse image writes its chunks into the partition and leaves the rest: into the image
        // stored before when that has its size (earlier pieces of this one, or chunks a vendor
        // ships as separate files), else into a new one. The journal line gives the image after
        // this piece.
        const bool create = m_store.storedSize(partition) != int64_t(imageSize);
        error = SparseImage::apply(incoming, image, create);
        ::unlink(incoming.c_str());
        if (!error.empty())
            return error;
        std::string hex;
        uint64_t size = 0;
        // The sink's hash covers the sparse file as sent, so the unpacked image has to be read
        // through once more to get its own hash and size.
        if (!Sha256::hashFile(image, hex, size, error))
            return error;
        if (!m_store.journal("flash " + partition + " " + std::to_string(size) + " " + hex))
            return "cannot write the journal";
        return {};
    }
    // Renaming copies no data and replaces an earlier image in one step, which needs both paths on
    // one file system. The error text is made before unlink, which may change errno.
    if (::rename(incoming.c_str(), image.c_str()) != 0) {
        error = "cannot store " + image + ": " + std::strerror(errno);
        ::unlink(incoming.c_str());
        return error;
    }
    // Unlike the session's other journal lines, the one for a stored image must succeed, or the
    // flash is answered with FAIL.
    if (!m_store.journal("flash " + partition + " " + std::to_string(data.size) + " " +
                         data.sha256))
        return "cannot write the journal";
    return {};
}

// Drops the waiting download along with the refusal, both in the sink and in m_discarded, so the
// client has to download again before the next flash.
Session::Next Session::refuseFlash(const std::string& partition, const std::string& reason) {
    m_sink.abort();
    m_discarded = 0;
    m_store.journal("fail " + partition);
    return reply("FAIL" + reason);
}

// The checks run from name to phone state to waiting download, and the image is touched only after
// they pass. A flash uses up the download whether it succeeds or not.
Session::Next Session::flash(const std::string& partition) {
    if (!PartitionStore::isValidName(partition)) {
        m_sink.abort();
        m_store.journal("# refused a flash command with an invalid partition name");
        return reply("FAILinvalid partition name");
    }
    // Comes before the phone state is asked, so even a partition the phone doesn't have can be
    // made to hang.
    if (m_options.hangOn.count(partition)) {
        m_sink.abort();
        m_store.journal("# hanging on flash " + partition);
        return hang();
    }
    std::string refusal = m_phone.missing(partition);
    if (refusal.empty())
        refusal = m_phone.superLocked(partition);
    if (!refusal.empty())
        return refuseFlash(partition, refusal);
    if (m_options.discard) {
        // Taken and cleared in one go: a second flash without a new download finds 0 and is told
        // there is no image.
        const uint64_t size = m_discarded;
        m_discarded = 0;
        if (size == 0 || m_options.failFlash.count(partition)) {
            m_store.journal("fail " + partition);
            return reply(size == 0 ? "FAILno image downloaded"
                                   : "FAILwriting '" + partition + "' failed (simulated fault)");
        }
        // Only the number of bytes sent is known in this mode, so a sparse image is measured by
        // its download size, not by what it would unpack to. The journal has "-" in place of a
        // hash.
        refusal = m_phone.fits(partition, size);
        if (!refusal.empty())
            return refuseFlash(partition, refusal);
        m_store.journal("flash " + partition + " " + std::to_string(size) + " -");
        return reply("OKAY");
    }
    if (!m_sink.active()) {
        m_store.journal("fail " + partition);
        return reply("FAILno image downloaded");
    }
    if (m_options.failFlash.count(partition))
        return refuseFlash(partition, "writing '" + partition + "' failed (simulated fault)");
    // Must come before the incoming file is opened below, since the sink has to be done with it
    // first.
    const DownloadSink::Result data = m_sink.finish();
    std::string error = data.error;
    uint64_t imageSize = data.size;
    // The sink's own finding is enough; failing that, the file's first bytes are read. For a
    // sparse image imageSize then becomes the unpacked size, which is the one that must fit the
    // partition.
    const bool sparse =
        data.ok && (data.sparse || SparseImage::fileHasMagic(m_store.incomingPath()));
    if (sparse && !SparseImage::declaredSize(m_store.incomingPath(), imageSize))
        error = "bad sparse header";
    if (data.ok && error.empty())
        error = m_phone.fits(partition, imageSize);
    if (data.ok && error.empty())
        error = storeDownload(partition, data, sparse, imageSize);
    // The failures before storeDownload() leave the incoming file behind, so it is removed here.
    // Where storeDownload() has already moved or deleted it, unlink just finds nothing.
    if (!error.empty()) {
        std::fprintf(stderr, "phonesim: flash %s: %s\n", partition.c_str(), error.c_str());
        ::unlink(m_store.incomingPath().c_str());
        m_store.journal("fail " + partition);
        return reply("FAIL" + error);
    }
    if (partition == "super") {
        // super written anew holds its logical partitions empty, as its image lays them out.
        const std::vector<std::string> emptied = m_phone.emptyLogical();
        for (const std::string& name : emptied)
            m_store.remove(name);
        if (!emptied.empty())
            m_store.journal("# the logical partitions are empty");
    }
    return reply("OKAY");
}

// Removes the stored image if the phone state has no objection, then rebuilds the command text so
// that answer() can journal it. A waiting download is left alone and can still be flashed.
Session::Next Session::erase(const std::string& partition) {
    if (!PartitionStore::isValidName(partition)) {
        m_store.journal("# refused an erase command with an invalid partition name");
        return reply("FAILinvalid partition name");
    }
    std::string refusal = m_phone.missing(partition);
    if (refusal.empty())
        refusal = m_phone.superLocked(partition);
    if (refusal.empty())
        m_store.remove(partition);
    return answer("erase:" + partition, refusal);
}

Session::Next Session::reboot(const std::string& command) {
    m_sink.abort();
    m_discarded = 0;
    // The fault applies to the plain form alone; "reboot-bootloader" and "reboot-fastboot" go
    // through. The waiting download is dropped even when the reboot is refused.
    if (command == "reboot" && m_options.failReboot) {
        m_store.journal("# refused reboot");
        return reply("FAILreboot failed (simulated fault)");
    }
    // The old reboot:TARGET form only gets a note; the client sends reboot-TARGET.
    m_store.journal(command.compare(0, 7, "reboot:") == 0 ? "# " + printable(command) : command);
    // Every form but "reboot-fastboot" leads to the bootloader, plain "reboot" and
    // "reboot:fastboot" included.
    m_phone.restartInto(command == "reboot-fastboot" ? PhoneState::Mode::Fastbootd
                                                     : PhoneState::Mode::Bootloader);
    // The OKAY goes out once the server has let go of the port (confirmRestart), so that a
    // client that has it finds the phone gone.
    return Next::Restart;
}

// A client that has already gone gives Close, which still counts as true: the restart goes on
// without it.
bool Session::confirmRestart() {
    return reply("OKAY") != Next::Stop;
}

// Keeps reading so that the client's sends don't block, and returns only Stop or Close, so the
// session ends with it.
Session::Next Session::hang() {
    // Never answers; takes in whatever comes until the client gives up and closes.
    char scratch[4096];
    for (;;) {
        size_t got = 0;
        const FrameChannel::Status s = m_channel.readSome(scratch, sizeof scratch, got);
        if (s == FrameChannel::Status::Stopped)
            return Next::Stop;
        if (s == FrameChannel::Status::Closed)
            return Next::Close;
    }
}
