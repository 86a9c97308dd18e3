#pragma once

#include <cstdint>
#include <string>

// The store folder: <partition>.img per flashed partition, the incoming download, and
// journal.txt, to which each line is appended with a single write.
class PartitionStore {
  public:
    // Creates the folder if needed and opens the journal; on failure returns false and sets error.
    bool open(const std::string& dir, std::string& error);
    ~PartitionStore();

    // Letters, digits, '_' and '-' only, at most 128 characters: nothing else ever reaches a path.
    static bool isValidName(const std::string& name);

    std::string imagePath(const std::string& partition) const; // partition must be valid
    std::string incomingPath() const;
    // The stored image's size, -1 when there is none.
    int64_t storedSize(const std::string& partition) const;
    // Drops the stored image, as an erase leaves the partition.
    void remove(const std::string& partition);

    // Appends line plus '\n'; false when the write failed.
    bool journal(const std::string& line);

  private:
    std::string m_dir;
    int m_journalFd = -1;
};
