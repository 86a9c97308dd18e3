#pragma once

#include "engine/run/CImageSet.h"
#include "engine/run/RunStartResult.h"

#include <QByteArray>
#include <QString>

#include <memory>

// Where every run begins, for every front end: takes the folder as the operator gave it and
// answers whether a run may start, and with which files. Holds the stateless image set and the
// checksum cache that every run it starts shares (copies share it too), so copies are free and
// any thread may use one.
class CRunStart {
  public:
    // adminFile: the administrator's Login.ini, whose [GUARD] holds the signature rule; empty
    // for the one beside the programs.
    explicit CRunStart(QString adminFile = QString());

    // folder is raw bytes (it may hold a NUL or bytes that are not UTF-8). Checks, in this
    // order: empty, hand-over to the tool, length, then each row in table order. Touches
    // nothing; leaves no file open. A Ready answer also carries Config.ini's [GUARD] settings
    // and the administrator's signature rule of this moment, and the shared checksum cache,
    // for the guard the worker runs.
    RunStartResult Check(const QByteArray& folder) const;

    // The cache the answers carry.
    std::shared_ptr<CChecksumCache> Checksums() const { return m_checksums; }

  private:
    CImageSet m_images;
    QString m_adminFile;
    std::shared_ptr<CChecksumCache> m_checksums;
};
