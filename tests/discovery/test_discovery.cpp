// Discovery: the client's device listing read into phones and their pins, and the poller that
// runs the client off the owner's thread. A fake client prints what the real one would for
// phones this machine does not have.
#include "engine/station/CPhoneListing.h"
#include "engine/station/CPhonePoller.h"
#include "engine/station/CSlotTable.h"
#include "tests/support/FakeClient.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TimeoutScale.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace {

// Expected phones, one per string: "serial|usbPath|pin|reason" (reason marks no permission).
using Rows = QStringList;

// Absent trailing fields read as empty, because value() returns an empty string past the end of
// the list. A row with any text in its fourth field also gets noPermission: "|usb:1-2||no
// permissions..." has no serial and no pin, but a path and a reason.
ListedPhone Row(const QString& text) {
    const QStringList f = text.split(QLatin1Char('|'));
    ListedPhone phone;
    phone.serial = f.value(0).toUtf8();
    phone.usbPath = f.value(1).toUtf8();
    phone.pin = f.value(2).toUtf8();
    phone.reason = f.value(3).toUtf8();
    phone.noPermission = !phone.reason.isEmpty();
    return phone;
}

// Puts one phone on a line in the form Row() reads, so that a failed comparison prints readable
// text. noPermission and slot are not in it.
QByteArray Describe(const QList<ListedPhone>& phones) {
    QByteArray text;
    for (const ListedPhone& p : phones)
        text += p.serial + '|' + p.usbPath + '|' + p.pin + '|' + p.reason + '\n';
    return text;
}

// The client prints this text where the serial would stand. It holds blanks, brackets and a
// semicolon, and must come back whole as the reason.
const QByteArray NO_PERMISSION("no permissions (user alice is not in the plugdev group); "
                               "see [http://developer.android.com/tools/device.html]");

} // namespace

// Each _data slot feeds the test it is named after. The parsing and slot table tests work on plain
// text, while the poller tests start a client process and need the event loop that
// QTRY_VERIFY_WITH_TIMEOUT runs while it waits. Each test builds its own clients and pollers, so
// the tests share no state.
class TestDiscovery : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void parse_data();
    void parse();
    void slotTable_data();
    void slotTable();
    void placesTakeSlots_data();
    void placesTakeSlots();
    void pollerListsOnItsOwnersThread();
    void pollerStopsHungClient();
    void pollerReportsMissingClient();
    void realClientGivesAListing();
};

// Each row holds the client's raw output and the phones expected from it, in the order of its
// lines.
void TestDiscovery::parse_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<Rows>("phones");

    QTest::newRow("none") << QByteArray() << Rows{};
    QTest::newRow("plain form") << QByteArray("0123ABCD\tfastboot\n")
                                << Rows{"0123ABCD||0123ABCD|"};
    // The serial is padded with blanks here, not ended by a tab, and the second line ends in \r\n:
    // neither the padding nor the carriage return may end up in a field.
    QTest::newRow("long form, several phones")
        << QByteArray("0123ABCD               fastboot usb:1-2\n"
                      "ZY22XYZ                fastboot usb:1-4.3\r\n")
        << Rows{"0123ABCD|usb:1-2|0123ABCD|", "ZY22XYZ|usb:1-4.3|ZY22XYZ|"};
    // Cutting the line at its first blank would give the serial "My".
    QTest::newRow("serial with a blank") << QByteArray("My Phone 7             fastboot usb:2-1\n")
                                         << Rows{"My Phone 7|usb:2-1|My Phone 7|"};
    // The path is known, yet the pin stays empty: a phone the client may not open is listed with
    // its reason but not pinned by its path.
    QTest::newRow("no permissions") << (NO_PERMISSION + " fastboot usb:1-2\n")
                                    << Rows{"|usb:1-2||" + QString::fromUtf8(NO_PERMISSION)};
    // The question marks are read as an empty serial, and the path takes over as the pin.
    QTest::newRow("empty serial: pinned by path")
        << QByteArray("????????????           fastboot usb:1-3\n") << Rows{"|usb:1-3|usb:1-3|"};
    // With neither serial nor path there is nothing to pin by, but the phone still appears in the
    // list with all its fields empty.
    QTest::newRow("empty serial without a path cannot be started")
        << QByteArray("????????????\tfastboot\n") << Rows{"|||"};
    // A shared serial cannot tell the twins apart, so their paths do. OTHER keeps its serial as
    // its pin: the fallback touches only the phones that need it.
    QTest::newRow("two phones with one serial: each pinned by path")
        << QByteArray("0123456789ABCDEF       fastboot usb:1-2\n"
                      "0123456789ABCDEF       fastboot usb:1-3\n"
                      "OTHER                  fastboot usb:1-4\n")
        << Rows{"0123456789ABCDEF|usb:1-2|usb:1-2|", "0123456789ABCDEF|usb:1-3|usb:1-3|",
                "OTHER|usb:1-4|OTHER|"};
    // Two runs on one pin would write the same phone at once.
    QTest::newRow("one usb path twice: neither pinned")
        << QByteArray("????????????           fastboot usb:1-3\n"
                      "SAME                   fastboot usb:1-3\n"
                      "SAME                   fastboot usb:1-4\n")
        << Rows{"|usb:1-3||", "SAME|usb:1-3||", "SAME|usb:1-4|usb:1-4|"};
    // -s tcp:... would reach a host on the network, not this USB phone.
    QTest::newRow("serial naming a transport")
        << QByteArray("tcp:10.0.0.9:5555      fastboot usb:1-2\n")
        << Rows{"tcp:10.0.0.9:5555|usb:1-2|usb:1-2|"};
    // Only one of these lines is a phone. The word fastboot without a serial before it does not
    // count, nor does the unterminated last line.
    QTest::newRow("garbage around a phone")
        << QByteArray("\n   \n< waiting for any device >\nerror: something odd\nfastboot\n"
                      "0123ABCD\tfastboot\nno newline at the end")
        << Rows{"0123ABCD||0123ABCD|"};
}

