#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

// What phonesim was asked to do, from its command line.
struct PhoneSimOptions {
    uint16_t port = 0;                        // 0: pick a free port
    std::string storeDir;                     // where flashed partitions and journal.txt land
    uint32_t maxDownloadSize = 512u << 20;    // answer to getvar:max-download-size
    double rateMBps = 0;                      // 0: no pacing; else megabytes (10^6 B) per second
    std::set<std::string> failFlash;          // partitions whose flash: gets FAIL
    std::set<std::string> dropDuringDownload; // partitions whose download is cut halfway
    std::set<std::string> hangOn;             // partitions whose flash: is never answered
    bool failReboot = false;                  // reboot gets FAIL
    std::string product = "phonesim";         // answer to getvar:product
    // Further getvar answers (NAME to VALUE), listed by getvar:all; they win over built-in ones.
    std::map<std::string, std::string> variables;
    // Partition sizes in bytes, listed by getvar:all and answered by getvar:partition-size:P.
    std::map<std::string, uint64_t> partitionSizes;
    bool noGetvarAll = false; // getvar:all gets FAIL
    // An A/B phone: the current slot, 'a' or 'b' (0: a phone without slots). Every partition
    // then has two, P_a and P_b, but those in unslotted; a size given for P is each slot's.
    char slot = 0;
    std::set<std::string> unslotted = {"super", "userdata", "metadata", "misc"};
    std::set<char> unbootable; // slots marked unbootable at the start
    // Partitions inside super, which only fastbootd sees; P_a and P_b of each on an A/B phone.
    // Their room is super's size, partitionSizes["super"], when one is given.
    std::set<std::string> logical;
    double rebootPauseSeconds = 0; // how long a reboot keeps the phone away
    bool noReturn = false;         // after a reboot the phone never comes back
    std::string snapshotStatus;    // answer to getvar:snapshot-update-status; empty: none given
    bool verbose = false;          // every command to standard error
    bool discard = false;          // receive and pace downloads, but store and hash nothing
    bool help = false;             // --help: print the usage, serve nothing
    bool version = false;          // --version: print the version, serve nothing

    // Parses argv; on error returns false and sets error to a one-line reason.
    static bool parse(int argc, char** argv, PhoneSimOptions& out, std::string& error);
    // The usage lines, for the program named so.
    static std::string usage(const std::string& program);
    // What --help prints: the usage, then every option.
    static const char* helpText();
};
