// The guard's checksums, with the page cache warm (the set in /dev/shm where it can be):
//  1. SHA-256 rates of Qt's QCryptographicHash, libsodium and OpenSSL's libcrypto over one
//     buffer, the figures the choice of libcrypto was made on.
//  2. A thirteen-image set of 1 GiB, system.img about 57 % of it: korvane-cli --check against
//     `openssl dgst -sha256` and `sha256sum` over the same files one after another, alternating,
//     medians of the times (targets: at most 0.75 and 0.5 of them).
//  3. What a signature adds: korvane-cli --check of a small set signed by Debian's minisign
//     (the administrator's Login.ini trusting the key) against the same set unsigned, pairs in
//     alternating order, the median of the differences (target: at most 5 ms), and the
//     verification alone in this process.
#include "engine/run/CSignatureCheck.h"
#include "engine/run/ImageEntry.h"
#include "engine/run/MinisignKey.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/SetSigner.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "bench_checksums: %s\n", what);
    std::exit(1);
}

// Milliseconds of one run of program, which must exit 0 with its output discarded.
double TimeRun(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        Die(qPrintable(QStringLiteral("%1 failed").arg(program)));
    return double(clock.nsecsElapsed()) / 1e6;
}

template <class Hash> double RateMBps(const QByteArray& data, Hash hash) {
    QElapsedTimer clock;
    clock.start();
    hash(data);
    return double(data.size()) / 1e6 / (double(clock.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
    const qint64 MiB = 1024 * 1024;
    const qint64 setMiB = std::max<qint64>(64, argc > 2 ? std::atoll(argv[2]) : 1024);
    if (sodium_init() < 0)
        Die("libsodium does not start");

    // 1. The libraries.
    {
        const QByteArray data = ImageSetMaker::content(3, 256 * MiB);
        const double qt = RateMBps(data, [](const QByteArray& d) {
            (void)QCryptographicHash::hash(d, QCryptographicHash::Sha256);
        });
        const double sodium = RateMBps(data, [](const QByteArray& d) {
            unsigned char out[crypto_hash_sha256_BYTES];
            crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(d.constData()),
                               static_cast<unsigned long long>(d.size()));
        });
        const double crypto = RateMBps(data, [](const QByteArray& d) {
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest(d.constData(), std::size_t(d.size()), out, &length, EVP_sha256(), nullptr);
        });
        std::printf("SHA-256 over 256 MiB in memory, one thread: Qt %.0f MB/s, libsodium %.0f "
                    "MB/s, libcrypto %.0f MB/s\n\n",
                    qt, sodium, crypto);
    }

    // 2. The set, in memory where it can be, so the page cache is warm by construction.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    QTemporaryDir work;
    if (!work.isValid())
        Die("no temporary folder");
    const QString set = work.filePath(QStringLiteral("set"));
    // Shares of the set in table order; system.img (the last) is 57 % of it.
    const double shares[IMAGE_COUNT] = {0.06, 0.005, 0.005, 0.005, 0.005, 0.005, 0.02,
                                        0.04, 0.12,  0.04,  0.01,  0.115, 0.57};
    QVector<qint64> sizes;
    for (double share : shares)
        sizes << std::max<qint64>(4096, qint64(share * double(setMiB * MiB)) / 4096 * 4096);
    if (!QDir().mkpath(set) || !ImageSetMaker::write(set, sizes))
        Die("cannot write the image set");
    QStringList files;
    for (const ImageEntry& row : g_imageTable)
        files << set + QLatin1Char('/') + QLatin1String(row.pszFile);

    // SHA256SUMS as sha256sum writes it, from sha256sum itself.
    QProcess sums;
    sums.setWorkingDirectory(set);
    QStringList names;
    for (const ImageEntry& row : g_imageTable)
        names << QLatin1String(row.pszFile);
    sums.setStandardOutputFile(set + QStringLiteral("/SHA256SUMS"));
    sums.start(QStringLiteral("sha256sum"), names);
    if (!sums.waitForFinished(600000) || sums.exitCode() != 0)
        Die("sha256sum could not write SHA256SUMS");

    const QString cli = TestPaths::executable(QStringLiteral("korvane-cli"));
    const QStringList checkArgs{QStringLiteral("--check"), QStringLiteral("--no-progress"), set};
    const QStringList opensslArgs =
        QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + files;
    TimeRun(cli, checkArgs); // warm everything once
    std::vector<double> cliTimes, opensslTimes, sumTimes, opensslRatios, sumRatios;
    for (int i = 0; i < rounds; ++i) {
        double c = 0, o = 0, s = 0;
        if (i % 2 == 0) {
            c = TimeRun(cli, checkArgs);
            o = TimeRun(QStringLiteral("openssl"), opensslArgs);
            s = TimeRun(QStringLiteral("sha256sum"), files);
        } else {
            s = TimeRun(QStringLiteral("sha256sum"), files);
            o = TimeRun(QStringLiteral("openssl"), opensslArgs);
            c = TimeRun(cli, checkArgs);
        }
        cliTimes.push_back(c);
        opensslTimes.push_back(o);
        sumTimes.push_back(s);
        opensslRatios.push_back(c / o);
        sumRatios.push_back(c / s);
        std::printf("  round %d: korvane-cli --check %.0f ms, openssl dgst %.0f ms, sha256sum "
                    "%.0f ms\n",
                    i + 1, c, o, s);
    }
    std::printf("%lld MiB, 13 images (system.img %.0f %%), %d rounds, medians: korvane-cli --check "
                "%.0f ms, openssl dgst %.0f ms, sha256sum %.0f ms\n",
                static_cast<long long>(setMiB), shares[IMAGE_COUNT - 1] * 100, rounds,
                Median(cliTimes), Median(opensslTimes), Median(sumTimes));
    std::printf("korvane-cli --check / openssl dgst -sha256: %.3f (target <= 0.75)\n",
                Median(opensslRatios));
    std::printf("korvane-cli --check / sha256sum: %.3f (target <= 0.5)\n", Median(sumRatios));

    // 3. The signature, over a set whose hashing is next to nothing, so the difference shows.
    {
        const QString programs = work.filePath(QStringLiteral("programs"));
        const QString small = work.filePath(QStringLiteral("small"));
        const QString signedCli = programs + QStringLiteral("/korvane-cli");
        if (!QDir().mkpath(programs) || !QFile::copy(cli, signedCli) ||
            !ImageSetMaker::write(small))
            Die("cannot make the signed set");
        QFile::setPermissions(signedCli, QFile::ReadOwner | QFile::ExeOwner);
        SetSigner shop(programs);
        if (!shop.isValid())
            Die(qPrintable(shop.errorString()));
        QFile login(programs + QStringLiteral("/Login.ini"));
        QFile sumsFile(small + QStringLiteral("/SHA256SUMS"));
        if (!login.open(QIODevice::WriteOnly) ||
            login.write("[GUARD]\nTRUSTED_KEYS=shop.pub\n") <= 0 ||
            !sumsFile.open(QIODevice::WriteOnly) ||
            sumsFile.write(ImageSetMaker::sumsOf(small)) <= 0)
            Die("cannot write the signed set's files");
        login.close();
        sumsFile.close();
        const QString signature = sumsFile.fileName() + QStringLiteral(".minisig");
        const QString aside = work.filePath(QStringLiteral("aside.minisig"));
        if (!shop.sign(sumsFile.fileName(), "Service release 2026-12"))
            Die(qPrintable(shop.errorString()));
        const QStringList args{QStringLiteral("--check"), QStringLiteral("--no-progress"), small};
        const auto timeWith = [&](bool withSignature) {
            if (!withSignature && !QFile::rename(signature, aside))
                Die("cannot set the signature aside");
            const double ms = TimeRun(signedCli, args);
            if (!withSignature && !QFile::rename(aside, signature))
                Die("cannot put the signature back");
            return ms;
        };
        timeWith(true);
        timeWith(false);
        std::vector<double> added, signedTimes, plainTimes;
        const int pairs = 8 * rounds + 1;
        for (int i = 0; i < pairs; ++i) {
            const bool signedFirst = i % 2 == 0;
            const double first = timeWith(signedFirst);
            const double second = timeWith(!signedFirst);
            const double withSig = signedFirst ? first : second;
            const double without = signedFirst ? second : first;
            signedTimes.push_back(withSig);
            plainTimes.push_back(without);
            added.push_back(withSig - without);
        }

        // The verification alone: the file, its signature and the key, as the guard reads them.
        QFile sumsText(sumsFile.fileName());
        QFile signatureText(signature);
        QFile keyText(shop.publicKeyPath());
        if (!sumsText.open(QIODevice::ReadOnly) || !signatureText.open(QIODevice::ReadOnly) ||
            !keyText.open(QIODevice::ReadOnly))
            Die("cannot read the signed files");
        const QByteArray message = sumsText.readAll();
        const QByteArray signatureBytes = signatureText.readAll();
        const MinisignKey key = MinisignKey::Parse(keyText.readAll());
        if (!key.ok)
            Die("the shop's key does not read");
        const CSignatureCheck check({key});
        constexpr int VERIFICATIONS = 1000;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < VERIFICATIONS; ++i) {
            if (!check.Verify(message, "SHA256SUMS", signatureBytes, "SHA256SUMS.minisig").ok)
                Die("the signature does not verify");
        }
        const double each = double(clock.nsecsElapsed()) / 1e6 / VERIFICATIONS;
        qint64 smallBytes = 0;
        for (int row = 0; row < IMAGE_COUNT; ++row)
            smallBytes += ImageSetMaker::defaultSize(row);
        std::printf("\nSigned set (13 images, %lld KiB in all), %d pairs: korvane-cli --check "
                    "medians %.1f ms signed, %.1f ms unsigned; one verification in-process "
                    "%.3f ms\n",
                    static_cast<long long>(smallBytes / 1024), pairs, Median(signedTimes),
                    Median(plainTimes), each);
        std::printf("korvane-cli --check, signed minus unsigned: %.2f ms (target <= 5 ms)\n",
                    Median(added));
    }
    return 0;
}
