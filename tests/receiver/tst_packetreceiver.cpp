/*
 * Tests TPacketReceiver by feeding datagrams through AddPacketRow and reading back its packet list
 * cells, counters, peer list and shared-memory image. Fixture gives the receiver a MacLookup that
 * records every address it is asked about, so tests can count look-ups inside and outside a drain.
 * SHMemStandIn collects notifications, which arrive only once the event loop runs. Separate tests
 * drive PacketListModel storage directly, check how TakeDatagram filters the receiver's own
 * broadcast, and check the RefreshAfterRecord schedule.
 */
#include "link/PacketCrc.h"
#include "receiver/DrainSchedule.h"
#include "receiver/PacketReceiver.h"
#include "receiver/SHMemNotifications.h"

#include <QRegularExpression>
#include <QTest>
#include <cstring>

namespace {

// Stands in for the shared memory window: records what is posted to it.
class SHMemStandIn : public QObject, public ISHMemNotifications
{
public:
    // One entry per posted range notice, holding count << 16 | start; for example start 16 and
    // count 4 gives 0x00040010.
    QList<quint32> Ranges;
    int PeerNotices = 0;
    void WMImageRangeChanged(quint32 LParam) override { Ranges.append(LParam); }
    void WMPeerListGrew() override { ++PeerNotices; }
};

// Returns the datagram with AppendCrc's trailer added; the "trailer unchecked is data" row shows
// this adds two bytes after "123456789".
QByteArray WithCrc(QByteArray d)
{
    AppendCrc(d);
    return d;
}

// Builds a shared-memory datagram: a fixed six-byte header, then start and count each as
// little-endian 16-bit values (start 3070 becomes FE 0B), then the payload, which begins at offset
// 10, and finally the CRC trailer.
QByteArray SharedMemoryDatagram(quint16 start, quint16 count, const QByteArray &bytes)
{
    QByteArray d("\x02\x11\x22\x33\x44\x55", 6);
    d.append(static_cast<char>(start & 0xFF)).append(static_cast<char>(start >> 8));
    d.append(static_cast<char>(count & 0xFF)).append(static_cast<char>(count >> 8));
    return WithCrc(d + bytes);
}

struct Fixture
{
    TPacketReceiver R;
    QStringList LookedUp;
    Fixture()
    {
        R.MacLookup = [this](QString &ip) {
            LookedUp.append(ip);
            if (ip != "10.0.0.2")
                return false;
            ip = "02:5A:11:22:33:44";
            return true;
        };
    }
    bool Add(const QByteArray &d, const QString &ip = "10.0.0.2", bool crc = false,
             bool text = true)
    {
        return R.AddPacketRow(d, ip, 40001, {"10.0.0.1", crc, text});
    }
    QString Cell(int row, int col) const { return R.List.CellText(row, col); }
};

} // namespace

