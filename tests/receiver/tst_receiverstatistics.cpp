// The receiver's counting rules and its rates, with the times given: what the listener hands
// over, what the list makes of it, and the kernel's drops across closed sockets.
#include "link/PacketCrc.h"
#include "receiver/PacketReceiver.h"
#include "receiver/ReceiverStatistics.h"

#include <QTest>

namespace {

using Totals = TReceiverStatistics::Totals;

const UdpSocketBinding FromPeer{"10.77.0.1", 58000, "10.77.0.2", 40001};

// Returns the data with its CRC appended, so "good" becomes the 6 bytes that appear in the
// sender's byte total below.
QByteArray WithCrc(QByteArray Data)
{
    AppendCrc(Data);
    return Data;
}

} // namespace

class TestReceiverStatistics : public QObject
{
    Q_OBJECT
private slots:
    void ratesOverTheLastFiveSeconds_data()
    {
        QTest::addColumn<QList<qint64>>("stamps");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("rate");
        // A rate is the count inside a five-second window divided by five: three datagrams inside
        // give 3 / 5 = 0.6.
        QTest::newRow("all within") << QList<qint64>{10000, 10100, 10200} << qint64(10300) << 0.6;
        QTest::newRow("just within") << QList<qint64>{10000} << qint64(14999) << 0.2;
        // At 15250 the datagram at 10000 lies wholly outside the window, while at 14999 (the row
        // above) it still counts in full.
        QTest::newRow("all aged out") << QList<qint64>{10000} << qint64(15250) << 0.0;
        QTest::newRow("older ones aged out")
            << QList<qint64>{10000, 10000, 13000, 13000, 13000} << qint64(15300) << 0.6;
        // The expected 0.4 fits the two datagrams at 10000 counting half once the window starts at
        // 10125: (2 × 0.5 + 1) / 5 = 0.4.
        QTest::newRow("the oldest slot half inside")
            << QList<qint64>{10000, 10000, 13000} << qint64(15125) << 0.4;
        // After a ten-second gap only the newest datagram is inside the window: 1 / 5 = 0.2.
        QTest::newRow("a pause longer than the window")
            << QList<qint64>{10000, 10000, 20000} << qint64(20000) << 0.2;
        // One datagram every 10 ms from 50000 to 61990. At 62000 the last five seconds hold 500 of
        // them, and 500 / 5 = 100.
        QTest::newRow("a steady 100 per second") << [] {
            QList<qint64> s;
            for (qint64 t = 0; t < 12000; t += 10)
                s << 50000 + t;
            return s;
        }() << qint64(62000) << 100.0;
    }
    void ratesOverTheLastFiveSeconds()
    {
        QFETCH(QList<qint64>, stamps);
        QFETCH(qint64, now);
        QFETCH(double, rate);
        TReceiverStatistics s;
        for (qint64 t : stamps)
            s.CountReceived("10.77.0.2", 40001, 10, t);
        QCOMPARE(s.Senders().size(), size_t(1));
        QCOMPARE(TReceiverStatistics::RatePerSecond(s.Senders().front(), now), rate);
        // The first and last time stamps are kept as given, however much of the window has aged
        // out.
        QCOMPARE(s.Senders().front().FirstSeenMs, stamps.first());
        QCOMPARE(s.Senders().front().LastSeenMs, stamps.last());
    }

