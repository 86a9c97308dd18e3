// Writes run records into the run history of the current directory as korvane-cli would, for
// tests of several programs writing at once: history_writer COUNT SERIAL. Each record is
// committed, then forwarded when a shop's database is set. Prints each notice; exits 0 when
// every record was kept where Config.ini says. COUNT 0 forwards only what waits.
#include "history/CRunHistory.h"
#include "history/CRunRecordBuilder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const int count = QByteArray(argv[1]).toInt();
    const QString serial = QString::fromLocal8Bit(argv[2]);
    CRunHistory history = CRunHistory::FromConfig();
    int failures = 0;
    if (count == 0) { // only what waits from before
        const CRunHistory::Outcome outcome = history.Forward();
        if (!outcome.notice.isEmpty())
            std::fprintf(stderr, "%s\n", outcome.notice.toLocal8Bit().constData());
        return outcome.kept ? 0 : 1;
    }
    for (int i = 0; i < count; ++i) {
        CRunRecordBuilder builder(serial, QByteArray("/images"), 1000 + i,
                                  QStringLiteral("history_writer"));
        builder.RowStarted(0);
        for (const CRunHistory::Outcome& outcome :
             {history.Record(builder.Finish(RunRecord::Verdict::Pass)), history.Forward()}) {
            if (!outcome.notice.isEmpty())
                std::fprintf(stderr, "%s\n", outcome.notice.toLocal8Bit().constData());
            if (!outcome.kept || !outcome.notice.isEmpty())
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
