#pragma once

#include "engine/run/CChecksumList.h"
#include "engine/run/CImageRequirements.h"
#include "engine/run/CheckAnswer.h"
#include "engine/run/PhoneFacts.h"
#include "engine/run/RunStartResult.h"
#include "engine/tool/IFastbootRunner.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

// The checks before the first write of a run, in the order the worker makes them: that a run
// which may reach any phone finds only one, the set's own files (android-info.txt and
// SHA256SUMS, found by the images' letter-case rule) and the [GUARD] settings, the checksums,
// then what the phone answers to `getvar all` and further getvars: the set's requirements and
// its partition sizes. Each check answers passed, refused with the operator's reason, or
// stopped. A folder with neither file is checked only against the partition sizes.
class CImageGuard {
  public:
    // Bytes hashed so far, and of all.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using Stopped = std::function<bool()>;

    // What the guard tells the run while it checks, on the run's thread; each may be empty.
    struct Reports {
        std::function<void(const char* line)> log;            // a line for the run's log
        Progress progress;                                    // the checksums' bytes
        std::function<void(const PhoneFacts&)> phoneAnswered; // getvar all's facts, once
        std::function<void()> callStarts;                     // a call of the tool begins
    };

    // plan: a Ready answer of CRunStart. Looks for the set's files at once (a directory read).
    explicit CImageGuard(const RunStartResult& plan);

    // Every check, in order, the phone's through runner: the run's guard before its first
    // write. A tool that cannot start leaves the phone nothing to check; the first write names
    // it. Stopped once stopped says so.
    CheckAnswer Check(IFastbootRunner& runner, const Reports& reports, const Stopped& stopped);

    // Whether the folder holds android-info.txt or SHA256SUMS (or several names of one).
    bool HasSetFiles() const { return !m_infoMatches.isEmpty() || !m_sumsMatches.isEmpty(); }
    // The names of the set's files read, for "Image set checked: ...".
    QByteArrayList Checked() const;

    // The settings and the files: present where required, one name each, readable and well
    // formed. Needs no phone and hashes nothing.
    CheckAnswer ReadFiles();
    // Every image listed in SHA256SUMS and matching it (none to do without the file), the
    // files hashed side by side through the plan's cache. progress hears, on this thread, the
    // bytes hashed.
    CheckAnswer VerifySums(const Progress& progress, const Stopped& stopped);
    // Everything that needs no phone, in order: ReadFiles, then VerifySums. What
    // korvane-cli --check runs, and the worker before it asks the phone.
    CheckAnswer CheckSet(const Progress& progress, const Stopped& stopped);
    // The phone's side: the requirements (their variables taken from facts where it lists
    // them, the others asked through ask), then every image against the partition size facts
    // lists for it.
    CheckAnswer CheckPhone(const PhoneFacts& facts, const CImageRequirements::AskPhone& ask,
                           const Stopped& stopped) const;

    // The bytes an image takes in its partition: a sparse image's expanded size from its
    // header, else the file's size; -1 when it cannot be read.
    static qint64 ImageBytes(const QByteArray& path);

  private:
    QByteArray PathOf(const QByteArray& file) const;
    // A set file's reader: false, with error set (or left empty), for text it does not take.
    using Parse = std::function<bool(const QByteArray& text, QByteArray* error)>;
    // Reads the set file name whole and hands it to parse; refused when it cannot be read or
    // is not understood.
    CheckAnswer ReadSetFile(const QByteArray& name, const Parse& parse) const;
    // A run that may reach whichever phone the client finds could ask one phone and write
    // another: it goes on only when at most one is listed.
    CheckAnswer CheckOnePhone(IFastbootRunner& runner, const Reports& reports,
                              const Stopped& stopped) const;
    // What the phone lists of itself (`getvar all`); nothing when it tells nothing.
    static PhoneFacts AskAll(IFastbootRunner& runner, const Reports& reports);

    const RunStartResult m_plan;
    QByteArrayList m_infoMatches; // android-info.txt's name in the folder (several: ambiguous)
    QByteArrayList m_sumsMatches;
    bool m_hasInfo = false; // read and parsed
    bool m_hasSums = false;
    CImageRequirements m_requirements;
    CChecksumList m_sums;
};
