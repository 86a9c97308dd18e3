// The station's phones without a window: what a listing, a run's life and a ticket do to each
// phone's state, what it says, and when Auto-start leaves it alone.
#include "engine/run/ImageEntry.h"
#include "engine/run/OperatorTexts.h"
#include "engine/station/CStationPhones.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

using Steps = std::function<void(CStationPhones&)>;

// Doubles as the key of a phone that sits in no slot: such a phone is found by its serial, while a
// slot's phone is found by its slot key.
const QByteArray PHONE = "SER1";

// Serial and pin are the same here because no slot claims the phone; in a slot the pin is the USB
// place instead, as autoStartPerSlot checks.
ListedPhone Listed() {
    ListedPhone phone;
    phone.serial = phone.pin = PHONE;
    phone.usbPath = "usb:1-2";
    return phone;
}

// A key that is not in the list gives an empty text, so a comparison fails with a readable message
// instead of the test reading through a null pointer.
QString State(const CStationPhones& phones, const QByteArray& key) {
    const StationPhone* phone = phones.Find(key);
    return phone ? phones.StateText(*phone) : QString();
}

// Begins a run with one equal entry per row of the image table. It starts no row, so the state
// stays as it is before the first write until RowStarted or Checking follows.
void Start(CStationPhones& phones) {
    phones.RunStarted(PHONE, std::vector<qint64>(IMAGE_COUNT, 1));
}

int RowOf(const char* partition) {
    for (int row = 0; row < IMAGE_COUNT; ++row)
        if (qstrcmp(g_imageTable[row].pszPartition, partition) == 0)
            return row;
    // The callers hand this on unchecked to OperatorTexts::Writing and RowStarted, so name only
    // partitions that the image table has.
    return -1;
}

// Takes the expected words from the same table of operator texts, so rewording a message there
// does not break these rows.
QString Writing(const char* partition) {
    return QString::fromLatin1(OperatorTexts::Writing(RowOf(partition)));
}

// Counts(0, 1, 0) gives "0 PASS · 1 FAIL · 0 writing". The refused part is not built in: the one
// row that needs it appends it, since the other rows expect no such part.
QString Counts(int passed, int failed, int writing) {
    return QStringLiteral("%1 PASS \u00B7 %2 FAIL \u00B7 %3 writing")
        .arg(passed)
        .arg(failed)
        .arg(writing);
}

} // namespace

// Lets a std::function travel in a test data column: addColumn and QFETCH go through Qt's
// meta-type system. It has to stand at global scope, after the alias and before the first use.
Q_DECLARE_METATYPE(Steps)

class TestStationPhones : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // QtTest pairs the slots by name: the one ending in _data fills the table first, then its
    // partner runs once per row.
    void statesOfAPhone_data();
    void statesOfAPhone();
    void autoStartAfterLeaving_data();
    void autoStartAfterLeaving();
    void autoStartPerSlot_data();
    void autoStartPerSlot();
    void ticketRules();
    void slotsComeFirst();
};

