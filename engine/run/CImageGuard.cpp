#include "engine/run/CImageGuard.h"

#include "engine/run/CChecksumCache.h"
#include "engine/run/CImageSet.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/station/CPhoneListing.h"

#include <QFile>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A set file beyond this is not one a person wrote or a tool made for thirteen images.
constexpr qint64 SET_FILE_LIMIT = 1 << 20;

quint32 LittleEndian32(const unsigned char* bytes) {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

} // namespace

CImageGuard::CImageGuard(const RunStartResult& plan) : m_plan(plan) {
    const CImageSet images;
    const auto find = [&](const char* name) {
        const CImageSet::Lookup lookup = images.FindFile(plan.folder.constData(), name);
        if (lookup.status == CImageSet::Lookup::Status::Found)
            return QByteArrayList{lookup.name};
        return lookup.matches; // empty when missing
    };
    if (plan.IsReady()) {
        m_infoMatches = find(OperatorTexts::INFO_FILE);
        m_sumsMatches = find(OperatorTexts::SUMS_FILE);
    }
}

QByteArrayList CImageGuard::Checked() const {
    QByteArrayList names;
    if (m_hasInfo)
        names << m_infoMatches.front();
    if (m_hasSums)
        names << m_sumsMatches.front();
    return names;
}

QByteArray CImageGuard::PathOf(const QByteArray& file) const {
    char path[PATH_BUFFER_SIZE] = {};
    if (!CImageSet::MakeImagePath(m_plan.folder.constData(), file.constData(), path, sizeof path))
        return QByteArray();
    return QByteArray(path);
}

CheckAnswer CImageGuard::ReadSetFile(const QByteArray& name, const Parse& parse) const {
    QFile file(QFile::decodeName(PathOf(name)));
    if (!file.open(QIODevice::ReadOnly))
        return CheckAnswer::Refused(
            OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit()));
    const QByteArray text = file.read(SET_FILE_LIMIT + 1);
    if (text.size() > SET_FILE_LIMIT)
        return CheckAnswer::Refused(OperatorTexts::CannotRead(name, "larger than 1 MiB"));
    if (file.error() != QFileDevice::NoError)
        return CheckAnswer::Refused(
            OperatorTexts::CannotRead(name, file.errorString().toLocal8Bit()));
    QByteArray error;
    if (!parse(text, &error))
        return CheckAnswer::Refused(
            error.isEmpty() ? OperatorTexts::CannotRead(name, "not understood") : error);
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::ReadFiles() {
    m_hasInfo = m_hasSums = false;
    if (!m_plan.IsReady())
        return CheckAnswer::Refused(m_plan.Message());
    if (!m_plan.guard.error.isEmpty())
        return CheckAnswer::Refused(m_plan.guard.error);
    // Two names of one file would leave the choice of requirements to chance.
    if (m_infoMatches.size() > 1)
        return CheckAnswer::Refused(
            OperatorTexts::Ambiguous(OperatorTexts::INFO_FILE, m_infoMatches));
    if (m_sumsMatches.size() > 1)
        return CheckAnswer::Refused(
            OperatorTexts::Ambiguous(OperatorTexts::SUMS_FILE, m_sumsMatches));
    if (m_plan.guard.requireInfo && m_infoMatches.isEmpty())
        return CheckAnswer::Refused(OperatorTexts::NO_INFO);
    if (m_plan.guard.requireSums && m_sumsMatches.isEmpty())
        return CheckAnswer::Refused(OperatorTexts::NO_SUMS);
    if (!m_infoMatches.isEmpty()) {
        const CheckAnswer read =
            ReadSetFile(m_infoMatches.front(), [this](const QByteArray& text, QByteArray* error) {
                return m_requirements.Parse(text, error);
            });
        if (!read.IsPassed())
            return read;
        m_hasInfo = true;
    }
    if (!m_sumsMatches.isEmpty()) {
        const CheckAnswer read =
            ReadSetFile(m_sumsMatches.front(), [this](const QByteArray& text, QByteArray* error) {
                return m_sums.Parse(text, error);
            });
        if (!read.IsPassed())
            return read;
        m_hasSums = true;
    }
    return CheckAnswer::Passed();
}

CheckAnswer CImageGuard::CheckSet(const Progress& progress, const Stopped& stopped) {
    const CheckAnswer read = ReadFiles();
    return read.IsPassed() ? VerifySums(progress, stopped) : read;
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

    const bool setFiles = HasSetFiles();
    if (setFiles && reports.log)
        reports.log(OperatorTexts::CHECK_SET);
    answer = CheckSet(reports.progress, stopped);
    if (isStopped())
        return CheckAnswer::Stopped();
    if (!answer.IsPassed())
        return answer;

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
    for (int row = 0; row < IMAGE_COUNT; ++row) {
        const char* partition = g_imageTable[row].pszPartition;
        const qint64 room = facts.PartitionSize(partition);
        if (room < 0)
            continue; // many bootloaders do not tell
        const qint64 bytes = ImageBytes(PathOf(m_plan.files[std::size_t(row)]));
        if (bytes > room)
            return CheckAnswer::Refused(OperatorTexts::LargerThanPartition(
                m_plan.files[std::size_t(row)], bytes, partition, room));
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
    // The sparse format's file header: magic, versions, header sizes, block size, blocks.
    unsigned char header[28];
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got == ssize_t(sizeof header) && LittleEndian32(header) == 0xED26FF3Au && header[4] == 1 &&
        header[5] == 0)
        return qint64(LittleEndian32(header + 12)) * qint64(LittleEndian32(header + 16));
    return qint64(info.st_size);
}
