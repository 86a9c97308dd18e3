#pragma once

#include "tools/phonesim/DownloadSink.h"
#include "tools/phonesim/FrameChannel.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

struct PhoneSimOptions;
class PartitionStore;

// One client connection, from the handshake to its end: answers getvar, takes downloads, stores
// flashed partitions and writes the journal, and plays the faults the options ask for.
class Session {
  public:
    Session(int fd, const PhoneSimOptions& options, PartitionStore& store, DownloadSink& sink);
    ~Session();
    // Serves the connection until it ends; false when a stop signal ended it.
    bool run();

  private:
    enum class Next { Continue, Close, Stop };

    Next handle(const std::string& command);
    Next getVar(const std::string& name);
    Next download(const std::string& sizeText);
    Next flash(const std::string& partition);
    Next reboot(const std::string& command);
    Next hang();
    Next reply(const std::string& message);
    Next closeBecause(const std::string& why);
    std::string storeDownload(const std::string& partition, const DownloadSink::Result& data);

    FrameChannel m_channel;
    const PhoneSimOptions& m_options;
    PartitionStore& m_store;
    DownloadSink& m_sink;
    std::string m_namedPartition; // the partition the client last asked about
    std::set<std::string>
        m_sparseImages; // partitions a sparse piece has written in this connection
    // With --discard: the bytes land here and are dropped; the size of the last whole download.
    std::unique_ptr<char[]> m_scratch;
    uint64_t m_discarded = 0;
};
