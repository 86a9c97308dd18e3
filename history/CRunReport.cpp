#include "history/CRunReport.h"

#include "history/CRunCounts.h"
#include "history/CRunHistory.h"

#include <QSaveFile>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

// What a figure shows when the period gives it no value: never NaN, never a made-up zero.
const QString NONE = QStringLiteral("\u2013");

// Every text that comes from a record, or names one, goes through here: the page quotes its
// attributes with double quotes, which this escapes along with markup.
QString Esc(const QString& text) {
    return text.toHtmlEscaped();
}

// A group whose key the records left empty (a run without a slot, a set without SHA256SUMS).
QString Label(const QString& key) {
    return key.isEmpty() ? QStringLiteral("(none)") : key;
}

QString Number(int value) {
    return QString::number(value);
}

QString Decimal(double value) {
    return QString::number(value, 'f', 1);
}

// A group's runs by verdict. The phones are counted for the whole period only (CRunCounts):
// a group has no first pass of its own, and keeping its phones would cost a table per group.
class Verdicts {
  public:
    void Add(RunRecord::Verdict verdict) {
        ++m_runs;
        switch (verdict) {
        case RunRecord::Verdict::Pass:
            ++m_passed;
            break;
        case RunRecord::Verdict::Fail:
            ++m_failed;
            break;
        case RunRecord::Verdict::Refused:
            ++m_refused;
            break;
        case RunRecord::Verdict::Stopped:
            ++m_stopped;
            break;
        }
    }
    int Runs() const { return m_runs; }
    int Passed() const { return m_passed; }
    int Failed() const { return m_failed; }
    int Refused() const { return m_refused; }
    int Stopped() const { return m_stopped; }
    bool PassPercent(double& percent) const {
        if (m_passed + m_failed == 0)
            return false;
        percent = 100.0 * m_passed / (m_passed + m_failed);
        return true;
    }

  private:
    int m_runs = 0;
    int m_passed = 0;
    int m_failed = 0;
    int m_refused = 0;
    int m_stopped = 0;
};

QString PassRate(const Verdicts& counts) {
    double percent = 0;
    return counts.PassPercent(percent) ? Decimal(percent) : NONE;
}

struct Group {
    Verdicts counts;
    QDateTime firstStart;
};

// Everything the page shows, gathered in one pass over the records.
struct Tally {
    CRunCounts all;
    std::vector<double> passMinutes;
    std::map<QDate, Verdicts> days;
    std::map<QString, int> partitions;
    std::map<QString, std::pair<int, int>> reasons; // failed, refused
    std::map<QString, Group> slots;
    std::map<QString, Group> hosts;
    std::map<QString, Group> sets;
    std::map<QString, Group> products;

    void Add(const RunRecord& record) {
        all.Add(record);
        days[record.started.toLocalTime().date()].Add(record.verdict);
        for (auto [groups, key] :
             {std::pair{&slots, &record.slot}, std::pair{&hosts, &record.host},
              std::pair{&sets, &record.setIdentity}, std::pair{&products, &record.product}}) {
            Group& group = (*groups)[*key];
            group.counts.Add(record.verdict);
            if (!group.firstStart.isValid() || record.started < group.firstStart)
                group.firstStart = record.started;
        }
        switch (record.verdict) {
        case RunRecord::Verdict::Pass:
            if (record.started.isValid() && record.ended.isValid())
                passMinutes.push_back(record.started.msecsTo(record.ended) / 60000.0);
            break;
        case RunRecord::Verdict::Fail:
            ++partitions[record.failedPartition];
            ++reasons[record.reason].first;
            break;
        case RunRecord::Verdict::Refused:
            ++reasons[record.reason].second;
            break;
        case RunRecord::Verdict::Stopped:
            break;
        }
    }

    QString MedianMinutes() {
        if (passMinutes.empty())
            return NONE;
        const size_t middle = passMinutes.size() / 2;
        std::nth_element(passMinutes.begin(), passMinutes.begin() + middle, passMinutes.end());
        double median = passMinutes[middle];
        if (passMinutes.size() % 2 == 0)
            median =
                (median + *std::max_element(passMinutes.begin(), passMinutes.begin() + middle)) / 2;
        return Decimal(median);
    }
};

