#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct PhoneSimOptions;

// The phone as it stands between connections and across reboots: the mode it runs in, its
// current slot and the slots' unbootable marks, the logical partitions inside super with their
// sizes, and a pending snapshot update. Every function that changes it returns an empty string
// when the command is done, else the reason the phone gives for refusing it.
class PhoneState {
  public:
    enum class Mode { Bootloader, Fastbootd };

    explicit PhoneState(const PhoneSimOptions& options);

    Mode mode() const { return m_mode; }
    void restartInto(Mode mode) { m_mode = mode; }
    static const char* modeName(Mode mode);

    // Slots: 'a' or 'b'; 0 on a phone without them.
    char currentSlot() const { return m_slot; }
    bool hasSlot(const std::string& partition) const; // has-slot:P
    bool isUnbootable(char slot) const { return m_unbootable.count(slot) > 0; }
    std::string setActive(const std::string& slot);

    // The reason the phone has no partition of that name in its present mode; empty when it
    // has one to write. A logical partition exists in fastbootd only.
    std::string missing(const std::string& partition) const;
    bool isLogical(const std::string& partition) const; // in fastbootd only
    // partition-size:P; false when the phone tells none.
    bool size(const std::string& partition, uint64_t& bytes) const;
    // The reason an image of that many bytes cannot be written there; empty when it fits.
    std::string fits(const std::string& partition, uint64_t bytes) const;
    // Names of the partitions, with their slots, that getvar all lists a size or has-slot for.
    std::vector<std::pair<std::string, uint64_t>> listedSizes() const;
    std::vector<std::string> slottedNames() const;

    // Logical partitions, fastbootd's commands.
    std::string createLogical(const std::string& partition, const std::string& sizeText);
    std::string resizeLogical(const std::string& partition, const std::string& sizeText);
    std::string deleteLogical(const std::string& partition);
    // super written anew: the logical partitions stay and are empty. Their names, so that what
    // they held can go too.
    std::vector<std::string> emptyLogical();
    // While a snapshot update is snapshotted or merging, super and the partitions inside it
    // cannot be written: the reason, or empty when this partition can be.
    bool snapshotPending() const;
    std::string superLocked(const std::string& partition) const;

    // Empty when the phone tells no snapshot-update-status.
    const std::string& snapshotStatus() const { return m_snapshot; }
    std::string cancelSnapshot();

  private:
    bool splitSlot(const std::string& partition, std::string& base) const;
    bool isSlotted(const std::string& base) const;
    std::string grow(const std::string& partition, const std::string& sizeText, bool create);

    const PhoneSimOptions& m_options;
    Mode m_mode = Mode::Bootloader;
    char m_slot = 0;
    std::set<char> m_unbootable;
    std::map<std::string, uint64_t> m_logical; // inside super now, with their sizes
    std::set<std::string> m_insideSuper;       // every name super has held, deleted ones too
    std::string m_snapshot;
};
