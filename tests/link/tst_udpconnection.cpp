/*
 * Exercises TUDPConnection's UDP side: its defaults and setters, ParseDelimited, the local address
 * list, sending, and the listener. The listener's reading thread queues datagrams, and they reach
 * the OnUDPReceive callback through the event loop, each with the binding of both ends. Listening
 * sets a connection up in the order these tests rely on: settings and callback first, Init to
 * bind, then SetUDPConnActive(true) to start deliveries. Several tests stop listening or throw
 * inside the callback to check which queued datagrams still arrive. Tests that need a second host
 * run Python scripts on it through PeerHost.
 */
#include "link/BRUDPConnector.h"
#include "platform/VeloxError.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <stdexcept>

#include <unistd.h>

namespace {

// One delivery as the callback saw it: the datagram and the addresses and ports of both ends.
struct Received
{
    QByteArray Data;
    UdpSocketBinding Binding;
};

// A connection configured the way the main window does it, collecting what it receives.
struct Listening
{
    TUDPConnection Connection;
    QList<Received> Got;

    // Port 0 lets the kernel choose, and tests read the chosen port from Listener().LocalPort()
    // after Init. Init throws VeloxError when binding fails, as bindingErrorsReachTheCaller shows.
    void Start(const QString &ip, quint16 port, bool broadcastEnable = true)
    {
        Connection.SetIPSender(ip);
        Connection.SetPortSender(port);
        Connection.SetTOut(3000);
        Connection.SetBuffSize(1024);
        Connection.SetBroadcastEnable(broadcastEnable);
        Connection.SetIPVer(TIPVersion::IPv4);
        // Got is filled in delivery order, which is the order the tests compare against.
        Connection.SetOnUDPReceive([this](const QByteArray &data, const UdpSocketBinding &b) {
            Got.append({data, b});
        });
        Connection.Init();
        Connection.SetUDPConnActive(true);
    }
};

// A connection on loopback, on a port the kernel picks, with 1,024-byte datagrams.
void OnLoopback(TUDPConnection &Connection)
{
    // Only addresses and sizes are set here; callers install their own callback before they call
    // Init and SetUDPConnActive.
    Connection.SetIPSender("127.0.0.1");
    Connection.SetPortSender(0);
    Connection.SetBuffSize(1024);
    Connection.SetIPVer(TIPVersion::IPv4);
}

// Runs on the peer with a port argument. It binds that port on every address, prints "ready",
// waits up to 8 seconds for one datagram, then prints the datagram's hex, the sender address and
// the sender port: the three words the broadcast test splits.
const char *const PeerReceiver = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('', int(sys.argv[1])))
s.settimeout(8)
print('ready', flush=True)
d, a = s.recvfrom(4096)
print(d.hex(), a[0], a[1], flush=True)
)";

// Runs on a peer with a port, a source address and any number of targets. It binds the source on
// port 40001 with broadcast allowed and sends "to <target>" to each target, so the receiving test
// can tell the datagrams apart.
const char *const PeerSender = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind((sys.argv[2], 40001))
for target in sys.argv[3:]:
    s.sendto(('to ' + target).encode(), (target, int(sys.argv[1])))
)";

} // namespace

class TestUdpConnection : public QObject
{
    Q_OBJECT
private slots:
    // Each test function gets a fresh ScopedUserFolders, released after it.
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    void createSetsTheDefaults()
    {
        TUDPConnection c;
        // A new connection has a timeout of 1500, 1024-byte datagrams and a module count of -1, is
        // not listening, and uses the UDP mutex.
        QCOMPARE(c.TOut(), 1500);
        QCOMPARE(c.BuffSize(), 1024);
        QCOMPARE(c.ExpansionModuleCnt(), -1);
        QVERIFY(!c.UDPConnActive());
        QVERIFY(c.UsesUDPMutex());
    }

    void timeOutIgnoresValuesBelowOne()
    {
        TUDPConnection c;
        // Values below 1 leave the timeout as it was. An accepted value also becomes the receive
        // timeout of the listener and of the command client.
        c.SetTOut(0);
        c.SetTOut(-5);
        QCOMPARE(c.TOut(), 1500);
        c.SetTOut(3000);
        QCOMPARE(c.TOut(), 3000);
        QCOMPARE(c.Listener().ReceiveTimeout(), 3000);
        QCOMPARE(c.CommandClient().ReceiveTimeout, 3000);
    }

