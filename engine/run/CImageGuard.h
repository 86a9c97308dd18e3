#pragma once

#include "engine/run/CChecksumList.h"
#include "engine/run/CImageRequirements.h"
#include "engine/run/CSignatureCheck.h"
#include "engine/run/CheckAnswer.h"
#include "engine/run/PhoneFacts.h"
#include "engine/run/RunStartResult.h"
#include "engine/tool/IFastbootRunner.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

// The checks before the first write of a run, in the order the worker makes them: that a run
// which may reach any phone finds only one, the set's own files (android-info.txt, SHA256SUMS
// and its signature SHA256SUMS.minisig, found by the images' letter-case rule) and the [GUARD]
// settings, the images' sparse headers, the checksums, then what the phone answers to
// `getvar all` and further getvars: the set's requirements and its partition sizes. Each check
// answers passed, refused with the operator's reason, or stopped. A folder with none of those
// files is checked only for sound sparse headers and against the partition sizes.
class CImageGuard {
  public:
    // Bytes hashed so far, and of all.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using Stopped = std::function<bool()>;

    // What the guard tells the run while it checks, on the run's thread; each may be empty.
    struct Reports {
        std::function<void(const char* line)> log;                // a line for the run's log
        Progress progress;                                        // the checksums' bytes
        std::function<void(const PhoneFacts&)> phoneAnswered;     // getvar all's facts, once
        std::function<void()> callStarts;                         // a call of the tool begins
        std::function<void(const char* keyId)> signatureVerified; // a signed set's signer
    };

    // plan: a Ready answer of CRunStart. Looks for the set's files at once (a directory read).
    explicit CImageGuard(const RunStartResult& plan);

    // Every check, in order, the phone's through runner: the run's guard before its first
    // write. A tool that cannot start leaves the phone nothing to check; the first write names
    // it. Stopped once stopped says so.
    CheckAnswer Check(IFastbootRunner& runner, const Reports& reports, const Stopped& stopped);

    // Whether the folder holds android-info.txt, SHA256SUMS or SHA256SUMS.minisig (or several
    // names of one, or one that cannot be read).
    bool HasSetFiles() const {
        return m_infoFile.Present() || m_sumsFile.Present() || m_signatureFile.Present();
    }
    // The names of the set's files read, for "Image set checked: ...".
    QByteArrayList Checked() const;
    // Once ReadFiles passed a signed set: `Image set signed by key ...: "COMMENT"`; else empty.
    QByteArray SignedBy() const;
    // The signer's key ID once ReadFiles passed a signed set; else empty.
    QByteArray SignerKey() const { return m_signer.keyId; }

    // The settings and the files: present where required, one name each, readable and well
    // formed; a signature verified, and the files it covers listed. Needs no phone and hashes
    // no image.
    CheckAnswer ReadFiles();
    // Every image's sparse header sound, where it has one (a header read each).
    CheckAnswer CheckHeaders() const;
    // Every image listed in SHA256SUMS and matching it (none to do without the file), the
    // files hashed side by side through the plan's cache. progress hears, on this thread, the
    // bytes hashed.
    CheckAnswer VerifySums(const Progress& progress, const Stopped& stopped);
    // Everything that needs no phone, in order: ReadFiles, CheckHeaders, then VerifySums. What
    // korvane-cli --check runs, and the worker before it asks the phone.
    CheckAnswer CheckSet(const Progress& progress, const Stopped& stopped);
    // The phone's side: the requirements (their variables taken from facts where it lists
    // them, the others asked through ask), then every image against the partition size facts
    // lists for the partition the client writes (on an A/B phone, the current slot's).
    CheckAnswer CheckPhone(const PhoneFacts& facts, const CImageRequirements::AskPhone& ask,
                           const Stopped& stopped) const;

    // The bytes an image takes in its partition: a sparse image's expanded size from its
    // header, else the file's size; -1 when it cannot be read, MALFORMED for a sparse header
    // that is not sound.
    static qint64 ImageBytes(const QByteArray& path);
    static constexpr qint64 MALFORMED = -2;

  private:
    // A file of the set as the folder holds it.
    struct SetFile {
        QByteArrayList matches; // the name found (several: ambiguous)
        QByteArray unreadable;  // a name that is there but is no readable regular file
        QByteArray reason;      // why it cannot be read
        bool Present() const { return !matches.isEmpty() || !unreadable.isEmpty(); }
        const QByteArray& Name() const { return matches.front(); }
    };
    SetFile Find(const char* name) const;
    // Ambiguous or unreadable: refused; passed otherwise.
    static CheckAnswer Problem(const SetFile& file, const char* name);
    QByteArray PathOf(const QByteArray& file) const;
    // A set file's reader: false, with error set (or left empty), for text it does not take.
    using Parse = std::function<bool(const QByteArray& text, QByteArray* error)>;
    // Reads the set file name whole into text and hands it to parse (when given); refused when
    // it cannot be read or is not understood.
    CheckAnswer ReadSetFile(const QByteArray& name, const Parse& parse, QByteArray& text) const;
    // The signature of a signed set, and the files of the set it must cover.
    CheckAnswer CheckSignature(const QByteArray& sumsText, const QByteArray& infoText);
    // A run that may reach whichever phone the client finds could ask one phone and write
    // another: it goes on only when at most one is listed.
    CheckAnswer CheckOnePhone(IFastbootRunner& runner, const Reports& reports,
                              const Stopped& stopped) const;
    // What the phone lists of itself (`getvar all`); nothing when it tells nothing.
    static PhoneFacts AskAll(IFastbootRunner& runner, const Reports& reports);

    const RunStartResult m_plan;
    SetFile m_infoFile;      // android-info.txt
    SetFile m_sumsFile;      // SHA256SUMS
    SetFile m_signatureFile; // SHA256SUMS.minisig
    bool m_hasInfo = false;  // read and parsed
    bool m_hasSums = false;
    bool m_signed = false; // the signature verified
    CSignatureCheck::Signer m_signer;
    CImageRequirements m_requirements;
    CChecksumList m_sums;
};
