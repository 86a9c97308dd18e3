/*
 * Turns the runs of a period into one HTML page of figures, inline SVG charts and tables, with its
 * styles inside it. Write drives the work: Sum fills a ReportSums, Html renders it to bytes, and
 * the bytes replace the file at the path only once complete. Html orders each list of groups and
 * cuts it to a limit, the rest becoming one summed entry, then has Section set the chart beside
 * its table. The chart and table helpers take plain text for labels, keys and cells and escape it
 * themselves, while ids, section titles and notes go in as they stand.
 */
#include "history/CRunReport.h"

#include "history/CHistoryStore.h"
#include "history/CReportQueries.h"
#include "history/CRunHistory.h"

#include <QSaveFile>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

QString Number(qint64 value) {
    return QString::number(value);
}

QString Decimal(double value) {
    return QString::number(value, 'f', 1);
}

QString Percent(qint64 part, qint64 whole) {
    double percent = 0;
    // The answer of ReportSums::Percent decides, not the value: with no percentage to give, the
    // reader sees the dash and not the 0 that percent started with.
    return ReportSums::Percent(part, whole, percent) ? Decimal(percent) : NONE;
}

QString PassRate(const VerdictCounts& counts) {
    // Refused and stopped runs are in neither number: 8 passed, 2 failed and 5 refused give 80.0.
    return Percent(counts.passed, counts.passed + counts.failed);
}

// Slot labels in their numbers' order (1, 2, ..., 10, and 1-2 before 1-10): runs of digits
// compare as numbers, the rest as text.
bool NumberOrder(const QString& a, const QString& b) {
    // i and j move through the two labels separately, because equal numbers may have different
    // lengths: after "02" and "2" one has moved two places and the other one.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView x = QStringView(a).mid(i, ei - i), y = QStringView(b).mid(j, ej - j);
            // Stops at the last digit, so "000" becomes "0" and not an empty text.
            while (x.size() > 1 && x[0] == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y[0] == QLatin1Char('0'))
                y = y.mid(1);
            // Without leading zeros the longer run of digits is the larger number, so "9" comes
            // before "10" by length alone, and runs of equal length compare correctly as text.
            // Nothing is converted to an integer, so a run of digits cannot overflow however long
            // it is.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int order = x.compare(y))
                return order < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One label has run out and was equal up to here: the one with less left goes first, so "1"
    // stands before "1-2".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    // Labels that differ only in leading zeros, such as "02" and "2", get this far. Plain text
    // order settles them, so two different labels never count as equal in the sort.
    return a < b;
}

// One row of a chart's table: its data-key, the label a reader sees and its numbers. A row that
// sums the rows left out has no key: it carries data-others with their count.
struct Row {
    QString key;
    QString label;
    QStringList cells;
    // How many groups this row sums. Zero marks an ordinary row, which Table writes with its
    // data-key.
    qint64 others = 0;
};

// name goes into the markup as it stands, so it must be a plain word from the caller. Headers,
// keys, labels and cells are escaped here and must arrive unescaped, or an ampersand would be
// shown as its escape.
QString Table(const QString& name, const QStringList& header, const std::vector<Row>& rows) {
    QString html = QStringLiteral("<table data-table=\"%1\"><thead><tr>").arg(name);
    for (const QString& column : header)
        html += QStringLiteral("<th scope=\"col\">%1</th>").arg(Esc(column));
    html += QStringLiteral("</tr></thead><tbody>");
    for (const Row& row : rows) {
        // The summed row gets no data-key at all, since an empty one already means something else:
        // the group whose key the records left empty, shown as "(none)".
        if (row.others > 0)
            html += QStringLiteral("<tr data-others=\"%1\" class=\"others\"><th scope=\"row\">%2"
                                   "</th>")
                        .arg(Number(row.others), Esc(row.label));
        else
            html += QStringLiteral("<tr data-key=\"%1\"><th scope=\"row\">%2</th>")
                        .arg(Esc(row.key), Esc(row.label));
        for (const QString& cell : row.cells)
            html += QStringLiteral("<td>%1</td>").arg(Esc(cell));
        html += QStringLiteral("</tr>");
    }
    // The header's size includes the label column, so the one cell spans the full width of the
    // table.
    if (rows.empty())
        html += QStringLiteral("<tr><td colspan=\"%1\">No runs</td></tr>").arg(header.size());
    return html + QStringLiteral("</tbody></table>");
}

// A table's or a chart's part of an ordered list: at most limit items, the rest summed into
// rest (restCount of them). Cut at the front keeps the last ones (the latest days).
template <typename T> struct Cut {
    std::vector<std::pair<QString, T>> shown;
    qint64 restCount = 0;
    // The braces matter for plain numbers: a qint64 starts at zero here and not at a leftover
    // value when CutList begins to add to it.
    T rest{};
};

