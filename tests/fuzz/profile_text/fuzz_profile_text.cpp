// Finding and setting values in arbitrary profile-file bytes: never a crash or a hang; a value
// set is found again; every line but the one that changed (or was added) stays byte for byte.
#include "settings/CProfileText.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Input: section NUL key NUL value NUL file-text. Missing parts are empty.
QByteArray TakePart(const uint8_t*& data, size_t& size) {
    size_t n = 0;
    while (n < size && data[n] != 0)
        ++n;
    QByteArray part(reinterpret_cast<const char*>(data), qsizetype(n));
    const size_t used = n < size ? n + 1 : n;
    data += used;
    size -= used;
    return part;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray section = TakePart(data, size);
    const QByteArray key = TakePart(data, size);
    const QByteArray value = TakePart(data, size);
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));

    (void)CProfileText::Find(text, section, key);
    if (!CProfileText::IsValidSection(section) || !CProfileText::IsValidKey(key) ||
        !CProfileText::IsStorableValue(value))
        return 0;

    const QByteArray written = CProfileText::Set(text, section, key, value);
    const std::optional<QByteArray> found = CProfileText::Find(written, section, key);
    Check(found.has_value() && *found == value);

    // Outside the changed or added lines the bytes are the old ones: the common start and the
    // common end of old and new text must together cover the whole old text but for one line.
    qsizetype head = 0;
    while (head < text.size() && head < written.size() && text[head] == written[head])
        ++head;
    qsizetype tail = 0;
    while (tail < text.size() - head && tail < written.size() - head &&
           text[text.size() - 1 - tail] == written[written.size() - 1 - tail])
        ++tail;
    const QByteArray oldMiddle = text.mid(head, text.size() - head - tail);
    // What differs in the old text lies within one line: it holds at most one line end, and
    // only at its very end (the changed line's own end, when the key line was rewritten).
    const qsizetype firstBreak = oldMiddle.indexOf('\n');
    Check(firstBreak < 0 || firstBreak == oldMiddle.size() - 1);
    // Setting again the same value changes nothing.
    Check(CProfileText::Set(written, section, key, value) == written);
    return 0;
}
