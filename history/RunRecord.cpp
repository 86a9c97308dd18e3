/*
 * Turns the fields of a run record into the text that is stored, and reads verdicts and row times
 * back from it. Each reader accepts what its writer produces and leaves the record's value alone
 * when the text does not fit. The remaining functions tidy text from outside or supply the run's
 * id, host and version.
 */
#include "history/RunRecord.h"

#include "KorvaneVersion.h"

#include <QStringList>
#include <QSysInfo>
#include <QUuid>

#include <utility>

QString RunRecord::VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("PASS");
    case Verdict::Fail:
        return QStringLiteral("FAIL");
    case Verdict::Refused:
        return QStringLiteral("REFUSED");
    case Verdict::Stopped:
        break;
    }
    return QStringLiteral("STOPPED");
}

bool RunRecord::VerdictFromText(const QString& text, Verdict& verdict) {
    // Comparing against VerdictText keeps both directions in step. The match is exact, so pass in
    // small letters is refused and the caller's verdict stays as it was.
    for (Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::Stopped, Verdict::Refused}) {
        if (text == VerdictText(v)) {
            verdict = v;
            return true;
        }
    }
    return false;
}

QString RunRecord::ProgramText() const {
    return version.isEmpty() ? program : program + QLatin1Char(' ') + version;
}

QString RunRecord::FolderText(const QByteArray& folder) {
    // Qt's UTF-8 decoder turns each invalid sequence into U+FFFD and keeps the rest.
    return QString::fromUtf8(folder);
}

QString RunRecord::RowSecondsText() const {
    QStringList numbers;
    for (double seconds : rowSeconds)
        numbers << QString::number(seconds, 'f', 3);
    return numbers.join(QLatin1Char(' '));
}

bool RunRecord::SetRowSecondsFromText(const QString& text) {
    // Numbers are gathered aside so that a bad word halfway leaves rowSeconds whole. Two blanks in
    // a row make an empty word, which is refused too.
    std::vector<double> parsed;
    if (!text.isEmpty()) {
        const QStringList numbers = text.split(QLatin1Char(' '));
        parsed.reserve(numbers.size());
        for (const QString& number : numbers) {
            bool ok = false;
            parsed.push_back(number.toDouble(&ok));
            if (!ok)
                return false;
        }
    }
    rowSeconds = std::move(parsed);
    return true;
}

QString RunRecord::TimeText(const QDateTime& time) {
    // Converting to UTC first gives every time the same form, so that comparing the texts, as
    // ReportSums does for the earliest start, compares the times.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString RunRecord::ReasonText(const QString& text) {
    QString line = text;
    // A phone's FAIL text may hold line breaks: the record keeps one line, its words in order.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    // CR LF is already one blank by now; a lone CR or LF becomes one here. Other control
    // characters, tabs included, turn into U+FFFD.
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    // Trimming comes before the cut, so blanks at the ends do not use up the limit.
    line = line.trimmed();
    if (line.size() > REASON_LIMIT) {
        // The limit counts UTF-16 units; if unit 500 is the first half of a pair, 499 remain.
        line.truncate(REASON_LIMIT);
        // Never leave half of a surrogate pair at the cut.
        if (line.back().isHighSurrogate())
            line.chop(1);
    }
    return line;
}

QString RunRecord::NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString RunRecord::ThisHost() {
    return QSysInfo::machineHostName();
}

QString RunRecord::ThisVersion() {
    return QStringLiteral(KORVANE_VERSION);
}