// Cuts by position only, so the caller must have put the items in order. With 5 items and a limit
// of 3, a cut at the front shows items 2 to 4 and sums 0 and 1; otherwise 0 to 2 are shown and 3
// and 4 summed. add merges one left-out item into rest.
template <typename T, typename Add>
Cut<T> CutList(const std::vector<std::pair<QString, T>>& items, std::size_t limit, bool front,
               Add add) {
    Cut<T> cut;
    // A list of exactly limit items is not cut. restCount then stays zero, which the callers read
    // as no summed row or bar, so a table can have limit rows plus one but never a summed row of
    // nothing.
    if (items.size() <= limit) {
        cut.shown = items;
        return cut;
    }
    const std::size_t restCount = items.size() - limit;
    const auto first = front ? items.begin() + qsizetype(restCount) : items.begin();
    cut.shown.assign(first, first + qsizetype(limit));
    const auto restBegin = front ? items.begin() : items.begin() + qsizetype(limit);
    for (auto item = restBegin; item != restBegin + qsizetype(restCount); ++item)
        add(cut.rest, item->second);
    cut.restCount = qint64(restCount);
    return cut;
}

// what is used only for a cut at the front, giving "12 earlier days"; a cut at the end reads "12
// others". Callers that cut at the end may therefore pass an empty text.
QString OthersText(qint64 count, bool front, const char* what) {
    return front ? QStringLiteral("%1 earlier %2").arg(Number(count), QLatin1String(what))
                 : QStringLiteral("%1 others").arg(Number(count));
}

// A bar's part: its length in the chart's unit and its class (its colour).
struct Segment {
    double value;
    // A class name that STYLE gives a colour. Only the pointer is kept and the text is written
    // unescaped, so it should be a string literal.
    const char* kind;
};

struct Bar {
    QString label;
    std::vector<Segment> segments;
    QString text; // after the bar
};

QString Coord(double value) {
    // QString::number does not follow the system's locale, so the decimal sign is a dot on any
    // machine. SVG needs that, and both charts join x and y with a comma and later split them
    // there again.
    return QString::number(value, 'f', 1);
}

// A long label is cut on the chart; the whole text stays in its title and in the table.
QString ChartLabel(const QString& label) {
    constexpr int LIMIT = 26;
    // The ellipsis counts towards the limit: a label of 27 characters becomes its first 25 and the
    // ellipsis, 26 in all.
    return label.size() <= LIMIT ? label : label.left(LIMIT - 1) + QStringLiteral("\u2026");
}

// In the units of the chart's viewBox: labels end before 180, a full bar reaches 180 + 330 = 510,
// and the remaining 130 of the width of 640 hold the text after the bar. A longer text there needs
// a smaller BAR_AREA.
constexpr double BAR_LABEL = 180, BAR_AREA = 330, BAR_ROW = 22, BAR_TOP = 6;

// Horizontal bars, one per row, each made of its segments laid end to end; max is the length
// of a full bar. line: a running share per bar (0 to 100, across the bars' area), drawn as a
// line over them; empty for none.
QString HorizontalBars(const QString& title, const std::vector<Bar>& bars, double max,
                       const std::vector<double>& line = {}) {
    constexpr double WIDTH = 640;
    // An empty chart keeps the height of one row, which the "No runs" text is drawn in.
    const double height = BAR_TOP * 2 + BAR_ROW * double(std::max<size_t>(bars.size(), 1));
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"%3\">")
                      .arg(Coord(WIDTH), Coord(height), Esc(title));
    if (bars.empty())
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"empty\">No runs</text>")
                   .arg(Coord(BAR_LABEL), Coord(BAR_TOP + BAR_ROW * 0.7));
    double y = BAR_TOP;
    for (const Bar& bar : bars) {
        // All four values go in with one arg call, which replaces the markers in a single pass.
        // With chained calls, a label from a record that holds "%2" would itself be taken for a
        // marker and filled in.
        svg += QStringLiteral("<g><title>%1</title><text x=\"%2\" y=\"%3\" class=\"label\" "
                              "text-anchor=\"end\">%4</text>")
                   .arg(Esc(bar.label), Coord(BAR_LABEL - 6), Coord(y + BAR_ROW * 0.68),
                        Esc(ChartLabel(bar.label)));
        double x = BAR_LABEL;
        for (const Segment& segment : bar.segments) {
            // A value of 50 with a max of 100 draws 165 units, half of BAR_AREA. When all bars are
            // zero max is zero too, and the test keeps the division from giving a NaN that would
            // end up in the coordinates.
            const double length = max > 0 ? BAR_AREA * segment.value / max : 0;
            if (length > 0)
                svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                      "class=\"%5\"/>")
                           .arg(Coord(x), Coord(y + 3), Coord(length), Coord(BAR_ROW - 6),
                                QLatin1String(segment.kind));
            x += length;
        }
        svg +=
            QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"value\">%3</text></g>")
                .arg(Coord(std::max(x, BAR_LABEL) + 6), Coord(y + BAR_ROW * 0.68), Esc(bar.text));
        y += BAR_ROW;
    }
    // line holds one share per bar, in the bars' order. Each point lies at half the height of its
    // bar: the first at y 6 + 22 * 0.5 = 17, and a share of 100 at x 510, the end of a full bar.
    if (!line.empty()) {
        QStringList points;
        for (std::size_t i = 0; i < line.size(); ++i)
            points << QStringLiteral("%1,%2").arg(Coord(BAR_LABEL + BAR_AREA * line[i] / 100),
                                                  Coord(BAR_TOP + BAR_ROW * (double(i) + 0.5)));
        svg += QStringLiteral("<polyline points=\"%1\" class=\"share\"/>")
                   .arg(points.join(QLatin1Char(' ')));
        // The circles mark the single shares, and they are what shows when there is one bar, as a
        // polyline of one point draws nothing.
        for (const QString& point : points) {
            const QStringList xy = point.split(QLatin1Char(','));
            svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" class=\"share-point\"/>")
                       .arg(xy[0], xy[1]);
        }
    }
    return svg + QStringLiteral("</svg>");
}

