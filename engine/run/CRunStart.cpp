/*
 * Checks the operator's folder step by step and returns at the first obstacle, so later steps can
 * rely on earlier ones. Only a folder that passes them all gets a Ready answer, filled with the
 * file names, guard settings and shared checksum cache.
 */
#include "engine/run/CRunStart.h"

#include "engine/run/CChecksumCache.h"
#include "engine/tool/CFastbootRunner.h"

#include <utility>

CRunStart::CRunStart(QString adminFile)
    : m_adminFile(adminFile.isEmpty() ? SigningPolicy::AdminFilePath() : std::move(adminFile)),
      m_checksums(std::make_shared<CChecksumCache>()) {}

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
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        CImageSet::Lookup lookup = m_images.FindImage(folder.constData(), row);
        switch (lookup.status) {
        // Found goes on with the loop's next row; the other cases only leave the switch and reach
        // the refusal below it.
        case CImageSet::Lookup::Status::Found:
            result.files[row] = lookup.name;
            continue;
        case CImageSet::Lookup::Status::Missing:
            result.kind = RunStartResult::Kind::Missing;
            break;
        case CImageSet::Lookup::Status::Ambiguous:
            result.kind = RunStartResult::Kind::Ambiguous;
            result.matches = lookup.matches;
            break;
        }
        result.row = row;
        // Drops the names found for earlier rows, so a refusal carries no partial set.
        result.files = {};
        return result;
    }
    result.kind = RunStartResult::Kind::Ready;
    result.folder = folder;
    // Read at each Ready check, so a changed setting applies from the next check on.
    result.guard = GuardPolicy::FromConfig();
    result.guard.signing = SigningPolicy::FromAdminFile(m_adminFile);
    result.checksums = m_checksums;
    return result;
}