void TestStationPhones::statesOfAPhone_data() {
    QTest::addColumn<bool>("tickets");
    QTest::addColumn<Steps>("steps"); // after SER1 is listed at usb:1-2
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("canStart");
    QTest::addColumn<QString>("counts");
    const auto none = [](CStationPhones&) {};
    // Leaves the run open with boot as its current row; the rows below add the ending they need.
    const auto writeBoot = [](CStationPhones& phones) {
        Start(phones);
        phones.RowStarted(PHONE, RowOf("boot"));
    };
    // An empty listing means that no phone is connected. The entry is kept, which is why its state
    // can still be read afterwards with Gone added.
    const auto leave = [](CStationPhones& phones) { phones.ApplyListing({}); };
    const QString gone = QStringLiteral(" \u00B7 Gone");

    // The Steps(...) around the lambda is needed: QTest compares a value's type with its column's,
    // and a bare lambda has a type of its own.
    QTest::newRow("listed") << false << Steps(none) << "Ready" << true << Counts(0, 0, 0);
    QTest::newRow("tickets on, none scanned")
        << true << Steps(none) << "Scan ticket" << false << Counts(0, 0, 0);
    QTest::newRow("tickets on, scanned")
        << true << Steps([](CStationPhones& p) { p.SetTicket(PHONE, QStringLiteral("RMA-1")); })
        << "Ready" << true << Counts(0, 0, 0);
    // 40 out of 100 shows as 40%. The phone already counts as writing, because the count follows
    // the run and not the first write.
    QTest::newRow("checking the set") << false << Steps([](CStationPhones& p) {
        Start(p);
        p.Checking(PHONE, 40, 100);
    }) << "Checking 40%" << false << Counts(0, 0, 1);
    QTest::newRow("writing") << false << Steps(writeBoot) << Writing("boot") << false
                             << Counts(0, 0, 1);
    // The tool's own output drives this state: its waiting line replaces the Writing text, though
    // the run goes on and still counts as one writing.
    QTest::newRow("the tool waits for the phone") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.ToolText(PHONE, "< waiting for SER1 >");
    }) << "Waiting for the phone" << false << Counts(0, 0, 1);
    QTest::newRow("the phone answers again") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.ToolText(PHONE, "< waiting for SER1 >");
        p.ToolText(PHONE, "Sending 'boot' (96 KB)");
    }) << Writing("boot") << false << Counts(0, 0, 1);
    // Leaving the list does not end a run: the text keeps the row being written and the count
    // stays at one writing until a verdict or RunEnded comes.
    QTest::newRow("left mid-run") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        leave(p);
    }) << Writing("boot") + gone << false
                                  << Counts(0, 0, 1);
    // The verdict shows at once; the phone starts again only once the run's thread is done.
    QTest::newRow("said PASS, its thread ending") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        // The verdict alone moves the phone from writing to PASS in the counts; RunEnded is what
        // allows a new start.
        p.Verdict(PHONE, true);
    }) << "PASS" << false << Counts(1, 0, 0);
    QTest::newRow("passed") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.Verdict(PHONE, true);
        p.RunEnded(PHONE);
    }) << "PASS" << true << Counts(1, 0, 0);
    // The verdict and its count outlast the phone's leaving, but a phone that is gone cannot be
    // started.
    QTest::newRow("passed, then left") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.Verdict(PHONE, true);
        p.RunEnded(PHONE);
        leave(p);
    }) << "PASS" + gone << false << Counts(1, 0, 0);
    QTest::newRow("failed") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.Verdict(PHONE, false);
        p.RunEnded(PHONE);
    }) << "FAIL" << true << Counts(0, 1, 0);
    // Refused comes before the verdict, and the false verdict that follows then counts as refused
    // and not as FAIL. No row is started, as nothing was written.
    QTest::newRow("refused") << false << Steps([](CStationPhones& p) {
        Start(p);
        p.Refused(PHONE, "the phone is X9");
        p.Verdict(PHONE, false);
        p.RunEnded(PHONE);
    }) << "Refused: the phone is X9"
                             << true << Counts(0, 0, 0) + QStringLiteral(" \u00B7 1 refused");
    // No verdict said: stopped, or ended with the window.
    QTest::newRow("stopped") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.RunEnded(PHONE);
    }) << "Stopped" << true << Counts(0, 0, 0);
    QTest::newRow("stopped after it left") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        leave(p);
        p.RunEnded(PHONE);
    }) << "Stopped" + gone << false << Counts(0, 0, 0);
    // RunStarted drops the old FAIL from both text and counts. With no row begun the text is Ready
    // again, yet the phone cannot be started because its run is open.
    QTest::newRow("the next run clears the verdict") << false << Steps([=](CStationPhones& p) {
        writeBoot(p);
        p.Verdict(PHONE, false);
        p.RunEnded(PHONE);
        Start(p);
    }) << "Ready" << false << Counts(0, 0, 1);
}