// Runs per day as columns, passed, failed and refused stacked from the bottom, and the first
// pass yield of each day as a line against the axis on the right (0 to 100%). A period over
// more than one year shows the year on the axis.
QString DayColumns(const std::vector<std::pair<QString, ReportSums::Day>>& days) {
    constexpr double WIDTH = 600, HEIGHT = 230, LEFT = 44, RIGHT = 40, TOP = 10, BOTTOM = 34;
    const double plotWidth = WIDTH - LEFT - RIGHT, plotHeight = HEIGHT - TOP - BOTTOM;
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" "
                                 "viewBox=\"0 0 %1 %2\" role=\"img\" aria-label=\"Runs per "
                                 "day and first pass yield\">")
                      .arg(Coord(WIDTH), Coord(HEIGHT));
    // Counts just the three verdicts that are stacked. Stopped runs are not drawn, so including
    // them would leave the columns short of the scale for no visible reason.
    qint64 most = 0;
    for (const auto& [day, sums] : days)
        most = std::max(most, sums.counts.passed + sums.counts.failed + sums.counts.refused);
    // Four grid steps of a round size (1, 2 or 5 times a power of ten) that reach the busiest day.
    qint64 step = 1;
    // For a busiest day of 37 runs, steps 1, 2 and 5 reach 4, 8 and 20, then step 10 reaches 40
    // and both loops end with a top of 40. Without any runs the step stays 1 and the top 4, so the
    // column heights below never divide by zero.
    for (qint64 scale = 1; step * 4 < most; scale *= 10) {
        for (int factor : {1, 2, 5}) {
            step = factor * scale;
            if (step * 4 >= most)
                break;
        }
    }
    const qint64 top = step * 4;
    for (int i = 0; i <= 4; ++i) {
        const double y = TOP + plotHeight * (1 - i / 4.0);
        // The five grid lines serve both axes. With a step of 10 they read 0 to 40 runs on the
        // left and 0 to 100% on the right, so the number of lines cannot change without the 25 of
        // the right axis. Markers used twice, such as %2, take the same value in both places.
        svg += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" class=\"grid\"/>"
                              "<text x=\"%4\" y=\"%5\" class=\"axis\" text-anchor=\"end\">%6"
                              "</text><text x=\"%7\" y=\"%5\" class=\"axis yield-axis\">%8%"
                              "</text>")
                   .arg(Coord(LEFT), Coord(y), Coord(WIDTH - RIGHT), Coord(LEFT - 4), Coord(y + 4),
                        Number(step * i), Coord(WIDTH - RIGHT + 4), Number(25 * i));
    }
    if (days.empty())
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"empty\">No runs</text>")
                   .arg(Coord(LEFT + 8), Coord(TOP + plotHeight / 2));
    bool years = false;
    for (const auto& [day, sums] : days)
        years = years || day.left(4) != days.front().first.left(4);
    const double slot = days.empty() ? plotWidth : plotWidth / double(days.size());
    // Aims at about eight labels, or five when they carry the year and are wider. 100 days give
    // ceil(100 / 8) = 13, so days 0, 13, 26 and so on are labelled.
    const int labelEvery = std::max(1, int(std::ceil(double(days.size()) / (years ? 5 : 8))));
    int index = 0;
    // The pieces of the yield line, the last one still open. A new piece is started only when the
    // open one has points, so several days in a row without a phone leave at most one empty piece,
    // which the drawing at the end passes over.
    std::vector<QStringList> lines(1);
    for (const auto& [day, sums] : days) {
        const VerdictCounts& counts = sums.counts;
        // A column takes the middle 80% of its slot. The yield point and the label below use x +
        // slot * 0.4, the column's centre, so the three must change together.
        const double x = LEFT + slot * index + slot * 0.1;
        double y = TOP + plotHeight;
        svg += QStringLiteral("<g><title>%1: %2 passed, %3 failed, %4 refused; first pass yield "
                              "%5</title>")
                   .arg(Label(day), Number(counts.passed), Number(counts.failed),
                        Number(counts.refused), Percent(sums.firstPass, sums.phones));
        for (const Segment& segment :
             {Segment{double(counts.passed), "pass"}, Segment{double(counts.failed), "fail"},
              Segment{double(counts.refused), "refused"}}) {
            const double length = plotHeight * segment.value / double(top);
            if (length <= 0)
                continue;
            // SVG's y grows downwards and a rect is placed by its top edge, so y moves up by the
            // length before drawing. With a top of 40, 20 passed runs are 93 units high and go
            // from 196 up to 103, where the failed ones begin.
            y -= length;
            svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                                  "class=\"%5\"/>")
                       .arg(Coord(x), Coord(y), Coord(slot * 0.8), Coord(length),
                            QLatin1String(segment.kind));
        }
        svg += QStringLiteral("</g>");
        // A day without a phone flashed breaks the line.
        double yield = 0;
        if (ReportSums::Percent(sums.firstPass, sums.phones, yield))
            lines.back() << QStringLiteral("%1,%2").arg(
                Coord(x + slot * 0.4), Coord(TOP + plotHeight * (1 - yield / 100)));
        else if (!lines.back().isEmpty())
            lines.emplace_back();
        // The day is an ISO date, so dropping its first five characters leaves the month and day
        // when the chart stays within one year.
        if (index % labelEvery == 0)
            svg += QStringLiteral("<text x=\"%1\" y=\"%2\" class=\"axis\" "
                                  "text-anchor=\"middle\">%3</text>")
                       .arg(Coord(x + slot * 0.4), Coord(HEIGHT - BOTTOM + 16),
                            Esc(years ? day : day.mid(5)));
        ++index;
    }
    for (const QStringList& line : lines) {
        // A polyline of a single point would be invisible, so a day with a yield between two days
        // without one is drawn as a dot.
        if (line.size() == 1)
            svg += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"2.5\" class=\"yield-point\"/>")
                       .arg(line[0].section(QLatin1Char(','), 0, 0),
                            line[0].section(QLatin1Char(','), 1, 1));
        else if (line.size() > 1)
            svg += QStringLiteral("<polyline points=\"%1\" class=\"yield\"/>")
                       .arg(line.join(QLatin1Char(' ')));
    }
    return svg + QStringLiteral("</svg>");
}

