#include "engine/run/CImageSet.h"

#include "engine/run/ImageEntry.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <cstdio>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

std::size_t LongestFileName() {
    std::size_t longest = 0;
    for (const ImageEntry& row : g_imageTable)
        longest = std::max(longest, std::strlen(row.pszFile));
    return longest;
}

// Present means a regular file that opens for reading. A directory, FIFO or device node of
// the image's name is missing; a FIFO must never hold the check up, so it is not opened
// blocking, and nothing but a regular file is opened at all.
bool IsReadableRegularFile(const char* path) {
#ifdef _WIN32
    struct _stat64 info;
    if (_stat64(path, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG)
        return false;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return true;
#else
    struct stat info;
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // O_NONBLOCK: should the name turn into a FIFO between stat and open, the open still
    // returns at once; fstat then tells it apart.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
#endif
}

// An entry of exactly this name, of whatever kind (a dangling link included).
bool EntryExists(const char* path) {
#ifdef _WIN32
    struct _stat64 info;
    return _stat64(path, &info) == 0;
#else
    struct stat info;
    return ::lstat(path, &info) == 0;
#endif
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (AsciiLower(*a) != AsciiLower(*b))
            return false;
    return *a == *b;
}

// The readable regular files of folder whose names equal file regardless of ASCII letter case.
QByteArrayList OtherCaseMatches(const char* folder, const char* file) {
    QByteArrayList matches;
#ifndef _WIN32 // names there ignore case already: the exact lookup has found every match
    DIR* dir = ::opendir(folder);
    if (!dir)
        return matches;
    char path[PATH_BUFFER_SIZE];
    while (const dirent* entry = ::readdir(dir)) {
        if (EqualIgnoringAsciiCase(entry->d_name, file) &&
            CImageSet::MakeImagePath(folder, entry->d_name, path, sizeof path) &&
            IsReadableRegularFile(path))
            matches << QByteArray(entry->d_name);
    }
    ::closedir(dir);
#else
    Q_UNUSED(folder);
    Q_UNUSED(file);
#endif
    std::sort(matches.begin(), matches.end());
    return matches;
}

// Every entry of folder whose name equals file regardless of ASCII letter case, of any kind.
QByteArrayList EntriesIgnoringCase(const char* folder, const char* file) {
    QByteArrayList names;
#ifndef _WIN32
    DIR* dir = ::opendir(folder);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (EqualIgnoringAsciiCase(entry->d_name, file))
            names << QByteArray(entry->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
#else
    Q_UNUSED(folder);
    Q_UNUSED(file);
#endif
    return names;
}

// Why the entry at path, which is there, is no readable regular file.
QByteArray WhyUnreadable(const char* path) {
#ifdef _WIN32
    Q_UNUSED(path);
    return QByteArray("it is not a regular file");
#else
    struct stat info;
    if (::stat(path, &info) != 0) {
        struct stat link;
        if (errno == ENOENT && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
            return QByteArray("it is a link to nothing");
        return QByteArray(std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode))
        return QByteArray("it is a folder");
    if (!S_ISREG(info.st_mode))
        return QByteArray("it is not a regular file");
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray(std::strerror(errno));
    ::close(fd);
    return QByteArray("it changed while it was looked at");
#endif
}

} // namespace

CImageSet::~CImageSet() = default;

CImageSet::Lookup CImageSet::FindSetFile(const char* folder, const char* file) const {
    Lookup lookup = FindFile(folder, file);
    if (lookup.status != Lookup::Status::Missing || !folder || !file)
        return lookup;
    char path[PATH_BUFFER_SIZE];
    if (!MakeImagePath(folder, file, path, sizeof path))
        return lookup;
    // The exact name first, as FindFile takes it; else every name of another case, whatever it is.
    QByteArrayList there;
    if (EntryExists(path))
        there << QByteArray(file);
    else
        there = EntriesIgnoringCase(folder, file);
    if (there.size() > 1) {
        lookup.status = Lookup::Status::Ambiguous;
        lookup.matches = there;
    } else if (there.size() == 1 &&
               MakeImagePath(folder, there.front().constData(), path, sizeof path)) {
        lookup.unreadable = there.front();
        lookup.reason = WhyUnreadable(path);
    }
    return lookup;
}

CImageSet::Lookup CImageSet::FindImage(const char* folder, int index) const {
    if (!folder || index < 0 || index >= IMAGE_COUNT)
        return Lookup();
    return FindFile(folder, g_imageTable[index].pszFile);
}

CImageSet::Lookup CImageSet::FindFile(const char* folder, const char* file) const {
    Lookup lookup;
    if (!folder || !file)
        return lookup;
    char path[PATH_BUFFER_SIZE];
    if (!MakeImagePath(folder, file, path, sizeof path))
        return lookup;
    if (EntryExists(path)) {
        // The exact name wins, whatever it is: a directory of that name is a missing image,
        // not a reason to look further.
        if (IsReadableRegularFile(path)) {
            lookup.status = Lookup::Status::Found;
            lookup.name = file;
        }
        return lookup;
    }
    const QByteArrayList matches = OtherCaseMatches(folder, file);
    if (matches.size() == 1) {
        lookup.status = Lookup::Status::Found;
        lookup.name = matches.front();
    } else if (matches.size() > 1) {
        lookup.status = Lookup::Status::Ambiguous;
        lookup.matches = matches;
    }
    return lookup;
}

bool CImageSet::FolderFits(const char* folder) {
    if (!folder)
        return false;
    // folder, separator, file name and the NUL.
    return std::strlen(folder) + 1 + LongestFileName() + 1 <= PATH_BUFFER_SIZE;
}

bool CImageSet::MakeImagePath(const char* folder, const char* file, char* out,
                              std::size_t outSize) {
    if (!folder || !file || !out)
        return false;
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t fileLength = std::strlen(file);
    if (folderLength + 1 + fileLength + 1 > outSize)
        return false;
    std::memcpy(out, folder, folderLength);
    out[folderLength] = PATH_SEPARATOR;
    std::memcpy(out + folderLength + 1, file, fileLength + 1);
    return true;
}

int CImageSet::CheckImages(const char* folder) const {
    if (!folder)
        return 0;
    if (!FolderFits(folder))
        return FOLDER_TOO_LONG;
    for (int i = 0; i < IMAGE_COUNT; ++i) {
        if (FindImage(folder, i).status != Lookup::Status::Found)
            return i;
    }
    return IMAGE_COUNT;
}

void CImageSet::GetImageFile(int index, char* buffer) const {
    if (!buffer)
        return;
    if (index < 0 || index >= IMAGE_COUNT) {
        buffer[0] = '\0';
        return;
    }
    const char* file = g_imageTable[index].pszFile;
    std::memcpy(buffer, file, std::strlen(file) + 1);
}
