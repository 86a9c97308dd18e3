#pragma once

#include <QByteArray>
#include <QByteArrayList>

// The one home of every text the operator reads about a run, whichever front end shows it
// (the window's boxes and log, korvane-cli's lines). Each is 8-bit text in the local encoding.
// The image table keeps the texts of its own rows (progress and missing messages).
class OperatorTexts {
  public:
    // Caption of the windows' message boxes, whatever they are about (NO_THREAD has its own).
    static constexpr const char* BOX_CAPTION = "Korvane";
    static constexpr const char* NO_FOLDER = "Please Select the upgrade folder";
    static constexpr const char* FOLDER_TOO_LONG = "The upgrade folder path is too long";
    static constexpr const char* FOLDER_NOT_HAND_OVER =
        "The upgrade folder path is not text in the system's encoding";
    // Followed by the reason the settings store gives.
    static constexpr const char* FOLDER_NOT_SAVED =
        "The upgrade folder could not be saved to Config.ini: ";
    // Config.ini is there but cannot be read (too large, not a file); followed by the reason.
    // Its settings are then off, so every program that reads it says so.
    static constexpr const char* CONFIG_NOT_READ = "Config.ini is not read: ";

    static constexpr const char* WAIT_PHONE = "Wait insert Phone...";
    static constexpr const char* PROMPT = "Press \"OK\" button if Phone in BootLoader";
    static constexpr const char* FINISHED = "Phone Upgrade Finish";
    static constexpr const char* PASS = "PASS";
    static constexpr const char* FAIL = "FAIL";

    static constexpr const char* NO_THREAD = "Build Thread Fail";
    static constexpr const char* NO_THREAD_CAPTION = "Err info";

    // A run refused because another run holds its phone (or, unpinned, any phone).
    static constexpr const char* PHONE_BUSY = "The phone is busy with another run";
    // A pinned run refused before its lock, because the name does not tell which phone it
    // reaches (CPhoneLocks fills in the %N).
    static constexpr const char* PHONE_AMBIGUOUS =
        "The phone %1 is listed at more than one place; name it by its usb: path";
    static constexpr const char* PHONE_UNRESOLVED = "The phone's address %1 cannot be resolved: %2";
    static constexpr const char* PHONE_UNRESOLVED_IN_TIME =
        "The phone's address %1 was not resolved within %2 s";
    static constexpr const char* PHONE_NOT_LISTED = "The phones cannot be listed to find %1: %2";
    // Beside a listed phone that the client may not open, after the client's own reason.
    static constexpr const char* NO_PERMISSION_HINT =
        "Install the udev rules package (android-sdk-platform-tools-common) and add the "
        "operator's account to the plugdev group, so that it may open phones";

    static constexpr const char* REBOOT_UNANSWERED = "The phone did not answer the reboot";
    // A run ended by an error of the program itself (memory or a thread to be had), not by the
    // phone: followed by the system's words where it gave some.
    static constexpr const char* RUN_ERROR = "The run ended on an error of the program";

    // The run's progress as the front ends show it (CRunProgress fills in the %N).
    // After a PASS: images, bytes, time; the rate follows as PROGRESS_RATE.
    static constexpr const char* PROGRESS_PASSED = "%1 images, %2 in %3";
    static constexpr const char* PROGRESS_RATE = ", %1/s";
    // After a FAIL: the partition, the images written before it, their bytes, the time.
    static constexpr const char* PROGRESS_FAILED = "Failed at %1 after %2 images, %3 in %4";
    static constexpr const char* PROGRESS_FAILED_EARLY = "Failed before the first image";
    // After a stop, the same.
    static constexpr const char* PROGRESS_STOPPED = "Stopped at %1 after %2 images, %3 in %4";
    static constexpr const char* PROGRESS_STOPPED_EARLY = "Stopped before the first image";
    // The time left at the confirmed images' rate, labelled as the estimate it is.
    static constexpr const char* PROGRESS_ESTIMATE = "est. %1 left";
    // korvane-cli's status line for several phones: phones with a verdict, of all; the share of
    // all their bytes confirmed; the run's time.
    static constexpr const char* PHONES_STATUS = "%1/%2 phones done \u00B7 %3% \u00B7 %4";

