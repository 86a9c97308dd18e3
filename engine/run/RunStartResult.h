#pragma once

#include "engine/run/GuardPolicy.h"
#include "engine/run/ImageEntry.h"

#include <QByteArray>
#include <QByteArrayList>

#include <array>
#include <memory>

class CChecksumCache;

// The run start's answer for one folder: either a run that may begin (the checked folder and
// the name each row's image really has in it), or why none may, with what the operator needs.
struct RunStartResult {
    enum class Kind {
        Ready,       // all thirteen images found; folder and files are set
        Empty,       // no folder given
        TooLong,     // some image path would not fit PATH_BUFFER_SIZE
        NotHandOver, // holds a NUL, or is not text in the local encoding: no argument carries it
        Missing,     // row's image is not a readable regular file
        Ambiguous,   // row's exact name is absent and several names match it regardless of case
    };

    Kind kind = Kind::Empty;
    QByteArray folder;                         // Ready: the folder, unchanged
    std::array<QByteArray, IMAGE_COUNT> files; // Ready: each row's file name as found
    int row = -1;                              // Missing, Ambiguous: the row, in table order
    QByteArrayList matches;                    // Ambiguous: the matching names, sorted
    GuardPolicy guard;                         // Ready: the [GUARD] settings at the check
    // Ready: the checksums of every run of this run start, hashed once per file state.
    std::shared_ptr<CChecksumCache> checksums;

    bool IsReady() const { return kind == Kind::Ready; }
    // The operator's text for a refusal (OperatorTexts or the row's missing message); empty
    // for Ready.
    QByteArray Message() const;
};
