/*
 * Builds the operator's sentences that need values put into them; the fixed ones are constants in
 * the header. The functions keep no state and decide nothing about a run: a caller has already
 * found the fault and passes in the names, numbers and reasons. Most arguments are inserted as
 * given, while OneLine cleans the text that comes from an image set's info file or a signer's
 * comment.
 */
#include "engine/run/OperatorTexts.h"

#include "engine/run/ImageEntry.h"

QByteArray OperatorTexts::Ambiguous(const char* partition, const QByteArrayList& names) {
    return QByteArray(partition) + " File name is ambiguous: " + names.join(' ');
}

QByteArray OperatorTexts::CannotStart(const QByteArray& path, const QByteArray& reason) {
    return "Cannot start " + path + ": " + reason;
}

QByteArray OperatorTexts::RunError(const char* what) {
    // A null what is read as empty. simplified() folds line ends and runs of spaces into single
    // spaces, so a what of blanks alone yields just RUN_ERROR, with no colon after it.
    const QByteArray words = QByteArray(what ? what : "").simplified();
    return words.isEmpty() ? QByteArray(RUN_ERROR) : RUN_ERROR + QByteArrayLiteral(": ") + words;
}

QByteArray OperatorTexts::Writing(int row) {
    // row counts from 0, as the table does: row 2 gives "Writing rpm 3/13". A row outside the
    // table gives an empty text instead of reading past its end.
    if (row < 0 || row >= IMAGE_COUNT)
        return QByteArray();
    return "Writing " + QByteArray(g_imageTable[row].pszPartition) + ' ' +
           QByteArray::number(row + 1) + '/' + QByteArray::number(IMAGE_COUNT);
}

// An empty list would end the sentence at the colon; SET_CHECKED_NOTHING is the text for that
// case.
QByteArray OperatorTexts::SetChecked(const QByteArrayList& names) {
    return "Image set checked: " + names.join(", ");
}

