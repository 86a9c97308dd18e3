/*
 * Tests the log control, the status field and the report view that drives both, against real
 * widgets. Log rows feed bytes to AppendLine and compare two readings of the result: the stored
 * text with its original breaks, and the text as displayed. Colour tests show the field in a
 * window, wait for a paint event and then judge pixels grabbed from the screen. Each test builds
 * its own widgets, so no state passes from one to the next. A window must be exposed before its
 * geometry, scrolling or pixels are checked.
 */
#include "tests/support/TimeoutScale.h"
#include "ui/common/CLogEdit.h"
#include "ui/common/CStatusField.h"
#include "ui/upgrade/CReportView.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QImage>
#include <QPixmap>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWidget>

namespace {

// Counts the paints a widget receives, so a test can wait for the repaint a new text
// schedules instead of sleeping.
class PaintCounter : public QObject {
  public:
    // The filter sees paint events from this moment on, so it has to be installed before the
    // window is shown if the first paint is to be counted.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    // Runs ahead of the widget's own handler. Returning false passes the event on; returning true
    // would swallow the paint and leave the field undrawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// A top-level window holding the status field, the way the upgrade window does.
struct StatusWindow {
    // The field is a direct child of the window, so its geometry() is already in window
    // coordinates and can index the grabbed image without mapping.
    QWidget window;
    CStatusField* field = nullptr;
    PaintCounter* paints = nullptr;

    StatusWindow() {
        window.resize(480, 140);
        field = new CStatusField(&window);
        // Leaves window background on all four sides: the field spans x 20 to 439 and y 20 to 119
        // in a 480 by 140 window.
        field->setGeometry(20, 20, 420, 100);
        field->setFont(CStatusField::MakeStatusFont());
        paints = new PaintCounter(field);
    }

    // False means the window was not exposed in time, so callers wrap this in QVERIFY before they
    // look at pixels.
    bool Show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    // What the screen holds for the window: the real paint path, not a render on request.
    QImage Screen() const {
        // Format_RGB32 makes pixel() return full alpha, which the exact comparison in IsPure
        // relies on.
        return window.screen()
            ->grabWindow(window.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QColor WindowColour() const { return window.palette().color(QPalette::Window); }
};

// Compares the whole 32-bit value, alpha included, with no tolerance: a shade one step off counts
// as a different colour.
bool IsPure(QRgb pixel, const QColor& colour) {
    return pixel == colour.rgb();
}

} // namespace

// Qt Test pairs a slot ending in _data with the slot of the same name and runs the latter once per
// row, so the two must be renamed together.
class TestLogStatus : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void appendLine_data();
    void appendLine();
    void newestLineStaysInView();
    void chineseTextHasGlyphs();
    void reportViewOperations();
    void statusFont();
    void statusColours_data();
    void statusColours();
    void statusFollowsTextChange();
};

// Each row gives the appends made beforehand, the append under test, the stored text and the
// displayed text. The separator between appends is CR LF in the stored text, while any kind of
// break reads as a single LF in the displayed one.
void TestLogStatus::appendLine_data() {
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("logText");
    QTest::addColumn<QString>("shown");

    QTest::newRow("first line, no separator")
        << QByteArrayList{} << QByteArray("Wait insert Phone...")
        << QStringLiteral("Wait insert Phone...") << QStringLiteral("Wait insert Phone...");
    QTest::newRow("second line after CR LF") << QByteArrayList{"A"} << QByteArray("B")
                                             << QStringLiteral("A\r\nB") << QStringLiteral("A\nB");
    QTest::newRow("empty text to empty log")
        << QByteArrayList{} << QByteArray() << QString() << QString();
    // The separator depends on the log already holding text, not on how many appends were made:
    // two empty ones followed by "B" give just "B".
    QTest::newRow("empty appends leave the log empty")
        << QByteArrayList{"", ""} << QByteArray("B") << QStringLiteral("B") << QStringLiteral("B");
    // Once the log holds text, even an empty append adds the separator, so "A" becomes "A" plus CR
    // LF.
    QTest::newRow("empty text ends with an empty line")
        << QByteArrayList{"A"} << QByteArray() << QStringLiteral("A\r\n") << QStringLiteral("A\n");
    // The text's own ending is not merged with the separator. "X" with CR LF, then the separator,
    // then "B" makes two breaks and so one empty line between them.
    QTest::newRow("text ending in CR LF leaves an empty line")
        << QByteArrayList{"X\r\n"} << QByteArray("B") << QStringLiteral("X\r\n\r\nB")
        << QStringLiteral("X\n\nB");
    // Only the separator is CR LF. Breaks inside the tool's output stay as they came in the stored
    // text, so both kinds occur in one log.
    QTest::newRow("tool output with LF keeps its breaks")
        << QByteArrayList{"Writing 'boot'"}
        << QByteArray("Sending 'boot' (97 KB)    OKAY\nFinished. Total time: 0.010s\n")
        << QStringLiteral("Writing 'boot'\r\nSending 'boot' (97 KB)    OKAY\n"
                          "Finished. Total time: 0.010s\n")
        << QStringLiteral("Writing 'boot'\nSending 'boot' (97 KB)    OKAY\n"
                          "Finished. Total time: 0.010s\n");
    QTest::newRow("tool output with CR LF shows no CR")
        << QByteArrayList{"A"} << QByteArray("one\r\ntwo\r\n")
        << QStringLiteral("A\r\none\r\ntwo\r\n") << QStringLiteral("A\none\ntwo\n");
    // A progress display that returns to the start of the line is not overwritten: both "50%" and
    // "100%" stay visible, on two lines.
    QTest::newRow("lone CR breaks the line")
        << QByteArrayList{} << QByteArray("50%\r100%") << QStringLiteral("50%\r100%")
        << QStringLiteral("50%\n100%");
    QTest::newRow("surrounding blanks kept")
        << QByteArrayList{} << QByteArray("  padded  ") << QStringLiteral("  padded  ")
        << QStringLiteral("  padded  ");
    // Three bytes make each character: E5 8D 87, for example, decodes to U+5347.
    QTest::newRow("Chinese UTF-8")
        << QByteArrayList{"A"} << QByteArray("\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90")
        << QStringLiteral("A\r\n\u5347\u7EA7\u5B8C\u6210")
        << QStringLiteral("A\n\u5347\u7EA7\u5B8C\u6210");
    // FF can never occur in UTF-8, and C3 is a lead byte whose second byte is absent, so each
    // yields one U+FFFD. The literal is split because "\xFFcd" would be read as a single long hex
    // escape.
    QTest::newRow("invalid UTF-8 replaced, rest of line kept")
        << QByteArrayList{}
        << QByteArray("ab\xFF"
                      "cd\xC3")
        << QStringLiteral("ab\uFFFDcd\uFFFD") << QStringLiteral("ab\uFFFDcd\uFFFD");
    // The explicit length of 9 counts four letters, the NUL and four more letters. Without it
    // QByteArray would stop at the NUL and the row would test only "OKAY".
    QTest::newRow("NUL replaced, rest of line kept")
        << QByteArrayList{} << QByteArray("OKAY\0tail", 9) << QStringLiteral("OKAY\uFFFDtail")
        << QStringLiteral("OKAY\uFFFDtail");
}

void TestLogStatus::appendLine() {
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, text);
    QFETCH(QString, logText);
    QFETCH(QString, shown);

