/*
 * Keeps partition images and a journal as plain files in one folder. open must succeed first,
 * since it sets the folder that the path methods build on and the descriptor that journal writes
 * to. Paths are joined by plain concatenation, so a partition name has to pass isValidName before
 * it is handed to the other methods.
 */
#include "tools/phonesim/PartitionStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool makePath(const std::string& dir) {
    // Starting at 1 steps over a leading slash: "/a/b" creates "/a", then "/a/b".
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    // mkdir also reports EEXIST for a plain file of that name, so what really stands there
    // decides.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool PartitionStore::open(const std::string& dir, std::string& error) {
    if (!makePath(dir)) {
        error = "cannot create the store folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    m_dir = dir;
    const std::string path = m_dir + "/journal.txt";
    m_journalFd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (m_journalFd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

PartitionStore::~PartitionStore() {
    if (m_journalFd >= 0)
        ::close(m_journalFd);
}

bool PartitionStore::isValidName(const std::string& name) {
    if (name.empty() || name.size() > 128)
        return false;
    for (const char c : name) {
        // With neither '.' nor '/' allowed, a name cannot lead out of the folder.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

std::string PartitionStore::imagePath(const std::string& partition) const {
    return m_dir + "/" + partition + ".img";
}

std::string PartitionStore::incomingPath() const {
    // A leading dot cannot come from a valid partition name, so this never meets an image.
    return m_dir + "/.incoming";
}

int64_t PartitionStore::storedSize(const std::string& partition) const {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as no image, just like a directory.
    // An empty image gives 0, not -1.
    if (::lstat(imagePath(partition).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

void PartitionStore::remove(const std::string& partition) {
    ::unlink(imagePath(partition).c_str());
}

bool PartitionStore::journal(const std::string& line) {
    const std::string text = line + "\n";
    // A short write counts as a failure too.
    return ::write(m_journalFd, text.data(), text.size()) == ssize_t(text.size());
}