QString Legend(const std::vector<std::pair<const char*, const char*>>& keys) {
    QString html = QStringLiteral("<p class=\"legend\">");
    // A swatch has the class of the bars it explains. It is an HTML element and takes the
    // background, while the SVG bars take the fill, so a colour changed in STYLE has to be changed
    // in both.
    for (const auto& [kind, text] : keys)
        html += QStringLiteral("<span class=\"swatch %1\"></span>%2 ")
                    .arg(QLatin1String(kind), QLatin1String(text));
    return html + QStringLiteral("</p>");
}

QString Section(const QString& id, const QString& title, const QString& note, const QString& chart,
                const QString& table) {
    // Chart and table are already markup holding texts from records, so they must go in by this
    // one arg call: a further arg on the result would replace any marker that a record's text
    // contains. id, title and note are not escaped here and come from literals of the callers.
    return QStringLiteral("<section class=\"chart-section\" id=\"%1\"><h2>%2</h2>%3"
                          "<div class=\"pair\"><div class=\"drawing\">%4</div>%5</div>"
                          "</section>\n")
        .arg(id, title, note.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(note), chart,
             table);
}

// The verdict columns of a table; a period with runs still going has one for them too.
QStringList VerdictHeader(const QString& what, bool running) {
    QStringList header{what,
                       QStringLiteral("runs"),
                       QStringLiteral("passed"),
                       QStringLiteral("failed"),
                       QStringLiteral("refused"),
                       QStringLiteral("stopped")};
    if (running)
        header << QStringLiteral("running");
    return header;
}

// Follows the order of VerdictHeader. Both need the same running flag, or the figures shift under
// the wrong headings; callers then append their rate column to header and cells alike.
QStringList VerdictCells(const VerdictCounts& counts, bool running) {
    QStringList cells{Number(counts.runs), Number(counts.passed), Number(counts.failed),
                      Number(counts.refused), Number(counts.stopped)};
    if (running)
        cells << Number(counts.running);
    return cells;
}

using Groups = std::vector<std::pair<QString, ReportSums::Group>>;

// Leaves firstStart alone: the sets are sorted by it before the cut, and the summed row and bar
// show nothing but counts.
void AddGroup(ReportSums::Group& sum, const ReportSums::Group& group) {
    sum.counts.Add(group.counts);
}