    // The earlier lines go through the same AppendLine as the one under test, so its separator is
    // decided by state that real appends left behind.
    CLogEdit log;
    for (const QByteArray& line : before)
        log.AppendLine(line);
    log.AppendLine(text);

    QCOMPARE(log.LogText(), logText);
    QCOMPARE(log.toPlainText(), shown);
}

void TestLogStatus::newestLineStaysInView() {
    CLogEdit log;
    log.resize(420, 240);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));

    // Both rectangles are in viewport coordinates, so this holds only when the caret position at
    // the very end of the document is fully visible. The start of a tall last entry may be out of
    // view.
    const auto lastLineInView = [&log] {
        QTextCursor end(log.document());
        end.movePosition(QTextCursor::End);
        return log.viewport()->rect().contains(log.cursorRect(end));
    };

    // 40 words of six characters make 240, far more than fits across 420 pixels, so these lines
    // have to wrap.
    QByteArray words;
    for (int i = 0; i < 40; ++i)
        words += "flash ";
    // A whole 4095-byte answer of the tool, taller than the control.
    QByteArray answer;
    while (answer.size() + 10 < 4095)
        answer += "OKAY word ";
    answer = answer.left(4095);

    // The tall answer goes in at 0, 97, 194, 291, 388 and 485, and the scroll back happens at 50,
    // 150, 250, 350 and 450. The two never coincide, and the check follows every append, so a
    // failure names the step that lost the view.
    for (int i = 0; i < 500; ++i) {
        // The operator may have scrolled back; an append still brings the newest line up.
        if (i % 100 == 50)
            log.verticalScrollBar()->setValue(0);
        log.AppendLine(i % 97 == 0 ? answer : QByteArray::number(i) + ' ' + words);
        QVERIFY2(lastLineInView(), qPrintable(QStringLiteral("after append %1").arg(i)));
    }

    // Long lines wrap instead of scrolling sideways.
    QVERIFY(!log.horizontalScrollBar()->isVisible());
    // The last append is number 499, an ordinary long line, because 499 % 97 is 14. More than one
    // layout line in its block proves that it wrapped.
    QVERIFY(log.document()->lastBlock().layout()->lineCount() > 1);
}

