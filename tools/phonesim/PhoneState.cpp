/*
 * Works out which partitions the phone has, how large each is and what may be written, by joining
 * the fixed options with state that commands change. Queries look first in m_insideSuper, where
 * the mode and m_logical decide the answer, and only then in the slot rules and the sizes given as
 * options. Creating and resizing share grow(), which keeps the logical partitions within super's
 * size when one is given. The options are held by reference, so they must outlive this object.
 */
#include "tools/phonesim/PhoneState.h"

#include "tools/phonesim/PhoneSimOptions.h"

#include <cerrno>
#include <cstdlib>

namespace {

// fastbootd sizes logical partitions in whole blocks of super.
constexpr uint64_t kLogicalBlock = 4096;

// Takes decimal, or hex after 0x: "4096" and "0x1000" both give 4096, and "010" is ten, as base 10
// is forced. out is written only on success.
bool parseSize(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    const bool hex = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // errno catches a value beyond 64 bits, *end trailing text such as "10k", and the last test a
    // bare "0x", where no digit follows.
    if (errno || *end || (hex && text.size() == 2))
        return false;
    out = v;
    return true;
}

} // namespace

// Logical partitions start with size 0, so an image with any bytes fits in one only after
// resizeLogical().
PhoneState::PhoneState(const PhoneSimOptions& options)
    : m_options(options), m_slot(options.slot), m_unbootable(options.unbootable),
      m_snapshot(options.snapshotStatus) {
    for (const std::string& name : options.logical) {
        std::string base;
        // On an A/B phone "system" becomes system_a and system_b, while a name given as "system_a"
        // is kept as it is and gets no twin.
        if (m_slot && isSlotted(name) && !splitSlot(name, base)) {
            m_logical[name + "_a"] = 0;
            m_logical[name + "_b"] = 0;
        } else {
            m_logical[name] = 0;
        }
    }
    for (const auto& partition : m_logical)
        m_insideSuper.insert(partition.first);
}

const char* PhoneState::modeName(Mode mode) {
    return mode == Mode::Fastbootd ? "fastbootd" : "the bootloader";
}

// Splits "boot_a" into "boot" and its slot. At least three characters are needed, so "_a" alone is
// no slotted name; base is left untouched on false.
bool PhoneState::splitSlot(const std::string& partition, std::string& base) const {
    const size_t n = partition.size();
    if (n < 3 || partition[n - 2] != '_' || (partition[n - 1] != 'a' && partition[n - 1] != 'b'))
        return false;
    base = partition.substr(0, n - 2);
    return true;
}

// Expects a name without its slot suffix. Refusing a trailing underscore keeps "boot__a", which
// splits into "boot_", from counting as a slot of anything.
bool PhoneState::isSlotted(const std::string& base) const {
    return m_slot && !base.empty() && m_options.unslotted.count(base) == 0 && base.back() != '_';
}

bool PhoneState::hasSlot(const std::string& partition) const {
    // A name that already carries a slot has none of its own, so that `flash boot_b` is boot_b.
    std::string base;
    return isSlotted(partition) && !splitSlot(partition, base);
}

// Takes the bare letter, not "_a". Since a phone without slots is refused here, m_slot never
// changes between zero and a letter.
std::string PhoneState::setActive(const std::string& slot) {
    if (!m_slot)
        return "this phone has no slots";
    if (slot != "a" && slot != "b")
        return "invalid slot " + slot;
    m_slot = slot[0];
    // Only the slot made active loses its unbootable mark; the other keeps its own.
    m_unbootable.erase(m_slot);
    return {};
}

std::string PhoneState::missing(const std::string& partition) const {
    // Checked before the slot rules, so a deleted logical partition is still refused instead of
    // passing for an ordinary one.
    if (m_insideSuper.count(partition)) {
        if (m_mode != Mode::Fastbootd)
            return "no partition " + partition + " here: it is inside super, seen by fastbootd";
        if (!m_logical.count(partition))
            return "no logical partition " + partition;
        return {};
    }
    // Without slots, any name outside super is accepted, whether or not a size was given for it.
    if (!m_slot)
        return {};
    std::string base;
    // With slots, boot_a and super pass, while boot lacks its slot and super_a names a slot that
    // an unslotted partition doesn't have.
    if (splitSlot(partition, base) ? isSlotted(base) : !isSlotted(partition))
        return {};
    return "no partition " + partition;
}

bool PhoneState::isLogical(const std::string& partition) const {
    return m_mode == Mode::Fastbootd && m_logical.count(partition) > 0;
}

// A partition inside super is answered from m_logical alone, never from the options; bytes is set
// only when true is returned.
bool PhoneState::size(const std::string& partition, uint64_t& bytes) const {
    if (m_insideSuper.count(partition)) {
        const auto logical = m_logical.find(partition);
        if (m_mode != Mode::Fastbootd || logical == m_logical.end())
            return false;
        bytes = logical->second;
        return true;
    }
    if (hasSlot(partition)) // P_a and P_b are listed, never P
        return false;
    auto given = m_options.partitionSizes.find(partition);
    std::string base;
    // The exact name wins: with boot=100 and boot_a=200 given, boot_a is 200 and boot_b falls back
    // to 100.
    if (given == m_options.partitionSizes.end() && splitSlot(partition, base) && isSlotted(base))
        given = m_options.partitionSizes.find(base);
    if (given == m_options.partitionSizes.end())
        return false;
    bytes = given->second;
    return true;
}