QByteArray OperatorTexts::OneLine(const QByteArray& text) {
    QByteArray shown;
    for (const char c : text) {
        // The casts matter where char is signed: a byte such as 0xC3 would be negative there and
        // count as a control character. Bytes from 0x80 up pass unchanged, so UTF-8 letters
        // survive.
        const bool control = (uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7F;
        // One control byte becomes the three UTF-8 bytes of U+FFFD, so the result can be longer
        // than text: "a\nb" grows from 3 bytes to 5.
        shown += control ? QByteArray("\xEF\xBF\xBD") : QByteArray(1, c);
    }
    return shown;
}

// line is printed as given, so it must already count from 1, unlike the row of Writing.
QByteArray OperatorTexts::InfoLineNotUnderstood(int line, const QByteArray& text) {
    return "android-info.txt line " + QByteArray::number(line) +
           " is not understood: " + OneLine(text);
}

QByteArray OperatorTexts::NotTold(const QByteArray& variable, const QByteArray& reason) {
    return "The phone did not tell its " + variable + ": " + reason;
}

QByteArray OperatorTexts::NoPartition(const QByteArray& partition) {
    return "The phone has no partition " + partition + ", the image set requires it";
}

QByteArray OperatorTexts::RequirementRefused(const QByteArray& word, const QByteArray& variable,
                                             const QByteArray& phoneValue, const QByteArray& wanted,
                                             bool reject) {
    // variable picks the sentence and word is what gets printed, so a line written with "board"
    // can be passed with variable "product" and still read "board".
    if (variable == "product")
        return QByteArray(reject ? "This image set is not for " : "This image set is for ") + word +
               ' ' + wanted + ", the phone is " + phoneValue;
    return "The phone's " + word + " is " + phoneValue +
           (reject ? ", the image set rejects " : ", the image set requires ") + wanted;
}

QByteArray OperatorTexts::SumsLineMalformed(int line) {
    return "SHA256SUMS line " + QByteArray::number(line) + " is not a checksum line";
}

QByteArray OperatorTexts::SumsMismatch(const QByteArray& file) {
    return file + " does not match SHA256SUMS";
}

QByteArray OperatorTexts::SumsUnlisted(const QByteArray& file) {
    return file + " is not listed in SHA256SUMS";
}

QByteArray OperatorTexts::GuardSettingInvalid(const char* key) {
    return "[GUARD] " + QByteArray(key) + " must be 0 or 1";
}

// Only words the result; the comparison is the caller's. An image of 1048577 bytes against a
// partition of 1048576 reads 1025 KB against 1024 KB, where plain division would show 1024 for
// both.
QByteArray OperatorTexts::LargerThanPartition(const QByteArray& file, qint64 imageBytes,
                                              const char* partition, qint64 partitionBytes) {
    // The image rounded up and the partition down, so the two never read as equal.
    return file + " (" + QByteArray::number((imageBytes + 1023) / 1024) +
           " KB) is larger than the phone's " + partition + " partition (" +
           QByteArray::number(partitionBytes / 1024) + " KB)";
}

QByteArray OperatorTexts::CannotRead(const QByteArray& file, const QByteArray& reason) {
    return file + " cannot be read: " + reason;
}

QByteArray OperatorTexts::NoCurrentSlot(const QByteArray& partition) {
    return "The phone has slots for " + partition + " but tells no current slot";
}

QByteArray OperatorTexts::SparseMalformed(const QByteArray& file) {
    return file + " has a malformed sparse header";
}

// reason continues the sentence after the colon, which is the form MinisignSignature::Parse gives
// its reasons in.
QByteArray OperatorTexts::SignatureMalformed(const QByteArray& signature,
                                             const QByteArray& reason) {
    return signature + " is not a minisign signature: " + reason;
}

// keyId is printed as it stands, so it has to be the hex form from MinisignKey::IdText, not the
// raw stored bytes. The same holds for the other texts that name a key.
QByteArray OperatorTexts::UntrustedKey(const QByteArray& signature, const QByteArray& keyId) {
    return signature + " is signed by key " + keyId + ", which is not a trusted key";
}

QByteArray OperatorTexts::SignatureNotVerified(const QByteArray& signature, const QByteArray& file,
                                               const QByteArray& keyId) {
    return signature + " does not verify: " + file + " is not the file key " + keyId + " signed";
}

QByteArray OperatorTexts::CommentNotVerified(const QByteArray& signature, const QByteArray& keyId) {
    return "The trusted comment of " + signature + " does not verify with key " + keyId;
}

// The comment is free text from the signer; OneLine keeps a line end in it from starting a second
// line in the log.
QByteArray OperatorTexts::SignedBy(const QByteArray& keyId, const QByteArray& comment) {
    return "Image set signed by key " + keyId + ": \"" + OneLine(comment) + '"';
}

QByteArray OperatorTexts::AdminFileUnreadable(const QByteArray& reason) {
    return "Login.ini cannot be read, so its [GUARD] rule is unknown: " + reason;
}

QByteArray OperatorTexts::TrustedKeysUnreadable(const QByteArray& path, const QByteArray& reason) {
    return "[GUARD] TRUSTED_KEYS in Login.ini: " + path + " cannot be read: " + reason;
}

QByteArray OperatorTexts::TrustedKeyMalformed(const QByteArray& path, const QByteArray& reason) {
    return "[GUARD] TRUSTED_KEYS in Login.ini: " + path +
           " is not a minisign public key: " + reason;
}

QByteArray OperatorTexts::AdminKeysInConfig(const QByteArray& keys) {
    // The verb follows the " and " that GuardPolicy::FromConfig joins the key names with: one name
    // gives "is", two give "are". Changing that separator there would break the choice here.
    return "[GUARD] " + keys + " in Config.ini " + (keys.contains(" and ") ? "are" : "is") +
           " ignored: the trusted keys and the signature rule are the administrator's, in "
           "Login.ini";
}

QByteArray OperatorTexts::ChangedWhileChecked(const QByteArray& file) {
    return file + " changed while it was checked";
}

QByteArray OperatorTexts::ChangedAfterCheck(const QByteArray& file) {
    return file + " changed after it was checked";
}