class TestPacketReceiver : public QObject
{
    Q_OBJECT
private slots:
    // Columns 4 and 6 hold the datagram as text and as hex, with asString choosing which goes in
    // column 4; column 5 is the CRC verdict. When the check is on, the two trailer bytes are left
    // out of both views.
    void listedRows_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("checkCrc");
        QTest::addColumn<bool>("asString");
        QTest::addColumn<QString>("column4");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("column6");
        const QByteArray digits = WithCrc("123456789");
        QByteArray swapped = digits;
        // digits is nine digits plus the two-byte trailer, so indexes 9 and 10 are the trailer;
        // exchanging them must fail the check.
        std::swap(swapped[9], swapped[10]);
        QTest::newRow("text without check") << QByteArray("Hello") << false << true << "Hello"
                                            << "true"
                                            << "48 65 6C 6C 6F";
        QTest::newRow("hex without check")
            << QByteArray("Hello") << false << false << "48 65 6C 6C 6F"
            << "true"
            << "Hello";
        QTest::newRow("valid trailer") << digits << true << true << "123456789"
                                       << "true"
                                       << "31 32 33 34 35 36 37 38 39";
        QTest::newRow("swapped trailer") << swapped << true << true << "123456789"
                                         << "false"
                                         << "31 32 33 34 35 36 37 38 39";
        // A single byte is too short to hold a trailer, so it is judged false and shown whole.
        QTest::newRow("one byte checked") << QByteArray("A") << true << false << "41"
                                          << "false"
                                          << "A";
        QTest::newRow("two FF bytes checked") << QByteArray("\xFF\xFF") << true << true << ""
                                              << "true"
                                              << "";
        // The text view stops at the first zero byte; the hex view still shows all five bytes.
        QTest::newRow("text stops at zero byte") << QByteArray("AB\0CD", 5) << false << true << "AB"
                                                 << "true"
                                                 << "41 42 00 43 44";
        QTest::newRow("trailer unchecked is data")
            << digits << false << false << "31 32 33 34 35 36 37 38 39 37 4B"
            << "true"
            << "1234567897K";
    }
    void listedRows()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, checkCrc);
        QFETCH(bool, asString);
        QFETCH(QString, column4);
        QFETCH(QString, verdict);
        QFETCH(QString, column6);
        Fixture f;
        // Column 0 is the row number from 1, column 1 the arrival time matched below, and column 3
        // the MAC the look-up wrote back.
        QVERIFY(f.Add(datagram, "10.0.0.2", checkCrc, asString));
        QCOMPARE(f.Cell(0, 0), QStringLiteral("1"));
        QCOMPARE(f.Cell(0, 2), QStringLiteral("10.0.0.2:40001"));
        QCOMPARE(f.Cell(0, 3), QStringLiteral("02:5A:11:22:33:44"));
        QCOMPARE(f.Cell(0, 4), column4);
        QCOMPARE(f.Cell(0, 5), verdict);
        QCOMPARE(f.Cell(0, 6), column6);
        QCOMPARE(f.R.List.RowCrcOk(0), verdict == "true");
        QVERIFY(QRegularExpression("^\\d{1,2}\\.\\d{1,2}\\.\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d$")
                    .match(f.Cell(0, 1))
                    .hasMatch());
        QCOMPARE(f.R.PacketCounter, 1);
    }

    // Each row must be rejected before anything is counted, listed, recorded as a peer or looked
    // up. "127.1" shows that loopback is recognised as an address, not by matching the string.
    void droppedDatagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("sender");
        QTest::newRow("empty") << QByteArray() << "10.0.0.2";
        QTest::newRow("one space") << QByteArray(" ") << "10.0.0.2";
        QTest::newRow("keep-alive text, other case")
            << QByteArray("brtallyport BROADCAST keepalive packet") << "10.0.0.2";
        QTest::newRow("loopback") << QByteArray("x") << "127.0.0.1";
        QTest::newRow("loopback short form") << QByteArray("x") << "127.1";
        QTest::newRow("the chosen local address") << QByteArray("x") << "10.0.0.1";
    }
    void droppedDatagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QString, sender);
        Fixture f;
        QVERIFY(!f.Add(datagram, sender));
        QCOMPARE(f.R.PacketCounter, 0);
        QCOMPARE(f.R.List.StoredRows(), 0);
        QVERIFY(f.R.PeerAddresses.isEmpty());
        QVERIFY(f.LookedUp.isEmpty());
    }

    // PeerAddresses keeps senders in order of first arrival without duplicates. ClearList restarts
    // the row numbers and PacketCounter but keeps the peers.
    void peersAndNumbering()
    {
        Fixture f;
        QVERIFY(f.Add("a", "10.0.0.2"));
        QVERIFY(f.Add("b", "10.0.0.3"));
        QVERIFY(f.Add("c", "10.0.0.2"));
        QCOMPARE(f.R.PeerAddresses, (QStringList{"10.0.0.2", "10.0.0.3"}));
        QCOMPARE(f.Cell(2, 0), QStringLiteral("3"));
        QCOMPARE(f.Cell(1, 3), QString()); // the look-up failed
        QCOMPARE(f.LookedUp.size(), 3);    // outside a drain every packet asks
        f.R.ClearList();
        QCOMPARE(f.R.PacketCounter, 0);
        QCOMPARE(f.R.PeerAddresses.size(), 2); // never emptied
        QVERIFY(f.Add("d", "10.0.0.3"));
        QCOMPARE(f.Cell(0, 0), QStringLiteral("1"));
    }

    // The keep-alive text is its bytes up to the first zero, read as UTF-8, in any case; a
    // character that folds to one of its letters counts as that letter.
    void keepAliveTextIsToldApart_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("listed");
        QTest::newRow("exact") << QByteArray(TPacketReceiver::KeepAliveText) << false;
        QTest::newRow("upper case")
            << QByteArray("BRTALLYPORT BROADCAST KEEPALIVE PACKET") << false;
        QTest::newRow("before a zero byte")
            << QByteArray("BRTallyport Broadcast Keepalive Packet\0tail", 43) << false;
        // The three UTF-8 bytes encode the Kelvin sign, which case-folds to k, so the text still
        // matches.
        QTest::newRow("kelvin sign for its K") << QByteArray("BRTallyport Broadcast \xE2\x84\xAA"
                                                             "eepalive Packet")
                                               << false;
        QTest::newRow("one letter more")
            << QByteArray("BRTallyport Broadcast Keepalive Packets") << true;
        QTest::newRow("one letter short")
            << QByteArray("BRTallyport Broadcast Keepalive Packe") << true;
        // The zero byte cuts the text short, so it no longer matches and the datagram is listed.
        QTest::newRow("a zero byte inside")
            << QByteArray("BRTallyport Broadcast\0Keepalive Packet", 38) << true;
        QTest::newRow("an accented letter")
            << QByteArray("BRTallyport Broadcast Keepalive Pack\xC3\xA9t") << true;
        QTest::newRow("invalid UTF-8 byte")
            << QByteArray("BRTallyport Broadcast Keepalive Packe\xFF") << true;
    }
    void keepAliveTextIsToldApart()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, listed);
        Fixture f;
        QCOMPARE(f.Add(datagram), listed);
        QCOMPARE(f.R.List.StoredRows(), listed ? 1 : 0);
    }

    // The list keeps its rows in blocks: rows on both sides of a block's end keep their bytes,
    // sender and order.
    void rowsAcrossStorageBlocks()
    {
        // 131075 rows, so the probed indexes sit on both sides of 65536 and of 131072.
        constexpr int Rows = 2 * 65536 + 3;
        PacketListModel list;
        const QStringList senders{"10.0.0.2", "10.0.0.3"};
        for (int i = 0; i < Rows; ++i) {
            PacketListModel::NewRow row;
            // Data points at the loop variable, which changes on every pass; reading back each i
            // below proves Append keeps its own copy of the bytes.
            row.Data = reinterpret_cast<const char *>(&i);
            row.Length = sizeof i;
            // Senders alternate every three rows, so the sender table gets two entries and
            // SenderId indexes into it.
            row.Sender = senders[(i / 3) % 2];
            row.Port = 40001;
            row.TimeMs = 1000 + i;
            list.Append(row);
        }
        QCOMPARE(list.StoredRows(), Rows);
        for (const int i : {0, 65535, 65536, 65537, 131071, 131072, Rows - 1}) {
            const PacketListModel::RowFacts f = list.Facts(i);
            int number = -1;
            QCOMPARE(f.DatagramLength, qsizetype(sizeof number));
            std::memcpy(&number, f.Datagram, sizeof number);
            QCOMPARE(number, i);
            QCOMPARE(list.SenderTable().at(f.SenderId), senders[(i / 3) % 2]);
            // TimeMs is stored in microseconds: row 0 at 1000 ms reads back as 1000000.
            QCOMPARE(f.ArrivedUs, (1000 + i) * qint64{1000});
        }
        // Clear also empties the sender table, so the next sender gets id 0.
        list.Clear();
        QCOMPARE(list.StoredRows(), 0);
        PacketListModel::NewRow again;
        again.Data = "x";
        again.Length = 1;
        again.Sender = "10.0.0.3";
        list.Append(again);
        QCOMPARE(list.SenderTable(), QStringList{"10.0.0.3"}); // numbered from the start again
        QCOMPARE(list.Facts(0).SenderId, 0u);
    }

    void drainAsksForEachSenderOnce()
    {
        Fixture f;
        f.R.BeginDrain();
        for (int i = 0; i < 5; ++i)
            f.Add("x", i % 2 ? "10.0.0.2" : "10.0.0.3");
        f.R.EndDrain();
        QCOMPARE(f.LookedUp, (QStringList{"10.0.0.3", "10.0.0.2"}));
        for (int row = 0; row < 5; ++row) // each row keeps its own sender's answer
            QCOMPARE(f.Cell(row, 3), row % 2 ? QStringLiteral("02:5A:11:22:33:44") : QString());
        f.R.BeginDrain(); // a new drain asks again
        f.Add("y", "10.0.0.2");
        f.R.EndDrain();
        QCOMPARE(f.LookedUp.size(), 3);
    }

    // Senders change from row to row: each row is judged by its own sender, also when the one
    // before came from another.
    void eachRowIsJudgedByItsOwnSender()
    {
        // Inside one drain, five of nine datagrams are listed. Each listed row takes its sender
        // and MAC from its own datagram, not from a look-up cached for the row before.
        Fixture f;
        const struct
        {
            const char *Sender;
            bool Listed;
        } rows[] = {{"10.0.0.2", true},  {"10.0.0.1", false}, {"10.0.0.2", true},
                    {"127.1", false},    {"10.0.0.3", true},  {"10.0.0.1", false},
                    {"10.0.0.1", false}, {"010.0.0.2", true}, {"10.0.0.3", true}};
        f.R.BeginDrain();
        for (const auto &r : rows)
            QCOMPARE(f.Add("x", r.Sender), r.Listed);
        f.R.EndDrain();
        QCOMPARE(f.R.List.StoredRows(), 5);
        const QStringList macs = {"02:5A:11:22:33:44", "02:5A:11:22:33:44", "", "", ""};
        const QStringList senders = {"10.0.0.2", "10.0.0.2", "10.0.0.3", "010.0.0.2", "10.0.0.3"};
        for (int row = 0; row < 5; ++row) {
            QCOMPARE(f.Cell(row, 2), senders[row] + ":40001");
            QCOMPARE(f.Cell(row, 3), macs[row]);
        }
    }

    // carried is how many payload bytes follow offset 10. Bytes are stored only when count is
    // non-zero, the range ends below offset 3071, and the datagram carries all count bytes;
    // otherwise the image stays zero there.
    void sharedMemoryImage_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("carried"); // bytes after offset 10
        QTest::addColumn<bool>("stored");
        QTest::newRow("four bytes at 16") << 16 << 4 << 4 << true;
        QTest::newRow("last writable offset") << 3070 << 1 << 1 << true;
        QTest::newRow("offset 3071 is never written") << 3071 << 1 << 1 << false;
        QTest::newRow("zero count") << 5 << 0 << 1 << false;
        QTest::newRow("count beyond the datagram") << 100 << 8 << 3 << false;
    }
    void sharedMemoryImage()
    {
        QFETCH(int, start);
        QFETCH(int, count);
        QFETCH(int, carried);
        QFETCH(bool, stored);
        Fixture f;
        SHMemStandIn window;
        f.R.SetSHMemWindow(&window, &window);
        // Takes the first carried bytes of the eight listed.
        const QByteArray bytes = QByteArray("\xA1\xB2\xC3\xD4\xE5\xF6\x07\x18", carried);
        QVERIFY(f.Add(SharedMemoryDatagram(start, count, bytes)));
        const QByteArray expected = stored ? bytes.left(count) : QByteArray(count, '\0');
        QCOMPARE(f.R.SharedMemoryImage.mid(start, count), expected);
        QCOMPARE(f.R.SharedMemoryImage.size(), TPacketReceiver::SharedMemorySize);
        // Notices are queued on the event loop, so none has arrived until processEvents runs. A
        // range notice is posted even when nothing was stored, and the first datagram from a new
        // peer posts one peer notice.
        QVERIFY(window.Ranges.isEmpty()); // posted, not sent
        QCoreApplication::processEvents();
        QCOMPARE(window.Ranges, QList<quint32>{quint32(count) << 16 | quint32(start)});
        QCOMPARE(window.PeerNotices, 1);
    }

    // Datagrams of 10 bytes or fewer post a range of 0. A datagram from the local address is
    // dropped before the image or any notice.
    void sharedMemoryNotices()
    {
        Fixture f;
        auto window = std::make_unique<SHMemStandIn>();
        f.R.SetSHMemWindow(window.get(), window.get());
        QVERIFY(f.Add("short", "10.0.0.2")); // 10 bytes or fewer: start and count 0
        QVERIFY(f.Add("again", "10.0.0.2")); // known peer: no 0x0415
        QVERIFY(!f.Add(SharedMemoryDatagram(0, 2, "zz"), "10.0.0.1")); // local: image untouched
        QCoreApplication::processEvents();
        QCOMPARE(window->Ranges, (QList<quint32>{0, 0}));
        QCOMPARE(window->PeerNotices, 1);
        QCOMPARE(f.R.SharedMemoryImage.left(2), QByteArray(2, '\0'));

        // Nothing reaches a window that is gone before the notice is delivered.
        f.Add("late", "10.0.0.9");
        // Destroys the window while the "late" notices are still queued; delivery must find it
        // gone and post nothing to it.
        window.reset();
        QCoreApplication::processEvents();
        QVERIFY(!f.R.SHMemWindowOpen());
        // Without the window the image stays as it is.
        QVERIFY(f.Add(SharedMemoryDatagram(0, 2, "zz")));
        QCOMPARE(f.R.SharedMemoryImage.left(2), QByteArray(2, '\0'));
    }

    // Only a datagram whose peer is this address, in any written form such as "10.1", and this
    // port is refused. Every other datagram is queued with its data and binding.
    void ownBroadcastIsNotQueued_data()
    {
        QTest::addColumn<QString>("peerIp");
        QTest::addColumn<int>("peerPort");
        QTest::addColumn<bool>("taken");
        QTest::newRow("own broadcast") << "10.0.0.1" << 58000 << false;
        QTest::newRow("own address written differently") << "10.1" << 58000 << false;
        QTest::newRow("this machine, other port") << "10.0.0.1" << 58001 << true;
        QTest::newRow("another machine, same port") << "10.0.0.2" << 58000 << true;
    }
    void ownBroadcastIsNotQueued()
    {
        QFETCH(QString, peerIp);
        QFETCH(int, peerPort);
        QFETCH(bool, taken);
        TPacketReceiver r;
        const UdpSocketBinding binding{"10.0.0.1", 58000, peerIp, quint16(peerPort)};
        QCOMPARE(r.TakeDatagram("data", binding), taken);
        QCOMPARE(r.Queue.Count(), taken ? 1 : 0);
        if (taken) {
            QCOMPARE(r.Queue.At(0).RData, QByteArray("data"));
            QCOMPARE(r.Queue.At(0).RBinding.PeerIP, peerIp);
        }
    }

    // The rows show the schedule: no refresh for up to 5 records, every second record for 6 to 9,
    // and every fifth from 10 on.
    void drainRefreshSchedule_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("points");
        QTest::newRow("3") << 3 << QList<int>{};
        QTest::newRow("5") << 5 << QList<int>{};
        QTest::newRow("6") << 6 << QList<int>{2, 4, 6};
        QTest::newRow("7") << 7 << QList<int>{2, 4, 6};
        QTest::newRow("9") << 9 << QList<int>{2, 4, 6, 8};
        QTest::newRow("10") << 10 << QList<int>{5, 10};
        QTest::newRow("12") << 12 << QList<int>{5, 10};
    }
    void drainRefreshSchedule()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, points);
        QList<int> got;
        for (int i = 1; i <= n; ++i)
            if (RefreshAfterRecord(i, n))
                got.append(i);
        QCOMPARE(got, points);
    }
};

// Runs the tests without a GUI, with a core application, so processEvents can deliver the posted
// notices.
QTEST_GUILESS_MAIN(TestPacketReceiver)
#include "tst_packetreceiver.moc"
