#pragma once

#include "tools/phonesim/DownloadSink.h"
#include "tools/phonesim/FrameChannel.h"

#include <cstdint>
#include <memory>
#include <string>

struct PhoneSimOptions;
class PartitionStore;
class PhoneState;

// One client connection, from the handshake to its end: answers getvar, takes downloads, stores
// flashed partitions, carries out the phone's other commands on its state, writes the journal,
// and plays the faults the options ask for.
class Session {
  public:
    enum class End { Closed, Stopped, Restarting };

    Session(int fd, const PhoneSimOptions& options, PhoneState& phone, PartitionStore& store,
            DownloadSink& sink);
    ~Session();
    // Serves the connection until it ends: the client closed it (or phonesim did, on bad
    // input), a stop signal came, or the phone reboots.
    End run();
    // After run() said Restarting: answers the reboot; false when a stop signal came.
    bool confirmRestart();

  private:
    enum class Next { Continue, Close, Stop, Restart };

    Next handle(const std::string& command);
    Next getVar(const std::string& name);
    Next download(const std::string& sizeText);
    Next flash(const std::string& partition);
    Next erase(const std::string& partition);
    Next logicalPartition(const std::string& command);
    Next reboot(const std::string& command);
    Next hang();
    Next reply(const std::string& message);
    Next closeBecause(const std::string& why);
    // Journals the command, or its refusal, and answers it.
    Next answer(const std::string& command, const std::string& refusal);
    Next refuseFlash(const std::string& partition, const std::string& reason);
    std::string storeDownload(const std::string& partition, const DownloadSink::Result& data,
                              bool sparse, uint64_t imageSize);

    FrameChannel m_channel;
    const PhoneSimOptions& m_options;
    PhoneState& m_phone;
    PartitionStore& m_store;
    DownloadSink& m_sink;
    std::string m_namedPartition; // the partition the client last asked about
    // With --discard: the bytes land here and are dropped; the size of the last whole download.
    std::unique_ptr<char[]> m_scratch;
    uint64_t m_discarded = 0;
};
