// Flashes one large image from the real fastboot client into phonesim and prints the rates: the
// upload as the client times it, the whole call (which includes phonesim storing and hashing
// the image before it answers flash:), and phonesim's peak memory. The target on the whole call
// is the pace bench_flash_overhead sets phonesim to (a fast USB link): below it, that benchmark
// would measure the simulator instead of korvane-cli.
#include "tests/support/FastbootCall.h"
#include "tests/support/ImageSetMaker.h"
#include "tests/support/PhoneSim.h"
#include "tests/support/ProcessSample.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

bool sameFiles(const QString& a, const QString& b) {
    QFile fa(a);
    QFile fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(8 << 20) != fb.read(8 << 20))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 512;
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    if (mib <= 0 || mib > 4095 || rounds <= 0) {
        std::fputs("usage: bench_phonesim [MiB 1..4095] [rounds]\n", stderr);
        return 2;
    }
    const qint64 bytes = mib << 20;
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("system.img"));
    if (!ImageSetMaker::writeImage(image, 12, bytes)) {
        std::fputs("cannot write the image\n", stderr);
        return 1;
    }
    PHONESIM_START_OR_RETURN(sim);
    const QRegularExpression sending(QStringLiteral("Sending 'system'.*OKAY \\[\\s*([0-9.]+)s\\]"));
    std::printf("image %lld MiB, %d rounds\n", mib, rounds);
    double bestCall = 0;
    double bestUpload = 0;
    for (int round = 1; round <= rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const FastbootCall call = FastbootCall::run(
            sim.serial(), {QStringLiteral("flash"), QStringLiteral("system"), image}, 300000);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (!call.succeeded()) {
            std::fprintf(stderr, "flash failed:\n%s\n", call.output.constData());
            return 1;
        }
        const double upload =
            sending.match(QString::fromLocal8Bit(call.output)).captured(1).toDouble();
        const double callRate = bytes / 1e6 / seconds;
        const double uploadRate = upload > 0 ? bytes / 1e6 / upload : 0;
        bestCall = qMax(bestCall, callRate);
        bestUpload = qMax(bestUpload, uploadRate);
        std::printf("round %d: whole call %.3f s = %.0f MB/s; upload %.3f s = %.0f MB/s\n", round,
                    seconds, callRate, upload, uploadRate);
    }
    const bool same = sameFiles(image, sim.storeDir() + QStringLiteral("/system.img"));
    std::printf("best: whole call %.0f MB/s, upload %.0f MB/s; phonesim peak memory %ld kB; stored "
                "image %s\n",
                bestCall, bestUpload, ProcessSample::Take(sim.processId()).peakRssKiB,
                same ? "identical" : "DIFFERS");
    std::printf("best whole call into phonesim: %.0f MB/s (target >= 100 MB/s)\n", bestCall);
    return same ? 0 : 1;
}
