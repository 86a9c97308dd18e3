#include "engine/run/CImageGuard.h"

#include "engine/run/CChecksumCache.h"
#include "engine/run/CImageSet.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/run/SparseHeader.h"
#include "engine/station/CPhoneListing.h"

#include <QFile>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A set file beyond this is not one a person wrote or a tool made for thirteen images.
constexpr qint64 SET_FILE_LIMIT = 1 << 20;

} // namespace

CImageGuard::CImageGuard(const RunStartResult& plan) : m_plan(plan) {
    if (plan.IsReady()) {
        m_infoFile = Find(OperatorTexts::INFO_FILE);
        m_sumsFile = Find(OperatorTexts::SUMS_FILE);
        m_signatureFile = Find(OperatorTexts::SIGNATURE_FILE);
    }
}

CImageGuard::SetFile CImageGuard::Find(const char* name) const {
    const CImageSet::Lookup lookup = CImageSet().FindSetFile(m_plan.folder.constData(), name);
    SetFile file;
    if (lookup.status == CImageSet::Lookup::Status::Found)
        file.matches = QByteArrayList{lookup.name};
    else
        file.matches = lookup.matches; // empty when missing
    file.unreadable = lookup.unreadable;
    file.reason = lookup.reason;
    return file;
}

CheckAnswer CImageGuard::Problem(const SetFile& file, const char* name) {
    // Two names of one file would leave the choice to chance; one that is there but cannot be
    // read is no absent file, which would skip its check.
    if (file.matches.size() > 1)
        return CheckAnswer::Refused(OperatorTexts::Ambiguous(name, file.matches));
    if (!file.unreadable.isEmpty())
        return CheckAnswer::Refused(OperatorTexts::CannotRead(file.unreadable, file.reason));
    return CheckAnswer::Passed();
}

QByteArrayList CImageGuard::Checked() const {
    QByteArrayList names;
    if (m_hasInfo)
        names << m_infoFile.Name();
    if (m_hasSums)
        names << m_sumsFile.Name();
    if (m_signed)
        names << m_signatureFile.Name();
    return names;
}

QByteArray CImageGuard::SignedBy() const {
    return m_signed ? OperatorTexts::SignedBy(m_signer.keyId, m_signer.comment) : QByteArray();
}

QByteArray CImageGuard::PathOf(const QByteArray& file) const {
    char path[PATH_BUFFER_SIZE] = {};
    if (!CImageSet::MakeImagePath(m_plan.folder.constData(), file.constData(), path, sizeof path))
        return QByteArray();
    return QByteArray(path);
}