void TestDiscovery::parse() {
    QFETCH(QByteArray, output);
    QFETCH(Rows, phones);
    QList<ListedPhone> expected;
    for (const QString& row : phones)
        expected << Row(row);
    QCOMPARE(Describe(CPhoneListing::Parse(output)), Describe(expected));
    // Compares the phones themselves as well, since the text above leaves fields out.
    QVERIFY(CPhoneListing::Parse(output) == expected);
}

namespace {

// "label=value" lines as CIniFile::ReadSection gives them.
QList<QPair<QByteArray, QByteArray>> Entries(const QByteArrayList& lines) {
    QList<QPair<QByteArray, QByteArray>> entries;
    for (const QByteArray& line : lines) {
        // Cuts at the first equals sign, so "5=tcp:h" gives "5" and "tcp:h", and "9=" gives an
        // empty place.
        const qsizetype eq = line.indexOf('=');
        entries.append({line.left(eq), line.mid(eq + 1)});
    }
    return entries;
}

} // namespace

// The slots column holds what survives, with places as the table rewrites them, and the problems
// column one message for each entry left out. A bad entry costs only itself, not the table.
void TestDiscovery::slotTable_data() {
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QByteArrayList>("slots"); // "label=place", in order
    QTest::addColumn<QStringList>("problems");

    // A host without a port gets 5554. The colons inside [::1] are not taken for the start of a
    // port, and the slots keep the order of the entries instead of being sorted by label.
    QTest::newRow("file order, port filled in")
        << QByteArrayList{"A3=usb:1-4.2", "1=tcp:127.0.0.1", "2=tcp:bench-7:5556",
                          "v6=tcp:[::1]:6000"}
        << QByteArrayList{"A3=usb:1-4.2", "1=tcp:127.0.0.1:5554", "2=tcp:bench-7:5556",
                          "v6=tcp:[::1]:6000"}
        << QStringList{};
    // Places are compared after the port is filled in: slot 5's tcp:h becomes tcp:h:5554, which
    // slot 6 then repeats.
    QTest::newRow("one place twice: the later slot is left out")
        << QByteArrayList{"2=usb:1-4.2", "3=usb:1-5", "4=usb:1-4.2", "5=tcp:h", "6=tcp:h:5554"}
        << QByteArrayList{"2=usb:1-4.2", "3=usb:1-5", "5=tcp:h:5554"}
        << QStringList{"[SLOTS] 4: usb:1-4.2 is slot 2's place already",
                       "[SLOTS] 6: tcp:h:5554 is slot 5's place already"};
    // Ports 0 and 65536 lie just outside the valid range, and a colon with no port after it is
    // refused, not given the default. The good entry at the end shows that reading goes on past
    // the bad ones.
    QTest::newRow("values of neither form")
        << QByteArrayList{"1=1-4.2",   "2=usb:",        "3=usb:1 4", "4=tcp:",
                          "5=tcp:h:0", "6=tcp:h:65536", "7=tcp:h:",  "8=udp:h:5554",
                          "9=",        "10=tcp:a b",    "11=usb:1-2"}
        << QByteArrayList{"11=usb:1-2"}
        << QStringList{"[SLOTS] 1: 1-4.2 is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 2: usb: is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 3: usb:1 4 is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 4: tcp: is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 5: tcp:h:0 is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 6: tcp:h:65536 is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 7: tcp:h: is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 8: udp:h:5554 is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 9:  is neither a usb: path nor tcp:HOST[:PORT]",
                       "[SLOTS] 10: tcp:a b is neither a usb: path nor tcp:HOST[:PORT]"};
    // The places differ, so it is the label alone that makes the second entry a duplicate.
    QTest::newRow("a label twice: the later one is left out")
        << QByteArrayList{"1=usb:1-1", "1=usb:1-2"} << QByteArrayList{"1=usb:1-1"}
        << QStringList{"[SLOTS] 1: slot 1 is named twice"};
}