// A group table's rows: the groups as ordered, the rest summed in one row.
std::vector<Row> GroupRows(const Groups& groups, bool front, const char* what, bool running) {
    const Cut<ReportSums::Group> cut = CutList(groups, CRunReport::TABLE_ROWS, front, AddGroup);
    std::vector<Row> rows;
    auto others = [&] {
        if (cut.restCount > 0) {
            QStringList cells = VerdictCells(cut.rest.counts, running);
            // The rate comes from the summed counts, not from the groups' rates. Groups with 9 of
            // 10 and 1 of 2 passed give 10 of 12, so 83.3, where averaging 90 and 50 would give
            // 70.
            cells << PassRate(cut.rest.counts);
            rows.push_back(
                Row{QString(), OthersText(cut.restCount, front, what), cells, cut.restCount});
        }
    };
    // The summed row stands where the groups it replaces would have been: ahead of the rows when
    // the front was cut, after them otherwise.
    if (front)
        others();
    for (const auto& [key, group] : cut.shown) {
        QStringList cells = VerdictCells(group.counts, running);
        cells << PassRate(group.counts);
        rows.push_back(Row{key, Label(key), cells});
    }
    if (!front)
        others();
    return rows;
}

// A chart's bars: the first CHART_BARS groups, the rest as one bar.
Cut<ReportSums::Group> ChartGroups(const Groups& groups, bool front) {
    // Cuts the full list again rather than the table's rows, so the summed bar covers all groups
    // that have no bar of their own.
    return CutList(groups, CRunReport::CHART_BARS, front, AddGroup);
}

// Pass rate by slot or host: one bar per group, full length 100%.
QString PassRateSection(const QString& id, const QString& title, const QString& what,
                        const Groups& groups, bool running) {
    std::vector<Bar> bars;
    const Cut<ReportSums::Group> chart = ChartGroups(groups, false);
    auto bar = [&](const QString& label, const VerdictCounts& counts) {
        double percent = 0;
        // A group with only refused or stopped runs has no pass rate. It gets an empty bar and the
        // dash, to tell it from a group whose runs all failed, which reads 0.0%.
        const bool known = counts.PassPercent(percent);
        bars.push_back(Bar{label,
                           {Segment{known ? percent : 0, "pass"}},
                           known ? Decimal(percent) + QStringLiteral("%") : NONE});
    };
    for (const auto& [key, group] : chart.shown)
        bar(Label(key), group.counts);
    if (chart.restCount > 0)
        bar(OthersText(chart.restCount, false, ""), chart.rest.counts);
    QStringList header = VerdictHeader(what, running);
    header << QStringLiteral("pass rate (%)");
    return Section(
        id, title, QStringLiteral("Pass rate: passed runs of those that passed or failed."),
        HorizontalBars(title, bars, 100), Table(id, header, GroupRows(groups, false, "", running)));
}

