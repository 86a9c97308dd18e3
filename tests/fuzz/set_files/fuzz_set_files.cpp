// The guard's readers of outside text: android-info.txt, SHA256SUMS, its minisign signature and
// the signers' public keys, images' sparse headers and the phone's getvar answers. None may crash
// or loop on any bytes; a file read without error checks without one, and a refusal always has
// its reason. The first byte chooses the reader.
#include "engine/run/CChecksumList.h"
#include "engine/run/CImageRequirements.h"
#include "engine/run/MinisignKey.h"
#include "engine/run/MinisignSignature.h"
#include "engine/run/PhoneFacts.h"
#include "engine/run/SparseHeader.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 5) {
    case 0: {
        CImageRequirements requirements;
        QByteArray error;
        if (!requirements.Parse(text, &error)) {
            if (error.isEmpty() || !requirements.Requirements().empty())
                std::abort();
            break;
        }
        // The phone answers from the text itself, so every branch of the check is reached.
        const PhoneFacts facts = PhoneFacts::Parse(text);
        const auto ask = [&facts](const QByteArray& variable) {
            CImageRequirements::Answer answer;
            answer.value = facts.Value(variable, &answer.told);
            answer.told = answer.told && !answer.value.isEmpty();
            if (!answer.told)
                answer.reason = "no";
            return answer;
        };
        (void)requirements.Check(ask);
        break;
    }
    case 1: {
        CChecksumList sums;
        QByteArray error;
        if (!sums.Parse(text, &error) && error.isEmpty())
            std::abort();
        (void)sums.DigestOf("boot.img");
        break;
    }
    case 3: {
        const MinisignSignature signature = MinisignSignature::Parse(text);
        if (signature.ok
                ? signature.keyId.size() != MinisignKey::ID_BYTES ||
                      signature.signature.size() != MinisignSignature::SIGNATURE_BYTES ||
                      signature.globalSignature.size() != MinisignSignature::SIGNATURE_BYTES
                : signature.reason.isEmpty())
            std::abort();
        const MinisignKey key = MinisignKey::Parse(text);
        if (key.ok ? key.key.size() != MinisignKey::KEY_BYTES : key.reason.isEmpty())
            std::abort();
        break;
    }
    case 4: {
        const SparseHeader header = SparseHeader::Read(
            reinterpret_cast<const unsigned char*>(text.constData()), std::size_t(text.size()));
        if (header.kind == SparseHeader::Kind::Sparse && header.expandedBytes < 0)
            std::abort();
        break;
    }
    default: {
        const PhoneFacts facts = PhoneFacts::Parse(text);
        (void)facts.PartitionSize("boot");
        QByteArray value;
        QByteArray reason;
        if (!PhoneFacts::ParseAnswer(text, "product", &value, &reason) && reason.isEmpty())
            std::abort();
        break;
    }
    }
    return 0;
}