// One row of a chart's table: its data-key, the label a reader sees and its numbers.
struct Row {
    QString key;
    QString label;
    QStringList cells;
};

QString Table(const QString& name, const QStringList& header, const std::vector<Row>& rows) {
    QString html = QStringLiteral("<table data-table=\"%1\"><thead><tr>").arg(name);
    for (const QString& column : header)
        html += QStringLiteral("<th scope=\"col\">%1</th>").arg(Esc(column));
    html += QStringLiteral("</tr></thead><tbody>");
    for (const Row& row : rows) {
        html += QStringLiteral("<tr data-key=\"%1\"><th scope=\"row\">%2</th>")
                    .arg(Esc(row.key), Esc(row.label));
        for (const QString& cell : row.cells)
            html += QStringLiteral("<td>%1</td>").arg(Esc(cell));
        html += QStringLiteral("</tr>");
    }
    if (rows.empty())
        html += QStringLiteral("<tr><td colspan=\"%1\">No runs</td></tr>").arg(header.size());
    return html + QStringLiteral("</tbody></table>");
}

// A bar's part: its length in the chart's unit and its class (its colour).
struct Segment {
    double value;
    const char* kind;
};

struct Bar {
    QString label;
    std::vector<Segment> segments;
    QString text; // after the bar
};

QString Coord(double value) {
    return QString::number(value, 'f', 1);
}

// A long label is cut on the chart; the whole text stays in its title and in the table.
QString ChartLabel(const QString& label) {
    constexpr int LIMIT = 26;
    return label.size() <= LIMIT ? label : label.left(LIMIT - 1) + QStringLiteral("\u2026");
}

// Horizontal bars, one per row, each made of its segments laid end to end; max is the length
// of a full bar.
QString HorizontalBars(const QString& title, const std::vector<Bar>& bars, double max) {
    constexpr double WIDTH = 640, LABEL = 180, AREA = 330, ROW = 22, TOP = 6;
    const double height = TOP * 2 + ROW * double(std::max<size_t>(bars.size(), 1));
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\">")
                      .arg(Coord(WIDTH), Coord(height), Esc(title));
    if (bars.empty())
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"empty\">No runs</text>")
                   .arg(Coord(LABEL), Coord(TOP + ROW * 0.7));
    double y = TOP;
    for (const Bar& bar : bars) {
        svg += QStringLiteral("<g><title>%1</title><text x=\"%2\" y=\"%3\" class=\"label\" "
                              "text-anchor=\"end\">%4</text>")
                   .arg(Esc(bar.label), Coord(LABEL - 6), Coord(y + ROW * 0.68),
                        Esc(ChartLabel(bar.label)));
        double x = LABEL;
        for (const Segment& segment : bar.segments) {
            const double length = max > 0 ? AREA * segment.value / max : 0;
            if (length > 0)
                svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                      "class=\"%5\"/>")
                           .arg(Coord(x), Coord(y + 3), Coord(length), Coord(ROW - 6),
                                QLatin1String(segment.kind));
            x += length;
        }
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"value\">%3</text></g>")
                   .arg(Coord(x + 6), Coord(y + ROW * 0.68), Esc(bar.text));
        y += ROW;
    }
    return svg + QStringLiteral("</svg>");
}