    // The station: a phone's state, and the banner while Auto-start is on.
    static constexpr const char* STATE_READY = "Ready";
    static constexpr const char* STATE_STOPPED = "Stopped";
    static constexpr const char* STATE_GONE = "Gone";
    // A phone whose run the guard refused; its reason follows.
    static constexpr const char* STATE_REFUSED = "Refused";
    static constexpr const char* STATE_NO_PERMISSION = "No permission";
    // A slot with no phone; a run whose tool waits for its phone ("< waiting for ... >").
    static constexpr const char* STATE_EMPTY = "Empty";
    static constexpr const char* STATE_WAITING = "Waiting for the phone";
    // The line above the tiles: verdicts shown and phones writing.
    static constexpr const char* STATION_COUNTS = "%1 PASS \u00B7 %2 FAIL \u00B7 %3 writing";
    // After them, once the guard refused a phone: " · 1 refused".
    static constexpr const char* STATION_COUNTS_REFUSED = " \u00B7 %1 refused";
    // A tile's accessible name: "Slot 3: PASS".
    static constexpr const char* SLOT_NAME = "Slot %1: %2";
    // The same for a phone at a place no slot names: "Phone 0123ABCD: Ready".
    static constexpr const char* PHONE_NAME = "Phone %1: %2";
    // A start refused for the whole station: the image set's own message follows.
    static constexpr const char* STATION_REFUSED = "Nothing was started: ";
    // What the phone entry takes.
    static constexpr const char* PHONE_FORM =
        "A network phone is tcp:HOST[:PORT] or udp:HOST[:PORT], for instance tcp:192.168.1.20:5554";
    static constexpr const char* AUTO_START_BANNER =
        "Auto-start is on: every phone that appears is flashed at once, whatever it holds";
    static constexpr const char* PHONE_NOT_HAND_OVER =
        "This phone name cannot be handed to fastboot unchanged";
    // Entries of Config.ini's [SLOTS] that are left out, told at start: the label, the value
    // as written, and for a place named twice the slot that has it.
    static constexpr const char* SLOT_PLACE_TAKEN = "[SLOTS] %1: %2 is slot %3's place already";
    static constexpr const char* SLOT_PLACE_INVALID =
        "[SLOTS] %1: %2 is neither a usb: path nor tcp:HOST[:PORT]";
    static constexpr const char* SLOT_LABEL_TWICE = "[SLOTS] %1: slot %1 is named twice";
    // The guard before the first write: the set's own files, the phone's answers, the sizes.
    static constexpr const char* CHECK_SET = "Check image set...";
    static constexpr const char* INFO_FILE = "android-info.txt";
    static constexpr const char* SUMS_FILE = "SHA256SUMS";
    // The set's flash plan and the empty super image it may name: a signed set's SHA256SUMS
    // lists them where they are.
    static constexpr const char* PLAN_FILE = "fastboot-info.txt";
    static constexpr const char* SUPER_EMPTY_FILE = "super_empty.img";
    static constexpr const char* NO_SUMS = "The image set has no SHA256SUMS";
    static constexpr const char* NO_INFO = "The image set has no android-info.txt";
    static constexpr const char* MORE_THAN_ONE_PHONE =
        "More than one phone is connected: use the station or korvane-cli --serial";
    // The reason of a variable the phone answered with nothing.
    static constexpr const char* EMPTY_ANSWER = "the answer was empty";
    // The bar and the status line while the set's checksums are computed.
    static constexpr const char* CHECKING = "Checking %1%";
    // korvane-cli --check, after a set that passed: what it checked follows.
    static constexpr const char* SET_CHECKED_NOTHING =
        "Image set checked: the thirteen images (no android-info.txt, no SHA256SUMS)";
    // "Image set checked: android-info.txt, SHA256SUMS", the names as given.
    static QByteArray SetChecked(const QByteArrayList& names);
    // text as one line of plain text, whatever a file or a signer put in it: every control
    // character but the tab (a NUL, a line end, an escape) shows as U+FFFD.
    static QByteArray OneLine(const QByteArray& text);
    // "android-info.txt line 3 is not understood: TEXT" (TEXT as OneLine shows it).
    static QByteArray InfoLineNotUnderstood(int line, const QByteArray& text);
    // "The phone did not tell its VARIABLE: REASON".
    static QByteArray NotTold(const QByteArray& variable, const QByteArray& reason);
    // "The phone has no partition NAME, the image set requires it".
    static QByteArray NoPartition(const QByteArray& partition);
    // A requirement the phone does not meet, naming both sides: "This image set is for board
    // X7|X7b, the phone is X9", "The phone's version-bootloader is B1.2, the image set requires
    // B1.4*" (and "is not for" / "rejects" for a reject line).
    static QByteArray RequirementRefused(const QByteArray& word, const QByteArray& variable,
                                         const QByteArray& phoneValue, const QByteArray& wanted,
                                         bool reject);
    // "SHA256SUMS line 7 is not a checksum line".
    static QByteArray SumsLineMalformed(int line);
    // "boot.img does not match SHA256SUMS", "boot.img is not listed in SHA256SUMS".
    static QByteArray SumsMismatch(const QByteArray& file);
    static QByteArray SumsUnlisted(const QByteArray& file);
    // "[GUARD] REQUIRE_SUMS must be 0 or 1".
    static QByteArray GuardSettingInvalid(const char* key);
    // "boot.img (4096 KB) is larger than the phone's boot partition (1024 KB)".
    static QByteArray LargerThanPartition(const QByteArray& file, qint64 imageBytes,
                                          const char* partition, qint64 partitionBytes);
    // "FILE cannot be read: REASON".
    static QByteArray CannotRead(const QByteArray& file, const QByteArray& reason);
    // "The phone has slots for boot but tells no current slot".
    static QByteArray NoCurrentSlot(const QByteArray& partition);
    // "boot.img has a malformed sparse header".
    static QByteArray SparseMalformed(const QByteArray& file);