    void parseDelimited_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("pieces");
        // Empty pieces are kept, including the one after a trailing delimiter. An empty value
        // gives one empty piece, and a delimiter may be longer than one character.
        QTest::newRow("empty piece") << "a,b,,c"
                                     << "," << QStringList{"a", "b", "", "c"};
        QTest::newRow("trailing delimiter") << "a;"
                                            << ";" << QStringList{"a", ""};
        QTest::newRow("empty value") << ""
                                     << "," << QStringList{""};
        QTest::newRow("long delimiter") << "1<>2<>3"
                                        << "<>" << QStringList{"1", "2", "3"};
    }
    void parseDelimited()
    {
        QFETCH(QString, value);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, pieces);
        QStringList sl{"old"};
        // The list is replaced rather than appended to, so "old" is gone.
        TUDPConnection::ParseDelimited(sl, value, delimiter);
        QCOMPARE(sl, pieces);
    }

    void localAddressListSkipsLoopbackAndAppends()
    {
        PeerHost peer;
        if (!peer.Ready())
            QSKIP(qPrintable(peer.Error()));
        // GetLocalIPList keeps "kept" and appends the non-loopback addresses. Exactly one address
        // may follow, so the test host must have no non-loopback address besides the peer link's.
        QStringList list{"kept"};
        QVERIFY(TUDPConnection::GetLocalIPList(list));
        QCOMPARE(list, (QStringList{"kept", peer.LocalAddress()}));
    }

    void deliversDatagramsInOrderWithTheirBinding()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        const quint16 port = l.Connection.Listener().LocalPort();
        // Three senders take turns, in runs of one to three datagrams: every datagram names its
        // own sender, whoever sent the one before.
        const QString addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
        QUdpSocket senders[3];
        for (int k = 0; k < 3; ++k)
            QVERIFY(senders[k].bind(QHostAddress(addresses[k]), 0));
        // Picks the sender of datagram i. For example, i = 3, 4, 5 give senders 0, 2, 1, and i =
        // 6, 7, 8 give 0, 0, 2.
        const auto senderOf = [](int i) { return (i / (i % 3 + 1)) % 3; };
        for (int i = 0; i < 2000; ++i)
            senders[senderOf(i)].writeDatagram(QByteArray::number(i), QHostAddress::LocalHost,
                                               port);
        QTRY_COMPARE_WITH_TIMEOUT(l.Got.size(), 2000, 10000);
        for (int i = 0; i < 2000; ++i) {
            QCOMPARE(l.Got[i].Data, QByteArray::number(i));
            const UdpSocketBinding &b = l.Got[i].Binding;
            // IP and Port must be the listener's own, and PeerIP and PeerPort the sender's, for
            // every datagram.
            QCOMPARE(b.IP, QStringLiteral("127.0.0.1"));
            QCOMPARE(b.Port, port);
            QCOMPARE(b.PeerIP, addresses[senderOf(i)]);
            QCOMPARE(b.PeerPort, senders[senderOf(i)].localPort());
        }
        QVERIFY(l.Connection.UDPConnActive());
    }

    void eventsRunBetweenDeliveriesOfAStream()
    {
        // Under a stream the reading thread queues datagrams while earlier ones are handed over:
        // an event posted meanwhile (a click) runs before the datagrams that came after it.
        TUDPConnection connection;
        OnLoopback(connection);
        QStringList order;
        QUdpSocket sender;
        QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
        // port is captured by reference and set after Init, before "1" is sent, so the callback
        // sends "2" to the chosen port.
        quint16 port = 0;
        connection.SetOnUDPReceive([&](const QByteArray &data, const UdpSocketBinding &) {
            order << QString::fromLatin1(data);
            if (data != "1")
                return;
            QMetaObject::invokeMethod(
                &sender, [&] { order << QStringLiteral("event"); }, Qt::QueuedConnection);
            sender.writeDatagram("2", QHostAddress::LocalHost, port);
            QTest::qSleep(300); // the reading thread queues "2" meanwhile
        });
        connection.Init();
        connection.SetUDPConnActive(true);
        port = connection.Listener().LocalPort();
        sender.writeDatagram("1", QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 3, 5000);
        // Had the reading thread's queue been emptied within the delivery of "1", "2" would come
        // before "event".
        QCOMPARE(order, QStringList({"1", "event", "2"}));
    }

    void aBatchEndsWithItsListeningPeriod()
    {
        // A read event may let the user stop and start again (an error box runs the event
        // loop): what came before the stop is never handed to the new period.
        TUDPConnection connection;
        OnLoopback(connection);
        QList<QByteArray> got;
        connection.SetOnUDPReceive([&](const QByteArray &data, const UdpSocketBinding &) {
            got << data;
            if (data == "1") {
                // Stopping and starting inside the callback begins a new listening period; "2" and
                // "3", queued in the stopped period, are dropped.
                connection.SetUDPConnActive(false);
                connection.SetUDPConnActive(true);
            }
        });
        connection.Init();
        connection.SetUDPConnActive(true);
        QUdpSocket sender;
        for (const char *d : {"1", "2", "3"})
            sender.writeDatagram(d, QHostAddress::LocalHost, connection.Listener().LocalPort());
        QTest::qSleep(300); // all three wait in one batch
        QTRY_VERIFY(!got.isEmpty());
        // The wait gives any later delivery time to show up before the final check.
        QTest::qWait(200);
        QCOMPARE(got, QList<QByteArray>({"1"}));
    }

    void aThrowingReadEventKeepsTheRestInLine()
    {
        // The datagram whose read event threw is taken; the rest of its delivery comes next, in
        // order, once the error has been dealt with.
        TUDPConnection connection;
        OnLoopback(connection);
        QList<QByteArray> got;
        connection.SetOnUDPReceive([&](const QByteArray &data, const UdpSocketBinding &) {
            if (data == "2xx")
                throw std::runtime_error("read event failed");
            got << data;
        });
        connection.Init();
        connection.SetUDPConnActive(true);
        QUdpSocket sender;
        QList<QByteArray> sent;
        for (int i = 1; i <= 300; ++i) {
            // Datagram i is i followed by i % 97 letters x. So i = 2 gives "2xx", the datagram the
            // callback throws on, and the lengths vary from one datagram to the next.
            sent << QByteArray::number(i) + QByteArray(i % 97, 'x');
            sender.writeDatagram(sent.back(), QHostAddress::LocalHost,
                                 connection.Listener().LocalPort());
        }
        QTest::qSleep(300); // all of them wait, in one batch or several
        bool threw = false;
        try {
            // Posted events run here outside any event loop, so the callback's exception leaves
            // sendPostedEvents and is caught.
            QCoreApplication::sendPostedEvents();
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        // The other 299 arrive afterwards in order, without datagram 2, which sits at index 1 of
        // sent.
        QTRY_COMPARE(got.size(), 299);
        sent.removeAt(1);
        QCOMPARE(got, sent);
    }

    void aReadEventThatStopsAndThrowsEndsItsPeriod()
    {
        // A read event that stops listening and then fails: what was left of the stopped period
        // is not handed to the next one.
        TUDPConnection connection;
        OnLoopback(connection);
        QList<QByteArray> got;
        connection.SetOnUDPReceive([&](const QByteArray &data, const UdpSocketBinding &) {
            got << data;
            if (data == "1") {
                // Stopping before the throw ends the period, so "2" and "3" are dropped even
                // though the exception cut their delivery short.
                connection.SetUDPConnActive(false);
                throw std::runtime_error("read event failed");
            }
        });
        connection.Init();
        connection.SetUDPConnActive(true);
        const quint16 port = connection.Listener().LocalPort();
        QUdpSocket sender;
        for (const char *d : {"1", "2", "3"})
            sender.writeDatagram(d, QHostAddress::LocalHost, port);
        QTest::qSleep(300); // all three wait
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, QCoreApplication::sendPostedEvents());
        // A period started after the exception delivers only what is sent to it, here "4".
        connection.SetUDPConnActive(true);
        sender.writeDatagram("4", QHostAddress::LocalHost, port);
        QTRY_COMPARE(got.size(), 2);
        QTest::qWait(200);
        QCOMPARE(got, QList<QByteArray>({"1", "4"}));
    }

    void emptyDatagramsAreEmptyNotNull()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        QUdpSocket sender;
        for (int i = 0; i < 3; ++i)
            sender.writeDatagram(QByteArray(), QHostAddress::LocalHost,
                                 l.Connection.Listener().LocalPort());
        QTRY_COMPARE(l.Got.size(), 3);
        // Each zero-length datagram must arrive as an empty array that is not null.
        for (const Received &r : l.Got)
            QVERIFY(r.Data.isEmpty() && !r.Data.isNull());
    }

    void longDatagramsAreCutToBuffSize()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        QUdpSocket sender;
        // 3000 bytes are sent, and only the first BuffSize bytes, 1024 as set by Start, are
        // delivered.
        sender.writeDatagram(QByteArray(3000, 'x'), QHostAddress::LocalHost,
                             l.Connection.Listener().LocalPort());
        QTRY_COMPARE(l.Got.size(), 1);
        QCOMPARE(l.Got[0].Data, QByteArray(1024, 'x'));
    }

    void stoppedListenerDeliversNothing()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        const quint16 port = l.Connection.Listener().LocalPort();
        // After the stop, a datagram sent to the old port must not reach the callback during the
        // wait.
        l.Connection.SetUDPConnActive(false);
        QVERIFY(!l.Connection.UDPConnActive());
        QUdpSocket sender;
        sender.writeDatagram("late", QHostAddress::LocalHost, port);
        QTest::qWait(200);
        QVERIFY(l.Got.isEmpty());
    }

    void bindingErrorsReachTheCaller()
    {
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress::LocalHost, 0));
        TUDPConnection c;
        c.SetIPSender("127.0.0.1");
        // A port already bound by another socket makes Init throw, with a message that starts with
        // "Socket Error #" and the error number.
        c.SetPortSender(taken.localPort());
        try {
            c.Init();
            QFAIL("binding a taken port must fail");
        } catch (const VeloxError &e) {
            QVERIFY2(e.Message().startsWith("Socket Error # 98"), qPrintable(e.Message()));
        }
        // The same object is configured again after its failed Init; an address that is not local
        // also makes Init throw.
        c.SetIPSender("192.0.2.77"); // not an address of this machine
        c.SetPortSender(0);
        QVERIFY_THROWS_EXCEPTION(VeloxError, c.Init());
    }

    void kernelBufferIsLarge()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        // The skip comes after Start, so binding is exercised even without root.
        if (::geteuid() != 0)
            QSKIP("only root may pass net.core.rmem_max");
        // The kernel reports twice the size it was asked for.
        QVERIFY(l.Connection.Listener().KernelReceiveBuffer() >=
                UdpListener::RequestedKernelBuffer);
    }

    void sendBufferTakesHostNames()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        QUdpSocket target;
        QVERIFY(target.bind(QHostAddress::LocalHost, 0));
        // SendBuffer resolves the host name, and the datagram leaves from the listening socket, so
        // its source port is the listener's.
        l.Connection.SendBuffer("localhost", target.localPort(), QByteArray("\x00\x01\xFF", 3));
        QVERIFY(target.waitForReadyRead(3000));
        QHostAddress from;
        quint16 fromPort = 0;
        QByteArray data(16, '\0');
        // readDatagram returns the number of bytes read, and truncate cuts the 16-byte buffer to
        // that length.
        data.truncate(target.readDatagram(data.data(), data.size(), &from, &fromPort));
        QCOMPARE(data, QByteArray("\x00\x01\xFF", 3));
        QCOMPARE(fromPort, l.Connection.Listener().LocalPort()); // sent from the listening socket
    }

    void receiveBufferWaitsForOneDatagram()
    {
        Listening l;
        l.Start("127.0.0.1", 0);
        // The short timeout keeps the first call quick: with nothing queued, ReceiveBuffer waits
        // that long and returns 0.
        l.Connection.SetTOut(200);
        QByteArray data;
        QString ip;
        quint16 port = 0;
        QCOMPARE(l.Connection.ReceiveBuffer(data, ip, port), 0);
        QUdpSocket sender;
        sender.writeDatagram("one", QHostAddress::LocalHost, l.Connection.Listener().LocalPort());
        // ReceiveBuffer returns the length and fills in the sender's address and port.
        QCOMPARE(l.Connection.ReceiveBuffer(data, ip, port), 3);
        QCOMPARE(data, QByteArray("one"));
        QCOMPARE(ip, QStringLiteral("127.0.0.1"));
        QCOMPARE(port, sender.localPort());
        // Taken one by one from what the reading thread queued meanwhile, in order.
        for (int i = 0; i < 200; ++i)
            sender.writeDatagram(QByteArray(i + 1, char('a' + i % 26)), QHostAddress::LocalHost,
                                 l.Connection.Listener().LocalPort());
        // Datagram i is i + 1 copies of one letter, cycling a to z, so its length and content show
        // its place in the order.
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(l.Connection.ReceiveBuffer(data, ip, port), i + 1);
            QCOMPARE(data, QByteArray(i + 1, char('a' + i % 26)));
        }
    }

    void broadcastReachesTheLinkAsAscii_data()
    {
        QTest::addColumn<bool>("broadcastEnable");
        QTest::newRow("broadcast permitted") << true;
        QTest::newRow("broadcast not permitted") << false;
    }
    void broadcastReachesTheLinkAsAscii()
    {
        QFETCH(bool, broadcastEnable);
        PeerHost peer;
        if (!peer.Ready())
            QSKIP(qPrintable(peer.Error()));
        // The receiver must print "ready" before the broadcast goes out, or the broadcast could
        // arrive before it listens.
        auto receiver = peer.Start({PeerPython, "-c", PeerReceiver, "58000"});
        const QString failed = WaitUntilReady(*receiver);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(receiver->readLine().trimmed(), QByteArray("ready"));

        Listening l;
        // Rows run with broadcast enabled and disabled. BroadcastEnabled reports the setting, and
        // in both rows the broadcast reaches the peer.
        l.Start(peer.LocalAddress(), 58000, broadcastEnable);
        // The text is sent as ASCII, so "ě" arrives as "?".
        l.Connection.Broadcast(QString::fromUtf8("Ahoj ě!"), 58000);
        QCOMPARE(l.Connection.Listener().BroadcastEnabled(), broadcastEnable);
        QVERIFY(receiver->waitForFinished(8000));
        const QList<QByteArray> words = receiver->readAll().trimmed().split(' ');
        QCOMPARE(QByteArray::fromHex(words.value(0)), QByteArray("Ahoj ?!"));
        // The peer sees the listener's address and port 58000 as the source, so the broadcast
        // leaves from the listening socket.
        QCOMPARE(words.value(1), peer.LocalAddress().toLatin1());
        QCOMPARE(words.value(2), QByteArray("58000"));
        // The listener hears its own broadcast, as the receiver expects.
        QTRY_VERIFY(!l.Got.isEmpty());
        QCOMPARE(l.Got[0].Data, QByteArray("Ahoj ?!"));
        QCOMPARE(l.Got[0].Binding.PeerIP, peer.LocalAddress());
        QCOMPARE(l.Got[0].Binding.IP, peer.LocalAddress());
    }

    void receivesBroadcastsOfItsOwnInterfaceOnly()
    {
        PeerHost peer;
        // A second link, whose limited broadcast must not reach a listener bound on the first
        // link.
        PeerHost other("10.78.0.1", "10.78.0.2", "02:5A:11:22:33:55");
        if (!peer.Ready() || !other.Ready())
            QSKIP(qPrintable(peer.Error() + other.Error()));
        Listening l;
        l.Start(peer.LocalAddress(), 58000);
        const QStringList targets{"10.77.0.1", "10.77.0.255", "255.255.255.255"};
        QByteArray out;
        // The peer link sends to a unicast target, to the subnet broadcast and to the limited
        // broadcast; the other link sends only a limited broadcast.
        QCOMPARE(peer.Run(QStringList{PeerPython, "-c", PeerSender, "58000", peer.PeerAddress()} +
                              targets,
                          &out),
                 0);
        QCOMPARE(other.Run({PeerPython, "-c", PeerSender, "58000", other.PeerAddress(),
                            "255.255.255.255"},
                           &out),
                 0);
        QTRY_COMPARE(l.Got.size(), 3);
        // After the three arrive, the wait lets a fourth datagram from the other link show up
        // before the count is checked again.
        QTest::qWait(300);
        QCOMPARE(l.Got.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(l.Got[i].Data, ("to " + targets[i]).toLatin1());
            QCOMPARE(l.Got[i].Binding.PeerIP, peer.PeerAddress());
            QCOMPARE(l.Got[i].Binding.PeerPort, quint16(40001));
            // Binding.IP is the listener's own address even for datagrams sent to a broadcast
            // address.
            QCOMPARE(l.Got[i].Binding.IP, peer.LocalAddress());
            QCOMPARE(l.Got[i].Binding.Port, quint16(58000));
        }
    }

private:
    std::unique_ptr<ScopedUserFolders> FFolders;
};

QTEST_GUILESS_MAIN(TestUdpConnection)
#include "tst_udpconnection.moc"
