#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <cstddef>

// Answers which file belongs to a row of the image table, and whether a folder holds the
// whole set. Holds no data, so copies are free and any thread may use one.
class CImageSet {
  public:
    // CheckImages' answer for a folder text whose longest image path would not fit
    // PATH_BUFFER_SIZE: no path is cut, and no row is blamed for it.
    static constexpr int FOLDER_TOO_LONG = -1;

    // What a folder holds for one row.
    struct Lookup {
        enum class Status { Found, Missing, Ambiguous };
        Status status = Status::Missing;
        QByteArray name;        // Found: the file's name as it stands in the folder
        QByteArrayList matches; // Ambiguous: every name that matches, sorted
        // FindSetFile, Missing: a name that is there but is no readable regular file (a link to
        // nothing, a folder, a FIFO), with why it cannot be read; empty when nothing is there.
        QByteArray unreadable;
        QByteArray reason;
    };

    virtual ~CImageSet();

    // Finds row index's image in folder: the entry of the table's exact name when there is one
    // (present only when it is a readable regular file, with no other name tried), else the one
    // readable regular file whose name equals it regardless of ASCII letter case. Two or more
    // such files are ambiguous; none is missing. Leaves no file open.
    Lookup FindImage(const char* folder, int index) const;
    // The same rule for any file of the set (android-info.txt, SHA256SUMS).
    Lookup FindFile(const char* folder, const char* file) const;
    // FindFile for a file that describes the set: a name that is there but cannot be read as a
    // regular file is told (Missing, with unreadable and reason set), never taken for absent.
    // Several such names that match regardless of case are ambiguous.
    Lookup FindSetFile(const char* folder, const char* file) const;

    // Index of the first row whose image FindImage does not find, IMAGE_COUNT when it finds all
    // thirteen; FOLDER_TOO_LONG when some image path would not fit PATH_BUFFER_SIZE.
    // A null folder counts as one that holds nothing (0). Leaves no file open.
    int CheckImages(const char* folder) const;
    // Copies row index's file name, NUL included, into buffer (at least 18 bytes). An index
    // outside the table gives the empty text; a null buffer is left alone.
    void GetImageFile(int index, char* buffer) const;
    // True when every image path of folder fits PATH_BUFFER_SIZE (folder of at most 1005 bytes).
    static bool FolderFits(const char* folder);
    // folder + '/' + file into out (outSize bytes); false, out untouched, when it would not fit.
    static bool MakeImagePath(const char* folder, const char* file, char* out, std::size_t outSize);
};
