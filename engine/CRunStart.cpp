#include "CRunStart.h"

#include "CFastbootRunner.h"

RunStartResult CRunStart::Check(const QByteArray& folder) const {
    RunStartResult result;
    if (folder.isEmpty()) {
        result.kind = RunStartResult::Kind::Empty;
        return result;
    }
    // A NUL would cut the folder short, naming another one; bytes that do not survive the
    // trip into an argument would name another folder to the tool.
    if (folder.contains('\0') || !CFastbootRunner::CanHandOver(folder.constData())) {
        result.kind = RunStartResult::Kind::NotHandOver;
        return result;
    }
    if (!CImageSet::FolderFits(folder.constData())) {
        result.kind = RunStartResult::Kind::TooLong;
        return result;
    }
    const int missing = m_images.CheckImages(folder.constData());
    if (missing != IMAGE_COUNT) {
        result.kind = RunStartResult::Kind::Missing;
        result.row = missing;
        return result;
    }
    result.kind = RunStartResult::Kind::Ready;
    result.folder = folder;
    for (int row = 0; row < IMAGE_COUNT; ++row)
        result.files[row] = g_imageTable[row].pszFile;
    return result;
}
