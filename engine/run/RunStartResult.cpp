/*
 * Picks the operator's text by kind; Missing and Ambiguous index g_imageTable with row, so row
 * must be set first: its default of -1 is no entry.
 */
#include "engine/run/RunStartResult.h"

#include "engine/run/OperatorTexts.h"

QByteArray RunStartResult::Message() const {
    switch (kind) {
    case Kind::Ready:
        return QByteArray();
    case Kind::Empty:
        return OperatorTexts::NO_FOLDER;
    case Kind::TooLong:
        return OperatorTexts::FOLDER_TOO_LONG;
    case Kind::NotHandOver:
        return OperatorTexts::FOLDER_NOT_HAND_OVER;
    case Kind::Missing:
        return g_imageTable[row].pszMissing;
    case Kind::Ambiguous:
        return OperatorTexts::Ambiguous(g_imageTable[row].pszPartition, matches);
    }
    return QByteArray();
}