// Runs per day as columns, passed, failed and refused stacked from the bottom.
QString DayColumns(const std::map<QDate, Verdicts>& days) {
    constexpr double WIDTH = 600, HEIGHT = 230, LEFT = 44, RIGHT = 8, TOP = 10, BOTTOM = 34;
    const double plotWidth = WIDTH - LEFT - RIGHT, plotHeight = HEIGHT - TOP - BOTTOM;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Runs per "
                                 "day\">")
                      .arg(Coord(WIDTH), Coord(HEIGHT));
    int most = 0;
    for (const auto& [day, counts] : days)
        most = std::max(most, counts.Passed() + counts.Failed() + counts.Refused());
    // Four grid steps of a round size (1, 2 or 5 times a power of ten) that reach the busiest day.
    int step = 1;
    for (int scale = 1; step * 4 < most; scale *= 10) {
        for (int factor : {1, 2, 5}) {
            step = factor * scale;
            if (step * 4 >= most)
                break;
        }
    }
    const int top = step * 4;
    for (int i = 0; i <= 4; ++i) {
        const double y = TOP + plotHeight * (1 - i / 4.0);
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" class=\"grid\"/>"
                              "<text x=\"%4\" y=\"%5\" class=\"axis\" text-anchor=\"end\">%6"
                              "</text>")
                   .arg(Coord(LEFT), Coord(y), Coord(WIDTH - RIGHT), Coord(LEFT - 4), Coord(y + 4),
                        Number(step * i));
    }
    if (days.empty())
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"empty\">No runs</text>")
                   .arg(Coord(LEFT + 8), Coord(TOP + plotHeight / 2));
    const double slot = days.empty() ? plotWidth : plotWidth / double(days.size());
    const int labelEvery = std::max(1, int(std::ceil(double(days.size()) / 8)));
    int index = 0;
    for (const auto& [day, counts] : days) {
        const double x = LEFT + slot * index + slot * 0.1;
        double y = TOP + plotHeight;
        const QString dayText = day.toString(Qt::ISODate);
        svg += QStringLiteral("<g><title>%1: %2 passed, %3 failed, %4 refused</title>")
                   .arg(dayText, Number(counts.Passed()), Number(counts.Failed()),
                        Number(counts.Refused()));
        for (const Segment& segment :
             {Segment{double(counts.Passed()), "pass"}, Segment{double(counts.Failed()), "fail"},
              Segment{double(counts.Refused()), "refused"}}) {
            const double length = plotHeight * segment.value / top;
            if (length <= 0)
                continue;
            y -= length;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "class=\"%5\"/>")
                       .arg(Coord(x), Coord(y), Coord(slot * 0.8), Coord(length),
                            QLatin1String(segment.kind));
        }
        svg += QStringLiteral("</g>");
        if (index % labelEvery == 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"axis\" "
                                  "text-anchor=\"middle\">%3</text>")
                       .arg(Coord(x + slot * 0.4), Coord(HEIGHT - BOTTOM + 16),
                            day.toString(QStringLiteral("MM-dd")));
        ++index;
    }
    return svg + QStringLiteral("</svg>");
}

QString Legend(const std::vector<std::pair<const char*, const char*>>& keys) {
    QString html = QStringLiteral("<p class=\"legend\">");
    for (const auto& [kind, text] : keys)
        html += QStringLiteral("<span class=\"swatch %1\"></span>%2 ")
                    .arg(QLatin1String(kind), QLatin1String(text));
    return html + QStringLiteral("</p>");
}

QString Section(const QString& id, const QString& title, const QString& note, const QString& chart,
                const QString& table) {
    return QStringLiteral("<section class=\"chart-section\" id=\"%1\"><h2>%2</h2>%3"
                          "<div class=\"pair\"><div class=\"drawing\">%4</div>%5</div>"
                          "</section>\n")
        .arg(id, title, note.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(note), chart,
             table);
}

const QStringList GROUP_HEADER = {QString(),
                                  QStringLiteral("runs"),
                                  QStringLiteral("passed"),
                                  QStringLiteral("failed"),
                                  QStringLiteral("refused"),
                                  QStringLiteral("stopped"),
                                  QStringLiteral("pass rate (%)")};

Row GroupRow(const QString& key, const Verdicts& counts) {
    return Row{key,
               Label(key),
               {Number(counts.Runs()), Number(counts.Passed()), Number(counts.Failed()),
                Number(counts.Refused()), Number(counts.Stopped()), PassRate(counts)}};
}

// Pass rate by slot or host: one bar per group, full length 100%.
QString PassRateSection(const QString& id, const QString& title, const QString& what,
                        const std::map<QString, Group>& groups) {
    std::vector<Bar> bars;
    std::vector<Row> rows;
    for (const auto& [key, group] : groups) {
        double percent = 0;
        const bool known = group.counts.PassPercent(percent);
        bars.push_back(Bar{Label(key),
                           {Segment{known ? percent : 0, "pass"}},
                           known ? Decimal(percent) + QStringLiteral("%") : NONE});
        rows.push_back(GroupRow(key, group.counts));
    }
    QStringList header = GROUP_HEADER;
    header[0] = what;
    return Section(id, title,
                   QStringLiteral("Pass rate: passed runs of those that passed or failed."),
                   HorizontalBars(title, bars, 100), Table(id, header, rows));
}