    // Every way a datagram goes, through the receiver's own intake and listing.
    void whatBecomesOfEachDatagram()
    {
        TPacketReceiver r;
        // Replaces the address with a fixed MAC and reports success, so any sender that gets
        // looked up shows that MAC.
        r.MacLookup = [](QString &ip) {
            ip = QStringLiteral("02:5A:11:22:33:44");
            return true;
        };
        const TPacketReceiver::ListingOptions crc{"10.77.0.1", true, true};
        const UdpSocketBinding own{"10.77.0.1", 58000, "10.77.0.1", 58000};
        const UdpSocketBinding loopback{"10.77.0.1", 58000, "127.0.0.1", 40009};
        // Seven datagrams: a good one with CRC, one that fails the check, an empty one, a single
        // space, a keep-alive, one from loopback, and one whose peer is the local socket itself.
        const QList<std::pair<QByteArray, UdpSocketBinding>> intake = {
            {WithCrc("good"), FromPeer},
            {"bad!!!", FromPeer},
            {"", FromPeer},
            {" ", FromPeer},
            {TPacketReceiver::KeepAliveText, FromPeer},
            {WithCrc("mine"), loopback},
            {"keep-alive text", own}, // the listener's own broadcast, never queued
        };
        for (const auto &[data, binding] : intake)
            r.TakeDatagram(data, binding);
        // Six of the seven reach the queue. Only the datagram whose peer equals the local binding
        // is dropped at intake.
        QCOMPARE(r.Queue.Count(), qsizetype(6));
        for (qsizetype i = 0; i < r.Queue.Count(); ++i) {
            const TRecvDataStruct &d = r.Queue.At(i);
            // Listing each queued datagram is what sorts it into listed, empty, keep-alive or own.
            r.AddPacketRow(d.RData, d.RBinding.PeerIP, d.RBinding.PeerPort, crc);
        }

        const Totals &t = r.Statistics.Counts();
        QCOMPARE(t.Received, quint64(7));
        // The totals add up. Two are listed (the good one and the bad checksum), plus two empty,
        // one keep-alive and two own, which makes the 7 received. So NotListed is 7 − 2 = 5.
        QCOMPARE(t.Listed, quint64(2));
        QCOMPARE(t.Empty, quint64(2));
        QCOMPARE(t.KeepAlives, quint64(1));
        QCOMPARE(t.OwnDatagrams, quint64(2));
        QCOMPARE(t.NotListed(), quint64(5));
        QCOMPARE(t.BadChecksums, quint64(1));
        QCOMPARE(r.List.StoredRows(), 2);

        const auto &senders = r.Statistics.Senders();
        QCOMPARE(senders.size(), size_t(3));
        QCOMPARE(senders[0].Address, QStringLiteral("10.77.0.2"));
        QCOMPARE(senders[0].Datagrams, quint64(5));
        // 6 bytes for "good" with its CRC, 6 for the bad one, 0 and 1 for the blank ones, and 38
        // for the keep-alive text.
        QCOMPARE(senders[0].Bytes, quint64(6 + 6 + 0 + 1 + 38));
        QCOMPARE(senders[0].BadChecksums, quint64(1));
        QCOMPARE(senders[0].Mac, QStringLiteral("02:5A:11:22:33:44"));
        QCOMPARE(senders[1].Address, QStringLiteral("127.0.0.1"));
        QVERIFY(senders[1].Mac.isEmpty()); // never listed, never looked up
        // The third row is the listener's own socket: own datagrams still get a sender row,
        // although they are never listed.
        QCOMPARE(senders[2].Port, quint16(58000));

        // Listing without the listener (the window's own AddPacketRow) adds no sender.
        r.AddPacketRow("direct", "10.77.0.9", 1, crc);
        QCOMPARE(r.Statistics.Counts().Listed, quint64(3));
        QCOMPARE(r.Statistics.Senders().size(), size_t(3));
    }

    void sendersBeyondTheLimitShareTheLastRow()
    {
        TReceiverStatistics s;
        // This goes five senders past the limit. MaxSenders − 1 of them keep their own row, and
        // the rest, 5 + 1 = 6, share the last row, so its count below is 6.
        const int n = TReceiverStatistics::MaxSenders + 5;
        for (int i = 0; i < n; ++i)
            s.CountReceived("10.77.0.2", static_cast<quint16>(i + 1), 1, 1000);
        const auto &senders = s.Senders();
        QCOMPARE(senders.size(), size_t(TReceiverStatistics::MaxSenders));
        QVERIFY(senders.back().IsOthers());
        QCOMPARE(senders.back().Datagrams, quint64(6));
        QVERIFY(!senders[senders.size() - 2].IsOthers());
        // Received counts every datagram, including those folded into the shared row.
        QCOMPARE(s.Counts().Received, quint64(n));
        // A sender of its own row keeps it.
        s.CountReceived("10.77.0.2", 1, 1, 1000);
        QCOMPARE(senders.front().Datagrams, quint64(2));
    }

    void dropsOfClosedSocketsStayCounted()
    {
        TReceiverStatistics s;
        // Each SetSocketDrops replaces the open socket's count instead of adding to it: 5 then 9
        // leaves 9.
        s.SetSocketDrops(5);
        s.SetSocketDrops(9);
        QCOMPARE(s.Counts().KernelDrops, quint64(9));
        // Closing banks the open socket's count, and the second close adds nothing. So the next
        // socket's 2 gives 9 + 2 = 11, not 20.
        s.SocketsClosed();
        s.SocketsClosed();
        s.SetSocketDrops(2);
        QCOMPARE(s.Counts().KernelDrops, quint64(11));
        // Reset zeroes the banked drops and clears the sender rows.
        s.Reset();
        QCOMPARE(s.Counts().KernelDrops, quint64(0));
        QVERIFY(s.Senders().empty());
    }
};

QTEST_GUILESS_MAIN(TestReceiverStatistics)
#include "tst_receiverstatistics.moc"