void TestDiscovery::slotTable() {
    QFETCH(QByteArrayList, entries);
    QFETCH(QByteArrayList, slots);
    QFETCH(QStringList, problems);
    const CSlotTable table = CSlotTable::FromEntries(Entries(entries));
    QByteArrayList read;
    for (const StationSlot& slot : table.Slots())
        read.append(slot.label.toUtf8() + '=' + slot.place);
    QCOMPARE(read, slots);
    QCOMPARE(table.Problems(), problems);
}

void TestDiscovery::placesTakeSlots_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("phones"); // "serial|usbPath|pin|slot"
    const QByteArray listing("0123ABCD               fastboot usb:1-2\n"
                             "TWIN                   fastboot usb:1-3\n"
                             "TWIN                   fastboot usb:1-4\n"
                             "ELSEWHERE              fastboot usb:2-1\n");
    // Serial 0123ABCD is unique and would be the pin without a table, but slot B's place wins. No
    // slot has usb:2-1, so ELSEWHERE keeps its serial as pin and gets no slot.
    QTest::newRow("pinned by the slot's place, whatever the serial")
        << listing
        << QStringList{"0123ABCD|usb:1-2|usb:1-2|B", "TWIN|usb:1-3|usb:1-3|C",
                       "TWIN|usb:1-4|usb:1-4|A", "ELSEWHERE|usb:2-1|ELSEWHERE|"};
    QTest::newRow("a phone the client may not open keeps its slot, unpinned")
        << (NO_PERMISSION + " fastboot usb:1-4\n") << QStringList{"|usb:1-4||A"};
}

void TestDiscovery::placesTakeSlots() {
    QFETCH(QByteArray, output);
    QFETCH(QStringList, phones);
    // Slot D is a network place, which no USB path in the listings matches, so it must stay
    // without a phone.
    const CSlotTable slots =
        CSlotTable::FromEntries(Entries({"A=usb:1-4", "B=usb:1-2", "C=usb:1-3", "D=tcp:h"}));
    QStringList read;
    for (const ListedPhone& phone : CPhoneListing::Parse(output, slots))
        read.append(QString::fromUtf8(phone.serial + '|' + phone.usbPath + '|' + phone.pin + '|') +
                    phone.slot);
    QCOMPARE(read, phones);
}