void TestStationPhones::statesOfAPhone() {
    QFETCH(bool, tickets);
    QFETCH(Steps, steps);
    QFETCH(QString, state);
    QFETCH(bool, canStart);
    QFETCH(QString, counts);
    CStationPhones phones;
    // Set before the listing, so the phone arrives under the rule that its row tests.
    phones.SetTicketsRequired(tickets);
    // ApplyListing returns the keys of phones that have just come, here the single new one.
    QCOMPARE(phones.ApplyListing({Listed()}), QList<QByteArray>{PHONE});
    // Made after the listing, so it records only what the steps cause. Rows whose steps do nothing
    // may leave it empty, and the loop at the end then has nothing to check.
    QSignalSpy changed(&phones, &CStationPhones::PhoneChanged);
    steps(phones);
    QCOMPARE(State(phones, PHONE), state);
    QCOMPARE(phones.CanStart(*phones.Find(PHONE)), canStart);
    QCOMPARE(phones.CountsText(), counts);
    // The line under the phone's log says why it was refused, as its state does.
    if (state.startsWith(QLatin1String("Refused")))
        QCOMPARE(phones.Find(PHONE)->progress.Summary(), state);
    // Whatever changed was told, for the one phone there is.
    for (const QList<QVariant>& call : changed)
        QCOMPARE(call.at(0).toInt(), 0);
}

// After a run the phone is held, and leaving the list releases it, except after a failure: a
// failed phone that comes back is taken for the same one fallen into its bootloader, and writing
// it again unasked would loop.
void TestStationPhones::autoStartAfterLeaving_data() {
    QTest::addColumn<QString>("ending"); // how the run ended: pass, fail, stop
    QTest::addColumn<bool>("leaves");    // the phone leaves the list and comes back
    QTest::addColumn<bool>("held");      // Auto-start leaves it alone afterwards
    QTest::newRow("passed, stayed") << "pass" << false << true;
    QTest::newRow("passed, left and came back") << "pass" << true << false;
    QTest::newRow("failed, stayed") << "fail" << false << true;
    QTest::newRow("failed, fell back into its bootloader") << "fail" << true << true;
    QTest::newRow("stopped, stayed") << "stop" << false << true;
    QTest::newRow("stopped, left and came back") << "stop" << true << false;
    // Refused before any write: nothing rebooted it, so it stays in its bootloader.
    QTest::newRow("refused, stayed") << "refuse" << false << true;
    QTest::newRow("refused, left and came back") << "refuse" << true << false;
}

void TestStationPhones::autoStartAfterLeaving() {
    QFETCH(QString, ending);
    QFETCH(bool, leaves);
    QFETCH(bool, held);
    CStationPhones phones;
    const ListedPhone phone = Listed();
    QCOMPARE(phones.ApplyListing({phone}), QList<QByteArray>{PHONE});
    QVERIFY(phones.CanAutoStart(*phones.Find(PHONE)));

    phones.RunStarted(PHONE, {});
    phones.RowStarted(PHONE, 0);
    if (ending == QLatin1String("refuse"))
        phones.Refused(PHONE, "boot.img does not match SHA256SUMS");
    // A stop is a run that ends without a verdict; a refusal does get one, a false one, after its
    // reason.
    if (ending != QLatin1String("stop"))
        phones.Verdict(PHONE, ending == QLatin1String("pass"));
    phones.RunEnded(PHONE);
    if (ending == QLatin1String("refuse"))
        QCOMPARE(State(phones, PHONE),
                 QStringLiteral("Refused: boot.img does not match SHA256SUMS"));
    // Whatever the ending, the hold is in place as soon as the run is over; only what follows can
    // lift it.
    QVERIFY(phones.Find(PHONE)->held);
    QVERIFY(!phones.CanAutoStart(*phones.Find(PHONE)));
    if (leaves) {
        QVERIFY(phones.ApplyListing({}).isEmpty());
        QVERIFY(State(phones, PHONE).endsWith(QLatin1String("Gone")));
        // The returning phone is reported as new again, whereas one that stayed is not reported by
        // the repeated listing below.
        QCOMPARE(phones.ApplyListing({phone}), QList<QByteArray>{PHONE});
    } else {
        QVERIFY(phones.ApplyListing({phone}).isEmpty());
    }
    QCOMPARE(phones.Find(PHONE)->held, held);
    QCOMPARE(phones.CanAutoStart(*phones.Find(PHONE)), !held);
    // The phone came back to its old entry, not to a second one.
    QCOMPARE(phones.Count(), 1);
}