// An image exactly as large as the partition fits. Where size() knows none, as for super without a
// given size, there is no limit.
std::string PhoneState::fits(const std::string& partition, uint64_t bytes) const {
    uint64_t room = 0;
    // Only the partitions the phone lays out itself are checked: super and those inside it.
    if ((isLogical(partition) || partition == "super") && size(partition, room) && bytes > room)
        return "Not enough space on device for partition " + partition + ": " +
               std::to_string(bytes) + " bytes into " + std::to_string(room);
    return {};
}

// Names are gathered in a set, so boot and boot_a given together list boot_a once. size() then has
// the last word, which drops names inside super while in the bootloader.
std::vector<std::pair<std::string, uint64_t>> PhoneState::listedSizes() const {
    std::set<std::string> names;
    for (const auto& given : m_options.partitionSizes) {
        if (hasSlot(given.first)) {
            names.insert(given.first + "_a");
            names.insert(given.first + "_b");
        } else {
            names.insert(given.first);
        }
    }
    if (m_mode == Mode::Fastbootd) {
        for (const auto& logical : m_logical)
            names.insert(logical.first);
    }
    std::vector<std::pair<std::string, uint64_t>> listed;
    for (const std::string& name : names) {
        uint64_t bytes = 0;
        if (size(name, bytes))
            listed.emplace_back(name, bytes);
    }
    return listed;
}

// Reads m_insideSuper instead of m_logical, so the mode makes no difference and a base stays
// listed after its partitions are deleted.
std::vector<std::string> PhoneState::slottedNames() const {
    std::set<std::string> bases;
    std::string base;
    for (const auto& given : m_options.partitionSizes) {
        if (hasSlot(given.first))
            bases.insert(given.first);
        else if (splitSlot(given.first, base) && isSlotted(base))
            bases.insert(base);
    }
    for (const std::string& name : m_insideSuper) {
        if (splitSlot(name, base) && isSlotted(base))
            bases.insert(base);
    }
    return {bases.begin(), bases.end()};
}

// Serves both creating and resizing, where create tells whether the name must be new or must
// exist. Despite its name it also shrinks: the new size replaces the old one.
std::string PhoneState::grow(const std::string& partition, const std::string& sizeText,
                             bool create) {
    uint64_t bytes = 0;
    if (!parseSize(sizeText, bytes))
        return "Invalid partition size";
    if (snapshotPending())
        return superLocked(partition);
    const bool exists = m_logical.count(partition) > 0;
    if (create && exists)
        return "Partition already exists";
    if (!create && !exists)
        return "Could not find partition " + partition;
    // Keeps the rounding below from wrapping past 64 bits.
    if (bytes > ~0ull - kLogicalBlock)
        return "Not enough space to resize partition";
    // Rounds up to whole blocks: 5000 becomes 8192, 4096 stays, 0 stays 0.
    const uint64_t blocks = (bytes + kLogicalBlock - 1) / kLogicalBlock * kLogicalBlock;
    const auto super = m_options.partitionSizes.find("super");
    if (super != m_options.partitionSizes.end()) {
        uint64_t used = blocks;
        for (const auto& other : m_logical) {
            // The partition's own old size is left out, as the new one takes its place; counting
            // both would refuse resizes that fit.
            if (other.first != partition)
                used += other.second;
        }
        // The other sizes already fit in super together, so adding them can wrap at most once, and
        // a wrapped sum is smaller than blocks.
        if (used > super->second || used < blocks)
            return create ? "Failed to add partition" : "Not enough space to resize partition";
    }
    m_logical[partition] = blocks;
    m_insideSuper.insert(partition);
    return {};
}

std::string PhoneState::createLogical(const std::string& partition, const std::string& sizeText) {
    return grow(partition, sizeText, true);
}

std::string PhoneState::resizeLogical(const std::string& partition, const std::string& sizeText) {
    return grow(partition, sizeText, false);
}

std::string PhoneState::deleteLogical(const std::string& partition) {
    if (snapshotPending())
        return superLocked(partition);
    // The name stays in m_insideSuper, which is how missing() still knows it as a logical one.
    if (!m_logical.erase(partition))
        return "Could not find partition " + partition;
    return {};
}

// After this, fits() refuses any image with bytes for these partitions until they are resized.
std::vector<std::string> PhoneState::emptyLogical() {
    std::vector<std::string> names;
    for (auto& logical : m_logical) {
        logical.second = 0;
        names.push_back(logical.first);
    }
    return names;
}

// Any other status, "none" or empty included, locks nothing.
bool PhoneState::snapshotPending() const {
    return m_snapshot == "snapshotted" || m_snapshot == "merging";
}

std::string PhoneState::superLocked(const std::string& partition) const {
    // Partitions outside super, such as boot, stay writable during an update.
    if (!snapshotPending() || (partition != "super" && !m_insideSuper.count(partition)))
        return {};
    return "Cannot write " + partition + " while a snapshot update is " + m_snapshot +
           ": cancel it first";
}

// Any status that was given turns into "none", which lifts the lock while the phone still has a
// status to tell.
std::string PhoneState::cancelSnapshot() {
    if (m_snapshot.empty())
        return "unknown command";
    m_snapshot = "none";
    return {};
}