// Runs and failures by set or product: each group's runs as one bar, split by verdict.
QString VerdictSection(const QString& id, const QString& title, const QString& what,
                       const QString& note, const std::vector<std::pair<QString, Group>>& groups) {
    std::vector<Bar> bars;
    std::vector<Row> rows;
    int most = 0;
    for (const auto& [key, group] : groups) {
        const Verdicts& c = group.counts;
        most = std::max(most, c.Runs());
        bars.push_back(
            Bar{Label(key),
                {Segment{double(c.Passed()), "pass"}, Segment{double(c.Failed()), "fail"},
                 Segment{double(c.Refused()), "refused"}, Segment{double(c.Stopped()), "stopped"}},
                QStringLiteral("%1 runs, %2 failed").arg(Number(c.Runs()), Number(c.Failed()))});
        rows.push_back(GroupRow(key, c));
    }
    QStringList header = GROUP_HEADER;
    header[0] = what;
    return Section(id, title, note,
                   Legend({{"pass", "passed"},
                           {"fail", "failed"},
                           {"refused", "refused"},
                           {"stopped", "stopped"}}) +
                       HorizontalBars(title, bars, most),
                   Table(id, header, rows));
}

// Printed on A4 the sections follow one another, each kept on one page where it fits, in the
// colours of the screen.
const char* const STYLE = R"(
* { box-sizing: border-box; }
body { font: 14px/1.4 sans-serif; color: #1b1b1b; background: #fff; margin: 1.5em auto;
  max-width: 1200px; padding: 0 1em; -webkit-print-color-adjust: exact; print-color-adjust: exact; }