void TestLogStatus::chineseTextHasGlyphs() {
    CLogEdit log;
    log.resize(420, 120);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
    log.AppendLine("\xE5\x8D\x87\xE7\xBA\xA7\xE5\xAE\x8C\xE6\x88\x90 OKAY");

    // Boxes would be glyph 0 of whatever face the log's font falls back to.
    const QString shown = log.document()->firstBlock().text();
    QCOMPARE(shown, QStringLiteral("\u5347\u7EA7\u5B8C\u6210 OKAY"));
    // Lays the text out again with the log's font to learn which glyphs are chosen, fallback faces
    // included. createLine() has to come between beginLayout() and endLayout(), or there would be
    // no glyph runs to inspect.
    QTextLayout layout(shown, log.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    QVERIFY(!runs.isEmpty());
    for (const QGlyphRun& run : runs) {
        for (quint32 glyph : run.glyphIndexes())
            QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
    }
}

void TestLogStatus::reportViewOperations() {
    CLogEdit log;
    CStatusField status;
    CReportView view(log, status);

    // A null line is refused with false and leaves the log as it was. The second null, between two
    // real lines, must not add a separator either: the result has exactly one CR LF.
    QVERIFY(!view.AppendLog(nullptr));
    QCOMPARE(log.LogText(), QString());
    QVERIFY(view.AppendLog("Wait insert Phone..."));
    QVERIFY(!view.AppendLog(nullptr));
    QVERIFY(view.AppendLog("Writing sdi"));
    QCOMPARE(log.LogText(), QStringLiteral("Wait insert Phone...\r\nWriting sdi"));

    view.ShowFail();
    QCOMPARE(status.text(), QStringLiteral("FAIL"));
    view.ShowPass();
    QCOMPARE(status.text(), QStringLiteral("PASS"));

    // The log is emptied while the field still holds the old verdict.
    QString statusWhenLogEmptied;
    // The signal arrives while ClearLogAndStatus is still running, so the lambda records the
    // status at that moment. The value is compared before the next AppendLog, which changes the
    // document and would overwrite it.
    QObject::connect(log.document(), &QTextDocument::contentsChanged, &log,
                     [&] { statusWhenLogEmptied = status.text(); });
    view.ClearLogAndStatus();
    QCOMPARE(statusWhenLogEmptied, QStringLiteral("PASS"));
    QCOMPARE(log.LogText(), QString());
    QCOMPARE(log.toPlainText(), QString());
    QCOMPARE(status.text(), QString());

    // Emptied for real: the next line gets no separator.
    QVERIFY(view.AppendLog("Phone Upgrade Finish"));
    QCOMPARE(log.LogText(), QStringLiteral("Phone Upgrade Finish"));
}

void TestLogStatus::statusFont() {
    const QFont font = CStatusField::MakeStatusFont();
    const QFontMetricsF metrics(font);

    // Whole pixel sizes only: the cell comes within a pixel of 40.
    QVERIFY2(qAbs(metrics.height() - 40) < 1, qPrintable(QString::number(metrics.height())));
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters must add up to about 2080 pixels for an average of 40. Height and average
    // width are both near 40, so the letters are much wider than an ordinary face of that height.
    const qreal average = metrics.horizontalAdvance(letters) / letters.size();
    QVERIFY2(qAbs(average - 40) <= 1, qPrintable(QString::number(average)));
    QCOMPARE(font.weight(), QFont::Normal);
    QVERIFY(!font.italic());

    const QString resolved = QFontInfo(font).family();
    // Checked in order of preference: with both faces installed SimSun must win, and with neither
    // the family is left unchecked.
    if (QFontDatabase::families().contains(QStringLiteral("SimSun")))
        QCOMPARE(resolved, QStringLiteral("SimSun"));
    else if (QFontDatabase::families().contains(QStringLiteral("WenQuanYi Zen Hei Mono")))
        QCOMPARE(resolved, QStringLiteral("WenQuanYi Zen Hei Mono"));
}

void TestLogStatus::statusColours_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background"); // invalid: no colour of its own

    QTest::newRow("PASS") << QStringLiteral("PASS") << QColor(0, 255, 0);
    QTest::newRow("FAIL") << QStringLiteral("FAIL") << QColor(255, 0, 0);
    // FAIL decides whenever it occurs, before or after PASS, so a mixed text can never look like a
    // success.
    QTest::newRow("both words end red") << QStringLiteral("PASS FAIL") << QColor(255, 0, 0);
    QTest::newRow("both words, other order") << QStringLiteral("FAIL PASS") << QColor(255, 0, 0);
    QTest::newRow("word inside a longer text") << QStringLiteral("xPASSx") << QColor(0, 255, 0);
    // The match is case-sensitive, so this text is drawn without a verdict colour.
    QTest::newRow("small letters") << QStringLiteral("pass") << QColor();
    QTest::newRow("empty") << QString() << QColor();
}