void TestDiscovery::pollerListsOnItsOwnersThread() {
    FakeClient client;
    client.setListing("AAAA\tfastboot\n");
    CPhonePoller poller(client.dir(), std::chrono::milliseconds(100));
    QList<QList<ListedPhone>> listings;
    QThread* deliveredOn = nullptr;
    // With this as the context object the lambda runs on the test's thread, so the two captured
    // variables need no lock.
    connect(&poller, &CPhonePoller::Listed, this, [&](const QList<ListedPhone>& phones) {
        listings << phones;
        deliveredOn = QThread::currentThread();
    });
    poller.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!listings.isEmpty(), TimeoutScale::ms(5000));
    QCOMPARE(deliveredOn, QThread::currentThread());
    QCOMPARE(listings.first().size(), 1);
    QCOMPARE(listings.first().first().serial, QByteArray("AAAA"));

    client.setListing("AAAA\tfastboot\nBBBB\tfastboot\n");
    // Looks at the newest listing, since ones with a single phone may still arrive after the
    // change.
    QTRY_VERIFY_WITH_TIMEOUT(listings.last().size() == 2, TimeoutScale::ms(5000));
    // Stopped before the client's log is read: a listing logged between the two reads in the last
    // check would make count and size differ.
    poller.Stop();
    QCOMPARE(client.calls(), QStringList()); // nothing but listings
    QCOMPARE(client.listings().first(), QStringLiteral("devices -l"));
    QCOMPARE(client.listings().count(QStringLiteral("devices -l")), client.listings().size());
}

void TestDiscovery::pollerStopsHungClient() {
    FakeClient client;
    client.setRoutes({{FakeClient::UNPINNED, "devices", FakeClient::To::Hang}});
    QElapsedTimer timer;
    {
        // Its own limit on a listing is far beyond the test's: only the stop can end it in time.
        CPhonePoller poller(client.dir(), std::chrono::milliseconds(100), nullptr,
                            std::chrono::seconds(60));
        QSignalSpy listed(&poller, &CPhonePoller::Listed);
        poller.Start();
        // Waits until the client has really been called, otherwise the poller would be destroyed
        // with nothing hanging.
        QTRY_VERIFY_WITH_TIMEOUT(client.listings().size() == 1, TimeoutScale::ms(5000));
        // Started as the last step of the block, so that it measures the poller's destructor. The
        // timer is declared outside to outlive it.
        timer.start();
    } // destroyed while the client hangs
    QVERIFY2(timer.elapsed() < TimeoutScale::endingMs(),
             qPrintable(QString::number(timer.elapsed())));
    // The hung client's sleep must be gone too, not just the poller. It is looked for among this
    // process's own children.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessProbe::Children(::getpid(), "sleep") == 0,
                             TimeoutScale::endingMs());

    // A client that never ends is reported, and the next listing still comes.
    CPhonePoller poller(client.dir(), std::chrono::milliseconds(100), nullptr,
                        std::chrono::milliseconds(300));
    QSignalSpy failed(&poller, &CPhonePoller::ListingFailed);
    poller.Start();
    // One failure shows that the 300 ms limit works; the second shows that the poller ran the
    // client again after it.
    QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 2, TimeoutScale::ms(5000));
    QVERIFY(failed.first().first().toString().contains(QStringLiteral("did not end")));
}

void TestDiscovery::pollerReportsMissingClient() {
    // An empty directory has no client in it. That must come as a failure, because an empty
    // listing would read as no phones attached.
    QTemporaryDir empty;
    CPhonePoller poller(empty.path(), std::chrono::milliseconds(100));
    QSignalSpy listed(&poller, &CPhonePoller::Listed);
    QSignalSpy failed(&poller, &CPhonePoller::ListingFailed);
    poller.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), TimeoutScale::ms(5000));
    QVERIFY(listed.isEmpty());
}

void TestDiscovery::realClientGivesAListing() {
    // This machine has no USB phone, but the real client's answer must read as a listing.
    CPhonePoller poller(TestPaths::binDir() + QStringLiteral("/cmd"));
    QSignalSpy listed(&poller, &CPhonePoller::Listed);
    QSignalSpy failed(&poller, &CPhonePoller::ListingFailed);
    poller.Start();
    // Waits for either signal, so that a failure ends the wait at once and the next check can show
    // its text.
    QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty() || !failed.isEmpty(), TimeoutScale::ms(10000));
    QVERIFY2(failed.isEmpty(),
             failed.isEmpty() ? "" : qPrintable(failed.first().first().toString()));
}

// Needs no display, but still provides the application object and event loop that the poller's
// signals rely on.
QTEST_GUILESS_MAIN(TestDiscovery)
#include "test_discovery.moc"
