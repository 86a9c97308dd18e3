// The tool-output collector: the verdict and the kept tail are the same for every split of one
// stream into reads. The first bytes choose the read lengths; the rest is the stream.
#include "engine/tool/CToolOutput.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t cuts = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> lengths;
    for (size_t i = 0; i < cuts; ++i)
        lengths.push_back(data[1 + i]);
    const QByteArray stream(reinterpret_cast<const char*>(data + 1 + cuts),
                            qsizetype(size - 1 - cuts));

    CToolOutput whole;
    whole.Append(stream);

    // The input's read lengths in turn, over and over (0 stands for an empty read).
    CToolOutput pieces;
    bool anyLength = false;
    for (const size_t n : lengths)
        anyLength = anyLength || n > 0;
    qsizetype at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const qsizetype n = anyLength ? qsizetype(lengths[i % lengths.size()]) : 1;
        pieces.Append(stream.mid(at, n));
        at += n;
    }

    // The finest split: one byte per read (in short steps for a long stream, to stay fast).
    CToolOutput bytes;
    const qsizetype step = stream.size() <= 1024 ? 1 : 3;
    for (qsizetype i = 0; i < stream.size(); i += step)
        bytes.Append(stream.mid(i, step));

    if (whole.ContainsOkay() != pieces.ContainsOkay() ||
        whole.ContainsOkay() != bytes.ContainsOkay())
        std::abort();
    const QByteArray tail = whole.Tail();
    if (tail != pieces.Tail() || tail != bytes.Tail() ||
        std::size_t(tail.size()) > CToolOutput::MAX_TEXT)
        std::abort();
    char buffer[CToolOutput::MAX_TEXT + 1];
    whole.CopyTo(buffer);
    return 0;
}