void TestLogStatus::statusColours() {
    QFETCH(QString, text);
    QFETCH(QColor, background);

    StatusWindow w;
    w.field->setText(text);
    QVERIFY(w.Show());
    QTRY_VERIFY_WITH_TIMEOUT(w.paints->count > 0, TimeoutScale::ms(5000));
    const QImage screen = w.Screen();
    const QColor windowColour = w.WindowColour();

    const QRect field = w.field->geometry();
    const int advance = qRound(QFontMetricsF(w.field->font()).horizontalAdvance(text));
    // The coloured area is as wide as the text and 40 pixels high, not the whole field. Nine
    // characters of about 40 pixels come to 360, still inside the field's width of 420.
    const QRect cells(field.topLeft(), QSize(advance, 40));

    int backgroundPixels = 0;
    int darkPixels = 0;
    int otherPixels = 0;
    // QRect's bottom() and right() are the last pixels inside it, 119 and 439 here, hence the <=
    // in both loops.
    for (int y = field.top(); y <= field.bottom(); ++y) {
        for (int x = field.left(); x <= field.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            if (background.isValid() && cells.contains(x, y)) {
                // Glyphs blended over the colour: black, the colour, or a shade between.
                const bool onGreen = background.green() == 255;
                // Black blended over pure green or pure red changes only that one channel. The
                // other main channel and blue must therefore stay 0 in every pixel, antialiased
                // edges included.
                const int other1 = onGreen ? qRed(pixel) : qGreen(pixel);
                QCOMPARE(other1, 0);
                QCOMPARE(qBlue(pixel), 0);
                if (IsPure(pixel, background))
                    ++backgroundPixels;
                // qGray gives 127 for the pure green and 87 for the pure red, so neither
                // background can count as dark; only glyph strokes fall below 40.
                if (qGray(pixel) < 40)
                    ++darkPixels;
            } else if (background.isValid()) {
                // Beside and below the text's own cells: the window's background.
                if (!IsPure(pixel, windowColour))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3 outside the cells")
                                         .arg(x)
                                         .arg(y)
                                         .arg(QColor(pixel).name())));
            } else {
                QVERIFY(!IsPure(pixel, QColor(0, 255, 0)));
                QVERIFY(!IsPure(pixel, QColor(255, 0, 0)));
                if (!IsPure(pixel, windowColour))
                    ++otherPixels;
            }
        }
    }

    if (background.isValid()) {
        // A text 160 pixels wide has 6400 pixels of cell, so more than 2133 must be the untouched
        // colour. That leaves room for the strokes and still fails if the fill is absent.
        QVERIFY2(backgroundPixels > cells.width() * cells.height() / 3,
                 qPrintable(QString::number(backgroundPixels)));
        QVERIFY(darkPixels > 50);
    } else if (text.isEmpty()) {
        QCOMPARE(otherPixels, 0);
    } else {
        QVERIFY(otherPixels > 50); // the letters are drawn, in the window's text colour
    }
}

void TestLogStatus::statusFollowsTextChange() {
    StatusWindow w;
    CLogEdit log;
    CReportView view(log, *w.field);
    QVERIFY(w.Show());

    // One pixel in from the field's corner lies inside the first letter's cell. The comparisons
    // below need a spot that shows the plain background and no stroke.
    const QPoint cellCorner = w.field->geometry().topLeft() + QPoint(1, 1);
    view.ShowFail();
    // QTRY_COMPARE evaluates its expression again on each try, so every attempt grabs a fresh
    // image until the repaint has reached the screen.
    QTRY_COMPARE(QColor(w.Screen().pixel(cellCorner)), QColor(255, 0, 0));
    // No update() or repaint() of our own: setting the text is enough.
    view.ShowPass();
    QTRY_COMPARE(QColor(w.Screen().pixel(cellCorner)), QColor(0, 255, 0));
    view.ClearLogAndStatus();
    QTRY_COMPARE(QColor(w.Screen().pixel(cellCorner)), w.WindowColour());
}

QTEST_MAIN(TestLogStatus)
#include "test_logstatus.moc"
