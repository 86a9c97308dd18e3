// Times CLogEdit::AppendLine on a shown log: one 4095-byte answer of the tool onto a log that
// already holds 200 KB (target: median under 2 ms), and one run's worth of 13 rows of typical
// fastboot output. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "ui/common/CLogEdit.h"

#include <QApplication>
#include <QByteArray>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One write as the tool prints it, LF line ends, status padded to 50 columns.
QByteArray ToolAnswer(const char* partition) {
    QByteArray sending = QByteArray("Sending '") + partition + "' (97 KB)";
    QByteArray writing = QByteArray("Writing '") + partition + "'";
    return sending.leftJustified(50) + "OKAY [  0.003s]\n" + writing.leftJustified(50) +
           "OKAY [  0.012s]\nFinished. Total time: 0.021s\n";
}

// About 200 KB of earlier log: progress lines and answers, as separate appends.
void Fill(CLogEdit& log, qsizetype bytes) {
    static const char* const parts[] = {"sbl1", "rpm", "tz", "sdi", "aboot", "boot", "modem"};
    for (int i = 0; log.LogText().size() < bytes; ++i) {
        const char* partition = parts[i % 7];
        log.AppendLine(QByteArray("Upgrade ") + partition + "...");
        log.AppendLine(ToolAnswer(partition));
    }
}

// A full output buffer's worth: words, some long lines, LF line ends.
QByteArray Answer4095() {
    QByteArray text;
    for (int i = 0; text.size() < 4095; ++i) {
        text += ToolAnswer("system");
        if (i % 3 == 0)
            text += "FAILED (remote: 'partition table doesn't exist, please check the layout "
                    "and try again with a different image set')\n";
    }
    return text.left(4095);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    CLogEdit log;
    log.resize(560, 300); // about the log's size in the upgrade window
    log.show();
    if (!QTest::qWaitForWindowExposed(&log)) {
        std::fprintf(stderr, "the log window was not exposed\n");
        return 1;
    }

    const QByteArray answer = Answer4095();
    constexpr int kSamples = 41;
    std::vector<double> append, appendPaint, run;
    for (int sample = 0; sample < kSamples; ++sample) {
        log.Clear();
        Fill(log, 200 * 1024);
        QApplication::processEvents();

        auto start = Clock::now();
        log.AppendLine(answer);
        append.push_back(Milliseconds(Clock::now() - start));

        // The same append followed by the repaint the operator waits for.
        start = Clock::now();
        log.AppendLine(answer);
        log.viewport()->repaint();
        appendPaint.push_back(Milliseconds(Clock::now() - start));

        // One run: 13 progress lines and answers, then the verdict line, each painted.
        log.Clear();
        start = Clock::now();
        for (int row = 0; row < 13; ++row) {
            log.AppendLine("Upgrade boot...");
            log.AppendLine(ToolAnswer("boot"));
            log.viewport()->repaint();
        }
        log.AppendLine("Phone Upgrade Finish");
        log.viewport()->repaint();
        run.push_back(Milliseconds(Clock::now() - start));
    }

    std::printf("append 4095 bytes to a 200 KB log (max %.3f ms): median %.3f ms (target < 2 ms)\n",
                *std::max_element(append.begin(), append.end()), Median(append));
    std::printf("same append with repaint:          median %.3f ms\n", Median(appendPaint));
    std::printf("13 rows of fastboot output, each painted: median %.3f ms per run\n", Median(run));
    return Median(append) < 2.0 ? 0 : 1;
}