void TestStationPhones::autoStartPerSlot_data() {
    QTest::addColumn<QString>("ending");      // pass, fail, stop
    QTest::addColumn<QByteArray>("comeback"); // the serial of the phone that comes to the slot
    QTest::addColumn<bool>("held");           // Auto-start leaves it alone
    QTest::addColumn<QString>("state");
    // In a slot the serial decides after a failure: S1 back again keeps its FAIL and its hold,
    // while S2 at the same place starts fresh.
    QTest::newRow("failed, back after its rescue reboot")
        << "fail" << QByteArray("S1") << true << "FAIL";
    QTest::newRow("failed, another phone in its place")
        << "fail" << QByteArray("S2") << false << "Ready";
    QTest::newRow("passed, taken away and back") << "pass" << QByteArray("S1") << false << "Ready";
    QTest::newRow("stopped, taken away and back") << "stop" << QByteArray("S1") << false << "Ready";
}

void TestStationPhones::autoStartPerSlot() {
    QFETCH(QString, ending);
    QFETCH(QByteArray, comeback);
    QFETCH(bool, held);
    QFETCH(QString, state);
    CStationPhones phones;
    phones.AddSlots({{QStringLiteral("1"), "usb:1-2"}});
    // The name slots compiles only with Qt's keyword macros switched off, which is also why the
    // class declares its tests under Q_SLOTS.
    const CSlotTable slots = CSlotTable::FromEntries({{"1", "usb:1-2"}});
    // Goes through the real parser, so the line's serial and USB path are matched to slot 1 as in
    // a listing from the tool.
    const auto listing = [&slots](const QByteArray& serial) {
        return CPhoneListing::Parse(serial + "  fastboot usb:1-2\n", slots);
    };
    // The key is made from the slot's label, so it stays the same whichever phone sits there.
    const QByteArray key = CStationPhones::SlotKey(QStringLiteral("1"));
    QCOMPARE(State(phones, key), QStringLiteral("Empty"));
    QCOMPARE(phones.ApplyListing(listing("S1")), QList<QByteArray>{key});
    // The run is pinned to the place, while the serial is kept apart for the record.
    QCOMPARE(phones.Find(key)->pin, QByteArray("usb:1-2"));
    QCOMPARE(phones.Find(key)->RecordSerial(), QByteArray("S1"));
    phones.RunStarted(key, {});
    phones.RowStarted(key, 0);
    if (ending != QLatin1String("stop"))
        phones.Verdict(key, ending == QLatin1String("pass"));
    phones.RunEnded(key);
    QVERIFY(phones.ApplyListing({}).isEmpty());
    // An emptied slot forgets a pass or a stop at once, but keeps a FAIL, which is needed to
    // recognise the same phone when it returns.
    QCOMPARE(State(phones, key), ending == QLatin1String("fail")
                                     ? QStringLiteral("FAIL \u00B7 Gone")
                                     : QStringLiteral("Empty"));
    QCOMPARE(phones.ApplyListing(listing(comeback)), QList<QByteArray>{key});
    QCOMPARE(phones.Find(key)->held, held);
    QCOMPARE(State(phones, key), state);
    QCOMPARE(phones.Count(), 1);
}