    // Signed image sets: SHA256SUMS signed with minisign, checked against the administrator's
    // keys ([GUARD] of Login.ini).
    static constexpr const char* SIGNATURE_FILE = "SHA256SUMS.minisig";
    static constexpr const char* NOT_SIGNED =
        "The image set is not signed: it has no SHA256SUMS.minisig";
    static constexpr const char* SIGNATURE_WITHOUT_SUMS =
        "The image set has SHA256SUMS.minisig but no SHA256SUMS";
    // "SHA256SUMS.minisig is not a minisign signature: line 3 is not a trusted comment".
    static QByteArray SignatureMalformed(const QByteArray& signature, const QByteArray& reason);
    // "SHA256SUMS.minisig is signed by key 5A1B2C3D4E5F6A7B, which is not a trusted key".
    static QByteArray UntrustedKey(const QByteArray& signature, const QByteArray& keyId);
    // "SHA256SUMS.minisig does not verify: SHA256SUMS is not the file key 5A1B2C3D4E5F6A7B
    // signed".
    static QByteArray SignatureNotVerified(const QByteArray& signature, const QByteArray& file,
                                           const QByteArray& keyId);
    // "The trusted comment of SHA256SUMS.minisig does not verify with key 5A1B2C3D4E5F6A7B".
    static QByteArray CommentNotVerified(const QByteArray& signature, const QByteArray& keyId);
    // `Image set signed by key 5A1B2C3D4E5F6A7B: "Service release 2026-12"`, the comment as
    // OneLine shows it.
    static QByteArray SignedBy(const QByteArray& keyId, const QByteArray& comment);
    // The administrator's [GUARD] in Login.ini that cannot be used refuses every run.
    static constexpr const char* SIGNATURE_SETTING_INVALID =
        "[GUARD] REQUIRE_SIGNATURE in Login.ini must be 0 or 1";
    // "Login.ini cannot be read, so its [GUARD] rule is unknown: REASON".
    static QByteArray AdminFileUnreadable(const QByteArray& reason);
    // "[GUARD] TRUSTED_KEYS in Login.ini: PATH cannot be read: REASON".
    static QByteArray TrustedKeysUnreadable(const QByteArray& path, const QByteArray& reason);
    // "[GUARD] TRUSTED_KEYS in Login.ini: PATH is not a minisign public key: REASON".
    static QByteArray TrustedKeyMalformed(const QByteArray& path, const QByteArray& reason);
    // Config.ini's [GUARD] names what only Login.ini may say (KEYS: "TRUSTED_KEYS",
    // "TRUSTED_KEYS and REQUIRE_SIGNATURE"): told before the check, which goes on without them.
    static QByteArray AdminKeysInConfig(const QByteArray& keys);
    // "FILE changed while it was checked".
    static QByteArray ChangedWhileChecked(const QByteArray& file);
    // "system.img changed after it was checked": seen before its write or at it.
    static QByteArray ChangedAfterCheck(const QByteArray& file);

    // A tile that waits for its ticket before Start or Auto-start may take its phone.
    static constexpr const char* SCAN_TICKET = "Scan ticket";
    // Any ticket the rule refuses (CTicket), in a box, a log or on standard error.
    static constexpr const char* TICKET_RULE =
        "A ticket is text of at most 64 characters without control characters";
    // Config.ini's [STATION] TICKET holds something else than 0 or 1 (%1: the value).
    static constexpr const char* TICKET_SETTING_REFUSED =
        "[STATION] TICKET=%1 in Config.ini is neither 0 nor 1: tickets are off";
    // The station's day: this host's runs today; the first pass only once a phone was flashed.
    static constexpr const char* TODAY = "Today: %1 passed, %2 failed";
    static constexpr const char* TODAY_FIRST_PASS = ", first pass %1%";
    // The records could not be read.
    static constexpr const char* TODAY_UNKNOWN = "Today: ?";

    // The station's report of the run records: the menu entry, the title of the box that asks
    // where to save it, and what is said when the desktop opens no browser for it (its path).
    static constexpr const char* REPORT_ENTRY = "&Report...";
    static constexpr const char* REPORT_SAVE_TITLE = "Save the report";
    static constexpr const char* REPORT_NOT_OPENED =
        "The report is written to %1, but no browser could be opened for it";

    // Told when the administrator's slot cannot be written to Config.ini; the reason follows.
    static constexpr const char* SLOT_NOT_SAVED = "The slot could not be saved to Config.ini: ";
    // "Writing PARTITION k/13", k counted from 1.
    static QByteArray Writing(int row);

    // "PARTITION File name is ambiguous: NAME1 NAME2 ...", names in the order given.
    static QByteArray Ambiguous(const char* partition, const QByteArrayList& names);
    // "Cannot start PATH: REASON".
    static QByteArray CannotStart(const QByteArray& path, const QByteArray& reason);
    // RUN_ERROR, then ": WHAT" when what says something.
    static QByteArray RunError(const char* what);
};