CheckAnswer CImageGuard::ReadSetFile(const QByteArray& name, const Parse& parse,
                                     QByteArray& text) const {
    QFile file(QFile::decodeName(PathOf(name)));
    if (!file.open(QIODevice::ReadOnly))
        return CheckAnswer::Refused(
            OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit()));
    text = file.read(SET_FILE_LIMIT + 1);
    if (text.size() > SET_FILE_LIMIT)
        return CheckAnswer::Refused(OperatorTexts::CannotRead(name, "larger than 1 MiB"));
    if (file.error() != QFileDevice::NoError)
        return CheckAnswer::Refused(
            OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit()));
    QByteArray error;
    if (parse && !parse(text, &error))
        return CheckAnswer::Refused(
            error.isEmpty() ? OperatorTexts::CannotRead(name, "not understood") : error);
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::ReadFiles() {
    m_hasInfo = m_hasSums = m_signed = false;
    m_signer = CSignatureCheck::Signer();
    if (!m_plan.IsReady())
        return CheckAnswer::Refused(m_plan.Message());
    if (!m_plan.guard.error.isEmpty())
        return CheckAnswer::Refused(m_plan.guard.error);
    if (!m_plan.guard.signing.error.isEmpty())
        return CheckAnswer::Refused(m_plan.guard.signing.error);
    for (const auto& [file, name] : {std::pair{&m_infoFile, OperatorTexts::INFO_FILE},
                                     std::pair{&m_sumsFile, OperatorTexts::SUMS_FILE},
                                     std::pair{&m_signatureFile, OperatorTexts::SIGNATURE_FILE}}) {
        const CheckAnswer problem = Problem(*file, name);
        if (!problem.IsPassed())
            return problem;
    }
    if (m_plan.guard.requireInfo && !m_infoFile.Present())
        return CheckAnswer::Refused(OperatorTexts::NO_INFO);
    if (m_plan.guard.requireSums && !m_sumsFile.Present())
        return CheckAnswer::Refused(OperatorTexts::NO_SUMS);
    if (m_plan.guard.signing.required && !m_signatureFile.Present())
        return CheckAnswer::Refused(OperatorTexts::NOT_SIGNED);
    if (m_signatureFile.Present() && !m_sumsFile.Present())
        return CheckAnswer::Refused(OperatorTexts::SIGNATURE_WITHOUT_SUMS);
    QByteArray infoText;
    QByteArray sumsText;
    if (m_infoFile.Present()) {
        const CheckAnswer read = ReadSetFile(
            m_infoFile.Name(),
            [this](const QByteArray& text, QByteArray* error) {
                return m_requirements.Parse(text, error);
            },
            infoText);
        if (!read.IsPassed())
            return read;
        m_hasInfo = true;
    }
    if (m_sumsFile.Present()) {
        const CheckAnswer read = ReadSetFile(
            m_sumsFile.Name(),
            [this](const QByteArray& text, QByteArray* error) { return m_sums.Parse(text, error); },
            sumsText);
        if (!read.IsPassed())
            return read;
        m_hasSums = true;
    }
    if (m_signatureFile.Present())
        return CheckSignature(sumsText, infoText);
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckSignature(const QByteArray& sumsText, const QByteArray& infoText) {
    QByteArray signatureText;
    const CheckAnswer read = ReadSetFile(m_signatureFile.Name(), Parse(), signatureText);
    if (!read.IsPassed())
        return read;
    const CSignatureCheck::Result verified =
        CSignatureCheck(m_plan.guard.signing.keys)
            .Verify(sumsText, m_sumsFile.Name(), signatureText, m_signatureFile.Name());
    if (!verified.ok)
        return CheckAnswer::Refused(verified.reason);
    // A valid signature vouches only for what the list names: every file of the set a run
    // reads must be in it (the images are, for every SHA256SUMS), or whoever can edit the
    // share changes the requirements or the plan under it.
    if (m_hasInfo) {
        const QByteArray listed = m_sums.DigestOf(m_infoFile.Name());
        if (listed.isEmpty())
            return CheckAnswer::Refused(OperatorTexts::SumsUnlisted(m_infoFile.Name()));
        if (listed != CChecksumCache::HexOf(infoText)) // the very bytes read
            return CheckAnswer::Refused(OperatorTexts::SumsMismatch(m_infoFile.Name()));
    }
    std::shared_ptr<CChecksumCache> cache = m_plan.checksums;
    if (!cache)
        cache = std::make_shared<CChecksumCache>();
    for (const char* name : {OperatorTexts::PLAN_FILE, OperatorTexts::SUPER_EMPTY_FILE}) {
        const SetFile file = Find(name);
        const CheckAnswer problem = Problem(file, name);
        if (!problem.IsPassed())
            return problem;
        if (!file.Present())
            continue;
        const QByteArray listed = m_sums.DigestOf(file.Name());
        if (listed.isEmpty())
            return CheckAnswer::Refused(OperatorTexts::SumsUnlisted(file.Name()));
        const CChecksumCache::Result result = cache->Digest(PathOf(file.Name()));
        if (result.status == CChecksumCache::Result::Status::Changed)
            return CheckAnswer::Refused(OperatorTexts::ChangedWhileChecked(file.Name()));
        if (result.status != CChecksumCache::Result::Status::Done)
            return CheckAnswer::Refused(OperatorTexts::CannotRead(file.Name(), result.reason));
        if (result.hex != listed)
            return CheckAnswer::Refused(OperatorTexts::SumsMismatch(file.Name()));
    }
    m_signer = verified.signer;
    m_signed = true;
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckHeaders() const {
    if (!m_plan.IsReady())
        return CheckAnswer::Refused(m_plan.Message());
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const QByteArray& file = m_plan.files[std::size_t(row)];
        if (ImageBytes(PathOf(file)) == MALFORMED)
            return CheckAnswer::Refused(OperatorTexts::SparseMalformed(file));
    }
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckSet(const Progress& progress, const Stopped& stopped) {
    CheckAnswer answer = ReadFiles();
    if (answer.IsPassed())
        answer = CheckHeaders();
    return answer.IsPassed() ? VerifySums(progress, stopped) : answer;
}

CheckAnswer CImageGuard::VerifySums(const Progress& progress, const Stopped& stopped) {
    if (!m_hasSums)
        return CheckAnswer::Passed();
    // Every image must be listed before a byte is hashed.
    std::vector<QByteArray> wanted(IMAGE_COUNT);
    std::vector<QByteArray> paths(IMAGE_COUNT);
    for (std::size_t row = 0; row < std::size_t(IMAGE_COUNT); ++row) {
        wanted[row] = m_sums.DigestOf(m_plan.files[row]);
        if (wanted[row].isEmpty())
            return CheckAnswer::Refused(OperatorTexts::SumsUnlisted(m_plan.files[row]));
        paths[row] = PathOf(m_plan.files[row]);
    }
    std::shared_ptr<CChecksumCache> cache = m_plan.checksums;
    if (!cache)
        cache = std::make_shared<CChecksumCache>();
    const std::vector<CChecksumCache::Result> results = cache->DigestAll(paths, progress, stopped);
    if (stopped && stopped())
        return CheckAnswer::Stopped();
    for (std::size_t row = 0; row < std::size_t(IMAGE_COUNT); ++row) {
        const CChecksumCache::Result& result = results[row];
        const QByteArray& file = m_plan.files[row];
        switch (result.status) {
        case CChecksumCache::Result::Status::Done:
            if (result.hex != wanted[row])
                return CheckAnswer::Refused(OperatorTexts::SumsMismatch(file));
            break;
        case CChecksumCache::Result::Status::Failed:
            return CheckAnswer::Refused(OperatorTexts::CannotRead(file, result.reason));
        case CChecksumCache::Result::Status::Changed:
            return CheckAnswer::Refused(OperatorTexts::ChangedWhileChecked(file));
        case CChecksumCache::Result::Status::Stopped:
            return CheckAnswer::Stopped();
        }
    }
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckOnePhone(IFastbootRunner& runner, const Reports& reports,
                                       const Stopped& stopped) const {
    if (runner.ReachesNamedPhone())
        return CheckAnswer::Passed();
    QByteArray listing;
    if (reports.callStarts)
        reports.callStarts();
    const ToolAnswer listed = runner.ListPhones(&listing);
    if (stopped && stopped())
        return CheckAnswer::Stopped();
    if (listed.end == ToolAnswer::End::Finished && CPhoneListing::Parse(listing).size() > 1)
        return CheckAnswer::Refused(OperatorTexts::MORE_THAN_ONE_PHONE);
    return CheckAnswer::Passed();
}

PhoneFacts CImageGuard::AskAll(IFastbootRunner& runner, const Reports& reports) {
    // The first call waits for the phone as a write does.
    QByteArray text;
    if (reports.callStarts)
        reports.callStarts();
    const ToolAnswer listed = runner.GetVar("all", &text);
    return listed.end == ToolAnswer::End::Finished ? PhoneFacts::Parse(text) : PhoneFacts();
}

CheckAnswer CImageGuard::Check(IFastbootRunner& runner, const Reports& reports,
                               const Stopped& stopped) {
    const auto isStopped = [&stopped]() { return stopped && stopped(); };
    if (isStopped())
        return CheckAnswer::Stopped();
    CheckAnswer answer = CheckOnePhone(runner, reports, stopped);
    if (!answer.IsPassed())
        return answer;

    if (!m_plan.guard.notice.isEmpty() && reports.log)
        reports.log(m_plan.guard.notice.constData());
    const bool setFiles = HasSetFiles();
    if (setFiles && reports.log)
        reports.log(OperatorTexts::CHECK_SET);
    answer = CheckSet(reports.progress, stopped);
    if (isStopped())
        return CheckAnswer::Stopped();
    if (!answer.IsPassed())
        return answer;
    if (m_signed) {
        if (reports.log)
            reports.log(SignedBy().constData());
        if (reports.signatureVerified)
            reports.signatureVerified(m_signer.keyId.constData());
    }

    const PhoneFacts facts = AskAll(runner, reports);
    if (isStopped())
        return CheckAnswer::Stopped();
    if (reports.phoneAnswered)
        reports.phoneAnswered(facts);
    const auto ask = [&runner, &reports](const QByteArray& variable) {
        CImageRequirements::Answer told;
        QByteArray said;
        if (reports.callStarts)
            reports.callStarts();
        const ToolAnswer asked = runner.GetVar(variable.constData(), &said);
        if (asked.end == ToolAnswer::End::NotStarted) {
            told.reason = OperatorTexts::CannotStart(asked.tool, asked.reason);
            return told;
        }
        told.told = PhoneFacts::ParseAnswer(said, variable, &told.value, &told.reason);
        if (told.told && told.value.isEmpty()) {
            told.told = false;
            told.reason = OperatorTexts::EMPTY_ANSWER;
        }
        return told;
    };
    answer = CheckPhone(facts, ask, stopped);
    if (isStopped())
        return CheckAnswer::Stopped();
    if (!answer.IsPassed())
        return answer;
    if (setFiles && reports.log)
        reports.log(OperatorTexts::SetChecked(Checked()).constData());
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckPhone(const PhoneFacts& facts,
                                    const CImageRequirements::AskPhone& ask,
                                    const Stopped& stopped) const {
    if (m_hasInfo) {
        const auto answer = [&facts, &ask](const QByteArray& variable) {
            bool listed = false;
            const QByteArray value = facts.Value(variable, &listed);
            if (!listed)
                return ask(variable);
            CImageRequirements::Answer told;
            told.told = !value.isEmpty();
            told.value = value;
            told.reason = value.isEmpty() ? QByteArray(OperatorTexts::EMPTY_ANSWER) : QByteArray();
            return told;
        };
        const QByteArray refusal = m_requirements.Check(answer, stopped);
        if (stopped && stopped())
            return CheckAnswer::Stopped();
        if (!refusal.isEmpty())
            return CheckAnswer::Refused(refusal);
    }
    // What the phone lists, else asked once: the client asks has-slot and current-slot on their
    // own before it writes.
    std::map<QByteArray, CImageRequirements::Answer> answers;
    const auto told = [&](const QByteArray& variable) -> const CImageRequirements::Answer& {
        auto known = answers.find(variable);
        if (known == answers.end()) {
            bool listed = false;
            CImageRequirements::Answer answer;
            answer.value = facts.Value(variable, &listed);
            answer.told = listed && !answer.value.isEmpty();
            if (!listed)
                answer = ask(variable);
            known = answers.emplace(variable, answer).first;
        }
        return known->second;
    };
    // A phone that lists a current slot has slots; only then is has-slot asked where it is not
    // listed (the client takes a refusal for no), so a phone without them costs no call.
    bool slotted = false;
    (void)facts.Value("current-slot", &slotted);
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const QByteArray partition = g_imageTable[row].pszPartition;
        const QByteArray& file = m_plan.files[std::size_t(row)];
        const qint64 bytes = ImageBytes(PathOf(file));
        if (bytes == MALFORMED)
            return CheckAnswer::Refused(OperatorTexts::SparseMalformed(file));
        // The partition the client writes: on an A/B phone the current slot's, its leading '_'
        // dropped as newer clients drop it.
        QByteArray target = partition;
        bool listed = false;
        QByteArray hasSlot = facts.Value("has-slot:" + partition, &listed);
        if (!listed && slotted) {
            const CImageRequirements::Answer& answer = told("has-slot:" + partition);
            hasSlot = answer.told ? answer.value : QByteArray();
        }
        if (stopped && stopped())
            return CheckAnswer::Stopped();
        if (hasSlot == "yes") {
            const CImageRequirements::Answer& current = told("current-slot");
            QByteArray slot = current.told ? current.value : QByteArray();
            if (slot.startsWith('_'))
                slot.remove(0, 1);
            // The client cannot write it either ("Failed to identify current slot"), and only
            // after the rows before it were written.
            if (slot.isEmpty())
                return CheckAnswer::Refused(OperatorTexts::NoCurrentSlot(partition));
            target = partition + '_' + slot;
        }
        if (stopped && stopped())
            return CheckAnswer::Stopped();
        const qint64 room = facts.PartitionSize(target);
        if (room < 0)
            continue; // many bootloaders do not tell
        if (bytes > room)
            return CheckAnswer::Refused(
                OperatorTexts::LargerThanPartition(file, bytes, target.constData(), room));
    }
    return CheckAnswer::Passed();
}

qint64 CImageGuard::ImageBytes(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    unsigned char bytes[SparseHeader::SIZE];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    if (got < 0)
        return -1;
    const SparseHeader header = SparseHeader::Read(bytes, std::size_t(got));
    switch (header.kind) {
    case SparseHeader::Kind::Raw:
        break;
    case SparseHeader::Kind::Sparse:
        return header.expandedBytes;
    case SparseHeader::Kind::Malformed:
        return MALFORMED;
    }
    return qint64(info.st_size);
}