// A ticket is the phone's there now: never changed under its run, emptied when it leaves, and
// another one makes it a new repair for Auto-start.
void TestStationPhones::ticketRules() {
    CStationPhones phones;
    phones.SetTicketsRequired(true);
    phones.ApplyListing({Listed()});
    // A key that is not in the list is turned down and adds nothing.
    QVERIFY(!phones.SetTicket("NONE", QStringLiteral("RMA-1")));
    QVERIFY(phones.SetTicket(PHONE, QStringLiteral("RMA-1")));
    QVERIFY(phones.CanAutoStart(*phones.Find(PHONE)));
    Start(phones);
    // Turned down while the run is open; the next check shows that the first ticket is untouched.
    QVERIFY(!phones.SetTicket(PHONE, QStringLiteral("RMA-2")));
    QCOMPARE(phones.Find(PHONE)->ticket, QStringLiteral("RMA-1"));
    phones.Verdict(PHONE, true);
    phones.RunEnded(PHONE);
    QVERIFY(phones.Find(PHONE)->held);

    QVERIFY(phones.SetTicket(PHONE, QStringLiteral("RMA-1"))); // the same repair: still held
    QVERIFY(!phones.CanAutoStart(*phones.Find(PHONE)));
    QVERIFY(phones.SetTicket(PHONE, QStringLiteral("RMA-2")));
    QVERIFY(phones.CanAutoStart(*phones.Find(PHONE)));

    phones.ApplyListing({});
    QCOMPARE(phones.Find(PHONE)->ticket, QString());
    phones.ApplyListing({Listed()});
    // The old verdict is shown rather than "Scan ticket", though the start is blocked because the
    // ticket went when the phone left.
    QCOMPARE(State(phones, PHONE), QStringLiteral("PASS"));
    QVERIFY(!phones.CanStart(*phones.Find(PHONE)));
}

// Slots come first in their order, whenever they are added; a network slot holds its place,
// named as the operator may type it.
void TestStationPhones::slotsComeFirst() {
    CStationPhones phones;
    QSignalSpy added(&phones, &CStationPhones::PhoneAdded);
    phones.AddSlots({{QStringLiteral("1"), "usb:1-1"}, {QStringLiteral("T"), "tcp:bench:5554"}});
    phones.ApplyListing({Listed()});
    phones.AddSlots({{QStringLiteral("3"), "usb:1-3"}});
    const auto slot = [](const char* label) {
        return CStationPhones::SlotKey(QString::fromLatin1(label));
    };
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    QCOMPARE(phones.Keys(), (QList<QByteArray>{slot("1"), slot("T"), slot("3"), PHONE}));
    QCOMPARE(phones.SlotCount(), 3);
    QList<int> rows;
    for (const QList<QVariant>& call : added)
        rows << call.at(0).toInt();
    // The signal gives the row at the time of adding: SER1 came in at 2, then slot 3 was put in at
    // 2 and moved SER1 to 3.
    QCOMPARE(rows, (QList<int>{0, 1, 2, 2}));

    // A network slot is ready without having been in any listing, unlike a USB slot, which is
    // Empty until a phone shows up there.
    QCOMPARE(State(phones, slot("T")), QStringLiteral("Ready"));
    QVERIFY(phones.CanStart(*phones.Find(slot("T"))));
    // Leaving out the port finds the slot at tcp:bench:5554, since 5554 is fastboot's default; for
    // the same reason adding tcp:bench is turned down as a duplicate.
    QCOMPARE(phones.RowOfPhone("tcp:bench"), 1);
    QVERIFY(!phones.AddNetworkPhone("tcp:bench"));
    QVERIFY(phones.AddNetworkPhone("tcp:other"));
    QVERIFY(!phones.AddNetworkPhone("tcp:other"));
    // Three slots, SER1 and tcp:other; the two rejected additions left no entry.
    QCOMPARE(phones.Count(), 5);

    // A slot given another place: its phone is whichever the next listing shows there.
    phones.AddSlots({{QStringLiteral("1"), "usb:2-1"}});
    // A label that exists already is moved to its new place, not added again, so the count below
    // stays at five.
    QCOMPARE(phones.Find(slot("1"))->place, QByteArray("usb:2-1"));
    QCOMPARE(State(phones, slot("1")), QStringLiteral("Empty"));
    QCOMPARE(phones.Count(), 5);
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestStationPhones)
#include "test_stationphones.moc"
