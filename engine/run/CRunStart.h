#pragma once

#include "engine/run/CImageSet.h"
#include "engine/run/RunStartResult.h"

#include <QByteArray>

// Where every run begins, for every front end: takes the folder as the operator gave it and
// answers whether a run may start, and with which files. Holds only the stateless image set,
// so copies are free and any thread may use one.
class CRunStart {
  public:
    // folder is raw bytes (it may hold a NUL or bytes that are not UTF-8). Checks, in this
    // order: empty, hand-over to the tool, length, then each row in table order. Touches
    // nothing; leaves no file open.
    RunStartResult Check(const QByteArray& folder) const;

  private:
    CImageSet m_images;
};