// Runs and failures by set or product: each group's runs as one bar, split by verdict.
QString VerdictSection(const QString& id, const QString& title, const QString& what,
                       const QString& note, const Groups& groups, bool front, const char* plural,
                       bool running) {
    std::vector<Bar> bars;
    qint64 most = 0;
    const Cut<ReportSums::Group> chart = ChartGroups(groups, front);
    // most also takes in the summed bar, which can be the longest, so the scale is known only
    // after the last call of bar. Runs without a verdict are in c.runs but in no segment, so a
    // group that has some gets a bar shorter than its number of runs.
    auto bar = [&](const QString& label, const VerdictCounts& c) {
        most = std::max(most, c.runs);
        bars.push_back(
            Bar{label,
                {Segment{double(c.passed), "pass"}, Segment{double(c.failed), "fail"},
                 Segment{double(c.refused), "refused"}, Segment{double(c.stopped), "stopped"}},
                QStringLiteral("%1 runs, %2 failed").arg(Number(c.runs), Number(c.failed))});
    };
    if (front && chart.restCount > 0)
        bar(OthersText(chart.restCount, true, plural), chart.rest.counts);
    for (const auto& [key, group] : chart.shown)
        bar(Label(key), group.counts);
    if (!front && chart.restCount > 0)
        bar(OthersText(chart.restCount, false, plural), chart.rest.counts);
    QStringList header = VerdictHeader(what, running);
    header << QStringLiteral("pass rate (%)");
    return Section(id, title, note,
                   Legend({{"pass", "passed"},
                           {"fail", "failed"},
                           {"refused", "refused"},
                           {"stopped", "stopped"}}) +
                       HorizontalBars(title, bars, double(most)),
                   Table(id, header, GroupRows(groups, front, plural, running)));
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
.line { background: #1f4e9c; height: .25em; vertical-align: .2em; }
svg .yield, svg .share { fill: none; stroke: #1f4e9c; stroke-width: 2; }
svg .yield-point, svg .share-point { fill: #1f4e9c; }
svg .yield-axis { fill: #1f4e9c; }
tr.others th { font-style: italic; }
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

// An invalid date leaves its end of the period open: From() and Until() turn it into an invalid
// time, which the filter in Sum and CReportQueries take as no bound.
CRunReport::CRunReport(QDate since, QDate until) : m_since(since), m_until(until) {}

QDateTime CRunReport::From() const {
    // The first moment of the local day, which startOfDay also finds where a clock change skips
    // midnight.
    return m_since.isValid() ? m_since.startOfDay() : QDateTime();
}

QDateTime CRunReport::Until() const {
    // The last day belongs to the period, so the bound is the start of the day after it and is
    // itself excluded. Adding the day to the date and not 24 hours to a time keeps this right on
    // days of 23 or 25 hours.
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

QString CRunReport::Sum(const CRunHistory& history, ReportSums& sums) const {
    // Emptied first, so that the early returns below do not leave figures of an earlier call in
    // the caller's sums.
    sums = ReportSums();
    const QDateTime from = From(), until = Until();
    // The waiting ones first: a record forwarded meanwhile is then found in the shop's, where
    // reading the shop first would miss one forwarded between the two reads.
    std::vector<RunRecord> waiting;
    // Without a shop's database nothing waits: the records are in the target itself, and passing
    // the local file's as well is not needed.
    if (history.Forwards()) {
        std::vector<CHistoryStore::Waiting> outbox;
        CHistoryStore local(history.Local());
        const QString error = local.ListWaiting(outbox);
        // An outbox that cannot be read fails the whole report, since sums without its records
        // would look complete and be too low.
        if (!error.isEmpty())
            return error;
        for (const CHistoryStore::Waiting& entry : outbox) {
            const RunRecord& record = entry.record;
            // The same half-open period as the queries get: a run that starts exactly at until
            // belongs to the next day. CReportQueries expects waiting records of the period only,
            // so the filter has to be applied here.
            if ((!from.isValid() || record.started >= from) &&
                (!until.isValid() || record.started < until))
                waiting.push_back(record);
        }
    }
    CHistoryStore store(history.Target());
    // CReportQueries needs a store already opened to read, so this comes before it is built.
    const QString error = store.OpenToRead();
    if (!error.isEmpty())
        return error;
    return CReportQueries(store, from, until, std::move(waiting)).Sum(sums);
}

QString CRunReport::Write(const CRunHistory& history, const QString& path) const {
    ReportSums sums;
    const QString error = Sum(history, sums);
    if (!error.isEmpty())
        return error;
    const QByteArray html = Html(sums, history.Target().Describe(), QDateTime::currentDateTime());
    // QSaveFile writes to a temporary file and puts it in place of path at commit. If a step
    // fails, the file is dropped and a report that was already there stays as it was.
    QSaveFile file(path);
    // The order counts: commit is reached only after the whole page was written. write gives -1 on
    // an error, which the comparison with the size catches as well as a short write.
    if (!file.open(QIODevice::WriteOnly) || file.write(html) != html.size() || !file.commit())
        return QStringLiteral("Cannot write the report %1: %2").arg(path, file.errorString());
    return QString();
}

// Takes the time as an argument instead of reading the clock, so the same sums, source, time and
// period give the same page.
QByteArray CRunReport::Html(const ReportSums& sums, const QString& source,
                            const QDateTime& made) const {
    const VerdictCounts& all = sums.all;
    // Decided once from the whole period and handed to the sections with verdict columns, so their
    // tables agree even where a group has no such runs itself.
    const bool running = all.running > 0;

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
                .arg(Esc(PeriodText()), Number(all.runs), Esc(source),
                     Esc(made.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));

    struct Figure {
        const char* name;
        QString value;
        const char* unit;
        const char* label;
    };
    // The running figure is inserted further down at index 5, which puts it after "stopped" and
    // before the yield. Adding or removing one of the first five entries means changing that index
    // too.
    std::vector<Figure> figures = {
        {"runs", Number(all.runs), "", "runs"},
        {"passed", Number(all.passed), "", "passed"},
        {"failed", Number(all.failed), "", "failed"},
        {"refused", Number(all.refused), "", "refused (set not written)"},
        {"stopped", Number(all.stopped), "", "stopped"},
        {"first-pass-yield", Percent(sums.firstPass, sums.phones), "%", "first pass yield"},
        {"median-minutes", sums.hasMedian ? Decimal(sums.medianMinutes) : NONE, "min",
         "median PASS run"},
        {"phones", Number(sums.phones), "", "phones flashed"},
    };
    // Runs whose records have no verdict yet count among the runs only.
    if (running)
        figures.insert(figures.begin() + 5, Figure{"running", Number(all.running), "",
                                                   "still running (no verdict yet)"});
    html += QStringLiteral("<section class=\"figures\">");
    for (const Figure& figure : figures) {
        // The value needs no escaping, being a number or the dash. data-figure carries the fixed
        // name, so the visible label can be reworded without changing what the figure is found by.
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

    // Runs per day, the latest TABLE_ROWS days, with the first pass yield of each.
    {
        std::vector<std::pair<QString, ReportSums::Day>> days;
        // The cut below keeps the end of the list as the latest days, so they have to come oldest
        // first. Nothing sorts them here: the order is that of sums.days.
        for (const auto& [day, sum] : sums.days)
            days.emplace_back(day.toString(Qt::ISODate), sum);
        const Cut<ReportSums::Day> cut =
            CutList(days, TABLE_ROWS, true, [](ReportSums::Day& rest, const ReportSums::Day& day) {
                rest.counts.Add(day.counts);
                // A phone counts on the one day its first run that wrote anything started, so
                // adding up days does not count it twice. The yield of the summed row is then
                // worked out from these totals.
                rest.phones += day.phones;
                rest.firstPass += day.firstPass;
            });
        std::vector<Row> rows;
        auto cells = [&](const ReportSums::Day& day) {
            QStringList cells = VerdictCells(day.counts, running);
            cells << Percent(day.firstPass, day.phones);
            return cells;
        };
        if (cut.restCount > 0)
            rows.push_back(Row{QString(), OthersText(cut.restCount, true, "days"), cells(cut.rest),
                               cut.restCount});
        for (const auto& [key, day] : cut.shown)
            rows.push_back(Row{key, Label(key), cells(day)}); // a start not told has no day
        QStringList header = VerdictHeader(QStringLiteral("day"), running);
        header << QStringLiteral("first pass yield (%)");
        // The chart gets the same cut as the table, where the other sections cut again for theirs.
        // The earlier days summed in the table's first row have no column of their own.
        html += Section(
            QStringLiteral("days"), QStringLiteral("Runs per day"),
            QStringLiteral("Local calendar days. The line: each day's first pass yield, of the "
                           "phones whose first run that wrote anything started that day."),
            Legend({{"pass", "passed"},
                    {"fail", "failed"},
                    {"refused", "refused"},
                    {"line", "first pass yield (right axis)"}}) +
                DayColumns(cut.shown),
            Table(QStringLiteral("days"), header, rows));
    }
    // Failures by partition, the most frequent first.
    {
        std::vector<std::pair<QString, qint64>> partitions(sums.partitions.begin(),
                                                           sums.partitions.end());
        // Being stable, the sort leaves partitions with equal counts in the order of
        // sums.partitions, so they do not change places from one page to the next.
        std::stable_sort(partitions.begin(), partitions.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        const auto add = [](qint64& rest, qint64 count) { rest += count; };
        const Cut<qint64> table = CutList(partitions, TABLE_ROWS, false, add);
        const Cut<qint64> chart = CutList(partitions, CHART_BARS, false, add);
        std::vector<Bar> bars;
        std::vector<Row> rows;
        qint64 most = 0;
        for (const auto& [partition, count] : chart.shown) {
            most = std::max(most, count);
            bars.push_back(Bar{Label(partition), {Segment{double(count), "fail"}}, Number(count)});
        }
        if (chart.restCount > 0) {
            // The rest can be the longest bar: with a top partition of 5 failures and many rare
            // ones adding up to 9, the scale has to be 9 or that bar would run past its area.
            most = std::max(most, chart.rest);
            bars.push_back(Bar{OthersText(chart.restCount, false, ""),
                               {Segment{double(chart.rest), "fail"}},
                               Number(chart.rest)});
        }
        for (const auto& [partition, count] : table.shown)
            rows.push_back(Row{partition, Label(partition), {Number(count)}});
        if (table.restCount > 0)
            rows.push_back(Row{QString(),
                               OthersText(table.restCount, false, ""),
                               {Number(table.rest)},
                               table.restCount});
        html += Section(QStringLiteral("partitions"), QStringLiteral("Failures by partition"),
                        QStringLiteral("The partition whose write failed, of each FAIL run."),
                        HorizontalBars(QStringLiteral("Failures by partition"), bars, double(most)),
                        Table(QStringLiteral("partitions"),
                              {QStringLiteral("partition"), QStringLiteral("failed")}, rows));
    }
    // The reasons as a Pareto: the most frequent first, each with its share of all the FAIL
    // and REFUSED runs and the running share down to it.
    {
        std::vector<std::pair<QString, std::pair<qint64, qint64>>> reasons(sums.reasons.begin(),
                                                                           sums.reasons.end());
        // In each pair the first number is the FAIL runs and the second the REFUSED ones; the
        // order goes by their sum.
        std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) {
            return a.second.first + a.second.second > b.second.first + b.second.second;
        });
        // Taken over all reasons before either cut, so the shares relate to the full number of
        // runs and the last bar and row end at 100%.
        qint64 total = 0;
        for (const auto& [reason, counts] : reasons)
            total += counts.first + counts.second;
        const auto add = [](std::pair<qint64, qint64>& rest, const std::pair<qint64, qint64>& c) {
            rest.first += c.first;
            rest.second += c.second;
        };
        const Cut<std::pair<qint64, qint64>> table = CutList(reasons, TABLE_ROWS, false, add);
        const Cut<std::pair<qint64, qint64>> chart = CutList(reasons, CHART_BARS, false, add);
        std::vector<Bar> bars;
        std::vector<double> line;
        // This running is a count that hides the page's flag of the same name until the end of the
        // block; the reasons table has no verdict columns that would need the flag.
        qint64 most = 0, running = 0;
        // Has to be called in the order of the bars, because each call adds to running. Counts of
        // 6, 3 and 1 put the line at 60, 90 and 100, and the text after the second bar reads "3
        // (90.0%)": the running share, not the bar's own.
        auto bar = [&](const QString& label, const std::pair<qint64, qint64>& counts) {
            const qint64 count = counts.first + counts.second;
            most = std::max(most, count);
            running += count;
            double share = 0;
            ReportSums::Percent(running, total, share);
            line.push_back(share);
            bars.push_back(Bar{
                label,
                {Segment{double(counts.first), "fail"}, Segment{double(counts.second), "refused"}},
                QStringLiteral("%1 (%2%)").arg(Number(count), Decimal(share))});
        };
        for (const auto& [reason, counts] : chart.shown)
            bar(Label(reason), counts);
        if (chart.restCount > 0)
            bar(OthersText(chart.restCount, false, ""), chart.rest);
        std::vector<Row> rows;
        // The table goes through the list from the start again; without the reset its running
        // share would begin where the chart's ended.
        running = 0;
        // others is 0 for a reason of its own and the number of reasons summed for the last row,
        // which is how Table tells the two apart.
        auto row = [&](const QString& key, const QString& label,
                       const std::pair<qint64, qint64>& counts, qint64 others) {
            const qint64 count = counts.first + counts.second;
            running += count;
            rows.push_back(Row{key,
                               label,
                               {Number(counts.first), Number(counts.second), Percent(count, total),
                                Percent(running, total)},
                               others});
        };
        for (const auto& [reason, counts] : table.shown)
            row(reason, Label(reason), counts, 0);
        if (table.restCount > 0)
            row(QString(), OthersText(table.restCount, false, ""), table.rest, table.restCount);
        html += Section(
            QStringLiteral("reasons"), QStringLiteral("Failure reasons"),
            QStringLiteral("Why FAIL and REFUSED runs ended, the most frequent first; the line: "
                           "the running share of all of them, from 0 to 100% across the bars."),
            Legend({{"fail", "failed"}, {"refused", "refused"}, {"line", "running share"}}) +
                HorizontalBars(QStringLiteral("Failure reasons"), bars, double(most), line),
            Table(QStringLiteral("reasons"),
                  {QStringLiteral("reason"), QStringLiteral("failed"), QStringLiteral("refused"),
                   QStringLiteral("share (%)"), QStringLiteral("running share (%)")},
                  rows));
    }
    {
        // Text order would put slot 10 before slot 2, hence the sort by NumberOrder. It also
        // decides which slots are shown, as the cut takes the last ones away.
        Groups slots(sums.slots.begin(), sums.slots.end());
        std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
            return NumberOrder(a.first, b.first);
        });
        html += PassRateSection(QStringLiteral("slots"), QStringLiteral("Pass rate by slot"),
                                QStringLiteral("slot"), slots, running);
    }
    html += PassRateSection(QStringLiteral("hosts"), QStringLiteral("Pass rate by bench"),
                            QStringLiteral("host"), Groups(sums.hosts.begin(), sums.hosts.end()),
                            running);
    {
        // Sets in the order they were first used, so the newest release stands last.
        Groups sets(sums.sets.begin(), sums.sets.end());
        // The cut for this section is at the front, so with too many sets the oldest are summed
        // and the newest keep their rows and bars.
        std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) {
            return a.second.firstStart < b.second.firstStart;
        });
        html +=
            VerdictSection(QStringLiteral("sets"), QStringLiteral("Runs and failures by image set"),
                           QStringLiteral("set identity"),
                           QStringLiteral("By the SHA-256 of the set's SHA256SUMS, in the "
                                          "order the sets were first used."),
                           sets, true, "sets", running);
    }
    {
        // The products with the most runs first.
        Groups products(sums.products.begin(), sums.products.end());
        // Sorted by all runs, refused and stopped ones included, and cut at the end, so the
        // products with the fewest runs are the ones summed.
        std::stable_sort(products.begin(), products.end(), [](const auto& a, const auto& b) {
            return a.second.counts.runs > b.second.counts.runs;
        });
        html += VerdictSection(QStringLiteral("products"),
                               QStringLiteral("Runs and failures by product"),
                               QStringLiteral("product"),
                               QStringLiteral("By the product the phone reported, the most runs "
                                              "first."),
                               products, false, "", running);
    }
    html += QStringLiteral("</body></html>\n");
    // Must stay UTF-8 to match the charset declared in the page's head; the dash and the ellipsis
    // would be garbled otherwise.
    return html.toUtf8();
}