h1 { font-size: 1.6em; margin: 0 0 .2em; }
h2 { font-size: 1.15em; margin: 0 0 .3em; }
header p { margin: 0; color: #555; }
.figures { display: flex; flex-wrap: wrap; gap: .6em; margin: 1em 0; }
.figure { border: 1px solid #ccc; border-radius: 4px; padding: .4em .8em; min-width: 8.5em; }
.figure .value { display: inline-block; font-size: 1.8em; font-weight: bold; }
.figure .unit { margin-left: .2em; color: #555; }
.figure .name { display: block; color: #555; }
.chart-section { margin: 1.5em 0; break-inside: avoid; page-break-inside: avoid; }
.chart-section p { margin: 0 0 .4em; color: #555; }
.pair { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
.drawing { flex: 1 1 420px; min-width: 360px; max-width: 660px; }
svg.chart { width: 100%; height: auto; display: block; }
svg text { font: 11px sans-serif; fill: #1b1b1b; }
svg .axis { font-size: 10px; fill: #555; }
svg .grid { stroke: #ddd; stroke-width: 1; }
table { border-collapse: collapse; font-size: .9em; }
th, td { border: 1px solid #ccc; padding: .15em .5em; }
td { text-align: right; font-variant-numeric: tabular-nums; }
th[scope="row"] { text-align: left; font-weight: normal; overflow-wrap: anywhere; max-width: 22em; }
.pass { fill: #2e7d32; background: #2e7d32; }
.fail { fill: #c62828; background: #c62828; }
.refused { fill: #ef8f00; background: #ef8f00; }
.stopped { fill: #9e9e9e; background: #9e9e9e; }
.legend { margin: 0 0 .3em; }
.swatch { display: inline-block; width: .9em; height: .9em; margin: 0 .3em 0 .6em;
  vertical-align: -.1em; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { margin: 0; max-width: none; padding: 0; font-size: 10pt; }
  .figure { min-width: 7em; padding: .2em .5em; }
  .figure .value { font-size: 1.4em; }
  .pair { display: block; }
  .drawing { max-width: 16cm; margin-bottom: .4em; }
  table { font-size: 8.5pt; }
}
)";

} // namespace

CRunReport::CRunReport(QDate since, QDate until) : m_since(since), m_until(until) {}

QDateTime CRunReport::From() const {
    return m_since.isValid() ? m_since.startOfDay() : QDateTime();
}

QDateTime CRunReport::Until() const {
    return m_until.isValid() ? m_until.addDays(1).startOfDay() : QDateTime();
}

QString CRunReport::PeriodText() const {
    const QString since = m_since.toString(Qt::ISODate);
    const QString until = m_until.toString(Qt::ISODate);
    if (m_since.isValid() && m_until.isValid())
        return m_since == m_until ? since : QStringLiteral("%1 to %2").arg(since, until);
    if (m_since.isValid())
        return QStringLiteral("From %1").arg(since);
    if (m_until.isValid())
        return QStringLiteral("Until %1").arg(until);
    return QStringLiteral("All records");
}

QString CRunReport::Write(const CRunHistory& history, const QString& path) const {
    std::vector<RunRecord> records;
    const QString error = history.ListPeriod(From(), Until(), records);
    if (!error.isEmpty())
        return error;
    const QByteArray html =
        Html(records, history.Target().Describe(), QDateTime::currentDateTime());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(html) != html.size() || !file.commit())
        return QStringLiteral("Cannot write the report %1: %2").arg(path, file.errorString());
    return QString();
}

QByteArray CRunReport::Html(const std::vector<RunRecord>& records, const QString& source,
                            const QDateTime& made) const {
    Tally tally;
    for (const RunRecord& record : records)
        tally.Add(record);
    const CRunCounts& all = tally.all;
    double yield = 0;
    const QString yieldText = all.FirstPassPercent(yield) ? Decimal(yield) : NONE;

    QString html;
    html.reserve(64 * 1024);
    html += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\" xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
        "<meta charset=\"utf-8\"/>"
        // Nothing may leave the page: no script runs and nothing is fetched, even if a text
        // from a record were ever to slip through unescaped.
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; img-src data:\"/>"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"
        "<link rel=\"icon\" href=\"data:,\"/>");
    html += QStringLiteral("<title>Run report: %1</title><style>%2</style></head><body>\n")
                .arg(Esc(PeriodText()), QLatin1String(STYLE));
    html += QStringLiteral("<header><h1>Run report: %1</h1><p>%2 runs from %3, made %4</p>"
                           "</header>\n")
                .arg(Esc(PeriodText()), Number(all.Runs()), Esc(source),
                     Esc(made.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));

    struct Figure {
        const char* name;
        QString value;
        const char* unit;
        const char* label;
    };
    const Figure figures[] = {
        {"runs", Number(all.Runs()), "", "runs"},
        {"passed", Number(all.Passed()), "", "passed"},
        {"failed", Number(all.Failed()), "", "failed"},
        {"refused", Number(all.Refused()), "", "refused (set not written)"},
        {"stopped", Number(all.Stopped()), "", "stopped"},
        {"first-pass-yield", yieldText, "%", "first pass yield"},
        {"median-minutes", tally.MedianMinutes(), "min", "median PASS run"},
        {"phones", Number(all.Phones()), "", "phones flashed"},
    };
    html += QStringLiteral("<section class=\"figures\">");
    for (const Figure& figure : figures) {
        html += QStringLiteral("<div class=\"figure\"><span class=\"value\" data-figure=\"%1\">"
                               "%2</span>")
                    .arg(QLatin1String(figure.name), figure.value);
        if (*figure.unit)
            html +=
                QStringLiteral("<span class=\"unit\">%1</span>").arg(QLatin1String(figure.unit));
        html +=
            QStringLiteral("<span class=\"name\">%1</span></div>").arg(QLatin1String(figure.label));
    }
    html += QStringLiteral("</section>\n<p class=\"rule\">A phone is its repair ticket where the "
                           "run has one, else its serial. First pass yield: the share of the "
                           "phones flashed whose first run that wrote anything (PASS or FAIL) "
                           "passed; refused and stopped runs do not count, and a phone with "
                           "only those is not counted.</p>\n");

    // Runs per day.
    {
        std::vector<Row> rows;
        for (const auto& [day, counts] : tally.days) {
            const QString key = day.toString(Qt::ISODate);
            rows.push_back(
                Row{key,
                    Label(key), // a start the record could not tell has no day
                    {Number(counts.Runs()), Number(counts.Passed()), Number(counts.Failed()),
                     Number(counts.Refused()), Number(counts.Stopped())}});
        }
        html += Section(
            QStringLiteral("days"), QStringLiteral("Runs per day"),
            QStringLiteral("Local calendar days."),
            Legend({{"pass", "passed"}, {"fail", "failed"}, {"refused", "refused"}}) +
                DayColumns(tally.days),
            Table(QStringLiteral("days"),
                  {QStringLiteral("day"), QStringLiteral("runs"), QStringLiteral("passed"),
                   QStringLiteral("failed"), QStringLiteral("refused"), QStringLiteral("stopped")},
                  rows));
    }
    // Failures by partition and the top reasons, the most frequent first.
    {
        std::vector<std::pair<QString, int>> partitions(tally.partitions.begin(),
                                                        tally.partitions.end());
        std::stable_sort(partitions.begin(), partitions.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        std::vector<Bar> bars;
        std::vector<Row> rows;
        int most = 0;
        for (const auto& [partition, count] : partitions) {
            most = std::max(most, count);
            bars.push_back(Bar{Label(partition), {Segment{double(count), "fail"}}, Number(count)});
            rows.push_back(Row{partition, Label(partition), {Number(count)}});
        }
        html += Section(QStringLiteral("partitions"), QStringLiteral("Failures by partition"),
                        QStringLiteral("The partition whose write failed, of each FAIL run."),
                        HorizontalBars(QStringLiteral("Failures by partition"), bars, most),
                        Table(QStringLiteral("partitions"),
                              {QStringLiteral("partition"), QStringLiteral("failed")}, rows));
    }
    {
        std::vector<std::pair<QString, std::pair<int, int>>> reasons(tally.reasons.begin(),
                                                                     tally.reasons.end());
        std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) {
            return a.second.first + a.second.second > b.second.first + b.second.second;
        });
        if (reasons.size() > size_t(TOP_REASONS))
            reasons.resize(TOP_REASONS);
        std::vector<Bar> bars;
        std::vector<Row> rows;
        int most = 0;
        for (const auto& [reason, counts] : reasons) {
            most = std::max(most, counts.first + counts.second);
            bars.push_back(Bar{
                Label(reason),
                {Segment{double(counts.first), "fail"}, Segment{double(counts.second), "refused"}},
                Number(counts.first + counts.second)});
            rows.push_back(
                Row{reason, Label(reason), {Number(counts.first), Number(counts.second)}});
        }
        html += Section(
            QStringLiteral("reasons"), QStringLiteral("Top failure reasons"),
            QStringLiteral("Why FAIL and REFUSED runs ended, the %1 most frequent.")
                .arg(TOP_REASONS),
            Legend({{"fail", "failed"}, {"refused", "refused"}}) +
                HorizontalBars(QStringLiteral("Top failure reasons"), bars, most),
            Table(QStringLiteral("reasons"),
                  {QStringLiteral("reason"), QStringLiteral("failed"), QStringLiteral("refused")},
                  rows));
    }
    html += PassRateSection(QStringLiteral("slots"), QStringLiteral("Pass rate by slot"),
                            QStringLiteral("slot"), tally.slots);
    html += PassRateSection(QStringLiteral("hosts"), QStringLiteral("Pass rate by bench"),
                            QStringLiteral("host"), tally.hosts);
    {
        // Sets in the order they were first used, so the newest release stands last.
        std::vector<std::pair<QString, Group>> sets(tally.sets.begin(), tally.sets.end());
        std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
            return a.second.firstStart < b.second.firstStart;
        });
        html +=
            VerdictSection(QStringLiteral("sets"), QStringLiteral("Runs and failures by image set"),
                           QStringLiteral("set identity"),
                           QStringLiteral("By the SHA-256 of the set's SHA256SUMS, in the "
                                          "order the sets were first used."),
                           sets);
    }
    html += VerdictSection(
        QStringLiteral("products"), QStringLiteral("Runs and failures by product"),
        QStringLiteral("product"), QStringLiteral("By the product the phone reported."),
        std::vector<std::pair<QString, Group>>(tally.products.begin(), tally.products.end()));
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}
