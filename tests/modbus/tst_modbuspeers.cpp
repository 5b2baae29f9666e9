// The MODBUS/TCP slave and master against real peers: mbpoll, pymodbus, raw sockets and tshark.
#include "modbus/ModbusBytes.h"
#include "modbus/ModbusClient.h"
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"
#include "platform/VeloxError.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using ModbusBytes::Frame;

namespace {

// Runs a program to completion, waiting at most 30 s, and returns what it printed. With withErrors
// the error channel is merged into the same bytes, so callers can search one buffer for the tool's
// messages. The exit code is written only when code is given.
QByteArray Run(const QString &program, const QStringList &args, int *code = nullptr,
               bool withErrors = true)
{
    QProcess p;
    if (withErrors)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    if (code)
        *code = p.exitCode();
    return p.readAll();
}

// mbpoll once against the local slave, PDU addressing.
QByteArray Mbpoll(const QStringList &args, quint16 port = 502)
{
    // -o 2 sets mbpoll's time-out to 2 seconds, so a slave that does not answer costs each call
    // only that long. The caller's arguments follow these, so the address, reference, count, type,
    // host and any values to write come last, as mbpoll expects.
    return Run("mbpoll",
               QStringList{"-m", "tcp", "-p", QString::number(port), "-0", "-1", "-o", "2"} + args);
}

// Answers the first request of a connection with the given hex bytes; "TT" at the start stands
// for the request's transaction. "close" closes without answering; "silent" never answers.
const char *const CannedServer = R"(
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
print('ready', flush=True)
c, _ = s.accept()
req = c.recv(300)
if sys.argv[2] == 'close':
    c.close()
elif sys.argv[2] == 'silent':
    time.sleep(5)
else:
    a = sys.argv[2]
    c.sendall(req[0:2] + bytes.fromhex(a[2:]) if a.startswith('TT') else bytes.fromhex(a))
    time.sleep(0.5)
)";

// Starts a Python peer on this host and waits for its "ready" line and, when given, its port.
// Returns why it is not ready, with its own output, or nothing. The canned server answers one
// connection only, so its port is not probed.
QString StartPeer(QProcess &peer, const char *script, const QStringList &args, quint16 port = 0)
{
    // The script is passed inline with -c, so the peer needs no file on disk. Arguments after it
    // reach the script as sys.argv[1] onwards, e.g. the canned server's port and its answer.
    peer.start(PeerPython, QStringList{"-c", script} + args);
    return WaitUntilReady(peer, port);
}

// Polls in 50 ms steps until length bytes have arrived or waitMs has passed, then reads at most
// length bytes. On a time-out the short or empty result makes the caller's comparison fail and
// show the bytes that did come. Bytes past length stay buffered for the next call, as when two
// answers arrive in one read.
QByteArray ReadAnswer(QTcpSocket &s, int length, int waitMs = 2000)
{
    QElapsedTimer t;
    t.start();
    while (s.bytesAvailable() < length && t.elapsed() < waitMs)
        s.waitForReadyRead(50);
    return s.read(length);
}

} // namespace

class TestModbusPeers : public QObject
{
    Q_OBJECT
private:
    // The register store the slave serves. It is built before the server and reset after it in
    // cleanup, because the server is constructed on *FRegisters.
    std::unique_ptr<TSlaveRegisters> FRegisters;
    std::unique_ptr<TModbusServer> FServer;

    // Serves registers first..last, each preset to 1000 plus its number, so register 10 reads 1010
    // (0x03f2) and register 5 reads 1005 (0x03ed); the raw-frame tests compare against these hex
    // values. Port 0 lets the system choose a free port, which ServerPort reports.
    void StartSlave(int first, int last, quint16 port = 502)
    {
        FRegisters = std::make_unique<TSlaveRegisters>();
        FRegisters->SetBounds(first, last);
        for (int r = first; r <= last; ++r)
            FRegisters->SetSlaveRegister(r, static_cast<quint16>(1000 + r));
        FServer = std::make_unique<TModbusServer>(*FRegisters);
        FServer->Settings = {first, last, 0, 0};
        FServer->Start(port);
    }

private slots:
    // Runs after every test function, so each test starts with no server listening and a fresh
    // register set.
    void cleanup()
    {
        FServer.reset();
        FRegisters.reset();
    }

    // ---- our slave -----------------------------------------------------------------------

    void mbpollAgainstTheSlave()
    {
        // Registers 10 to 12 hold 1010, 1011 and 1012, which the first read with count 3 shows.
        StartSlave(10, 12);
        QByteArray out = Mbpoll({"-a", "0", "-r", "10", "-c", "3", "-t", "4", "127.0.0.1"});
        QVERIFY2(out.contains("[10]: \t1010") && out.contains("[12]: \t1012"), out.constData());

        out = Mbpoll({"-a", "0", "-r", "11", "-t", "4", "127.0.0.1", "4660"}); // FC6
        QVERIFY2(out.contains("Written 1 references"), out.constData());
        QCOMPARE(FRegisters->GetSlaveRegister(11), quint16(4660));

        out = Mbpoll({"-a", "0", "-r", "10", "-t", "4", "127.0.0.1", "1", "2"}); // FC16
        QVERIFY2(out.contains("Written 2 references"), out.constData());
        QCOMPARE(FRegisters->GetSlaveRegister(10), quint16(1));
        QCOMPARE(FRegisters->GetSlaveRegister(11), quint16(2));

        out = Mbpoll({"-a", "0", "-r", "12", "-t", "0", "127.0.0.1", "1"}); // FC5
        QVERIFY2(out.contains("Written 1 references"), out.constData());
        // FC5 stores the coil-on value 0xFF00, i.e. 65280, into register 12, so coils land in the
        // same 16-bit store as holding registers.
        QCOMPARE(FRegisters->GetSlaveRegister(12), quint16(65280));

        out = Mbpoll({"-a", "0", "-r", "10", "-t", "0", "127.0.0.1", "1", "0", "1"}); // FC15
        QVERIFY2(out.contains("Written 3 references"), out.constData());
        // FC15 is acknowledged for three coils, yet register 10 keeps the 1 written by the FC16
        // step above.
        QCOMPARE(FRegisters->GetSlaveRegister(10), quint16(1)); // nothing changed

        // Reading 12 with count 2 reaches register 13, past the last register 12, so the slave
        // answers with an exception.
        out = Mbpoll({"-a", "0", "-r", "12", "-c", "2", "-t", "4", "127.0.0.1"});
        QVERIFY2(out.contains("Illegal data address"), out.constData());
        // Only the slave address differs from the earlier reads. With -a 1 the slave answers with
        // the server-failure exception instead of data.
        out = Mbpoll({"-a", "1", "-r", "10", "-t", "4", "127.0.0.1"});
        QVERIFY2(out.contains("Slave device or server failure"), out.constData());
    }

    void rawFramesAndConnections()
    {
        // Registers 0 to 100 on a free port; the raw frames below read registers 0, 5, 6 and 7.
        StartSlave(0, 100, 0);
        const quint16 port = FServer->ServerPort();
        QTcpSocket stalled;
        stalled.connectToHost("127.0.0.1", port);
        QVERIFY(stalled.waitForConnected());
        // The first 5 bytes of a frame leave this connection mid-header. The slave must keep these
        // partial bytes per connection while it goes on serving the others.
        stalled.write(Frame(1, 0, QByteArray::fromHex("0300000001")).left(5)); // half a header
        stalled.flush();

        QTcpSocket other;
        other.connectToHost("127.0.0.1", port);
        QVERIFY(other.waitForConnected());
        // Two frames in one write, then one frame byte by byte.
        other.write(Frame(2, 0, QByteArray::fromHex("0300050001")) +
                    Frame(3, 0, QByteArray::fromHex("0300060001")));
        // The answer echoes transaction 2, then protocol 0, length 5, unit 0, function 3 and byte
        // count 2, then register 5's 1005, which is 0x03ed. That gives 6 header bytes plus the 5
        // counted by the length field, 11 in all.
        QCOMPARE(ReadAnswer(other, 11).toHex(), QByteArray("000200000005000302") + "03ed");
        QCOMPARE(ReadAnswer(other, 11).toHex(), QByteArray("000300000005000302") + "03ee");
        // Sends the frame one byte at a time with 5 ms pauses, so the slave sees it in many reads
        // and must assemble it before answering.
        for (char b : Frame(4, 0, QByteArray::fromHex("0300070001"))) {
            other.write(&b, 1);
            other.flush();
            QTest::qWait(5);
        }
        QCOMPARE(ReadAnswer(other, 11).toHex(), QByteArray("000400000005000302") + "03ef");

        // An impossible length closes that connection and nothing else.
        QTcpSocket broken;
        broken.connectToHost("127.0.0.1", port);
        QVERIFY(broken.waitForConnected());
        // A header whose length field is 1 leaves room for the unit byte but no function code, so
        // the slave drops this connection. The next exchange on other proves that the rest still
        // runs.
        broken.write(QByteArray::fromHex("000500000001"));
        QTRY_COMPARE(broken.state(), QAbstractSocket::UnconnectedState);
        other.write(Frame(6, 0, QByteArray::fromHex("0300000001")));
        QCOMPARE(ReadAnswer(other, 11).toHex(), QByteArray("000600000005000302") + "03e8");

        // The stalled master finishes its frame late and is answered too.
        stalled.write(Frame(1, 0, QByteArray::fromHex("0300000001")).mid(5));
        // The remaining bytes from offset 5 complete the frame held since the start. The answer
        // still carries transaction 1 and register 0's value 1000, which is 0x03e8.
        QCOMPARE(ReadAnswer(stalled, 11).toHex(), QByteArray("000100000005000302") + "03e8");
    }

    void manyMastersAtOnce()
    {
        StartSlave(0, 100, 0);
        std::vector<std::unique_ptr<QTcpSocket>> masters;
        for (int i = 0; i < 32; ++i) {
            masters.push_back(std::make_unique<QTcpSocket>());
            masters.back()->connectToHost("127.0.0.1", FServer->ServerPort());
            QVERIFY(masters.back()->waitForConnected());
        }
        // The server may register a connection only after the client sees it connected, hence the
        // retrying comparison.
        QTRY_COMPARE(FServer->ConnectionCount(), 32);
        // Each round writes a request to every master before reading any answer, so up to 32
        // requests wait at the slave at once. Every answer must carry register 10's 1010, which is
        // 0x03f2.
        for (int round = 0; round < 3; ++round) {
            for (size_t i = 0; i < masters.size(); ++i)
                masters[i]->write(Frame(quint16(i), 0, QByteArray::fromHex("03000a0001")));
            for (size_t i = 0; i < masters.size(); ++i)
                QCOMPARE(ReadAnswer(*masters[i], 11).right(2).toHex(), QByteArray("03f2"));
        }
    }

    void tooManyMastersAreTurnedAway()
    {
        StartSlave(0, 100, 0);
        std::vector<std::unique_ptr<QTcpSocket>> masters;
        // Fills the server to exactly MaxConnections connections.
        for (size_t i = 0; i < TModbusServer::MaxConnections; ++i) {
            masters.push_back(std::make_unique<QTcpSocket>());
            masters.back()->connectToHost("127.0.0.1", FServer->ServerPort());
            QVERIFY(masters.back()->waitForConnected());
        }
        QTRY_COMPARE(FServer->ConnectionCount(), int(TModbusServer::MaxConnections));
        QTcpSocket extra;
        extra.connectToHost("127.0.0.1", FServer->ServerPort());
        // The TCP connect itself may succeed. The server then drops the connection, which the
        // socket sees as UnconnectedState.
        QTRY_COMPARE(extra.state(), QAbstractSocket::UnconnectedState);
        // The ones inside are still served, and a place that frees up is taken again.
        masters.front()->write(Frame(1, 0, QByteArray::fromHex("03000a0001")));
        QCOMPARE(ReadAnswer(*masters.front(), 11).right(2).toHex(), QByteArray("03f2"));
        // Freeing one place must lower the count before the late master connects; otherwise the
        // late master would be turned away like extra.
        masters.back()->disconnectFromHost();
        QTRY_COMPARE(FServer->ConnectionCount(), int(TModbusServer::MaxConnections) - 1);
        QTcpSocket late;
        late.connectToHost("127.0.0.1", FServer->ServerPort());
        QVERIFY(late.waitForConnected());
        late.write(Frame(2, 0, QByteArray::fromHex("03000a0001")));
        QCOMPARE(ReadAnswer(late, 11).right(2).toHex(), QByteArray("03f2"));
    }

    void listeningFailuresAreExplained()
    {
        const QString probe = qEnvironmentVariable("LISTEN_PROBE");
        // Without the capability, as for a normal user, port 502 is refused with the fix named.
        int code = 0;
        // setpriv removes net_bind_service from the bounding set before running the probe, so even
        // a privileged run cannot bind port 502. If setpriv itself prints an error, the capability
        // cannot be dropped here, and the test is skipped rather than failed.
        QByteArray out =
            Run("setpriv", {"--bounding-set=-net_bind_service", "--", probe, "502"}, &code);
        if (out.contains("setpriv:"))
            QSKIP("setpriv cannot drop the capability here");
        QCOMPARE(code, 1);
        QVERIFY2(out.contains("sudo setcap cap_net_bind_service=+ep"), out.constData());
        QVERIFY(out.contains("listen_probe"));
        // A port in use gives the socket layer's text.
        StartSlave(0, 0, 0);
        out = Run(probe, {QString::number(FServer->ServerPort())}, &code);
        QCOMPARE(code, 1);
        QVERIFY2(out.contains("in use"), out.constData());
    }

    // ---- our master ----------------------------------------------------------------------

    void masterAgainstPymodbus()
    {
        QProcess peer;
        // The peer gets 5020 as its port and is waited for on 5020 before any request is sent.
        const QString failed = StartPeer(peer, PymodbusServer, {"5020"}, 5020);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        TModbusClient m;
        m.Port = 5020;
        m.UnitID = 1;
        m.BaseRegister = 0;
        // Each read fills Bits or Words from index 0; the values compared are those the peer
        // holds.
        TModbusClient::Bits bits{};
        QVERIFY(m.ReadCoils(7, 3, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2]}), (QList<bool>{true, false, true}));
        QVERIFY(m.ReadInputBits(0, 3, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2]}), (QList<bool>{true, true, false}));
        TModbusClient::Words words{};
        QVERIFY(m.ReadHoldingRegisters(100, 2, words));
        QCOMPARE(words[0], quint16(0x1234));
        QCOMPARE(words[1], quint16(0xFFFF));
        QVERIFY(m.ReadInputRegisters(0, 2, words));
        QCOMPARE(words[1], quint16(8));
        QVERIFY(m.WriteCoil(20, true));
        // The writes at 500 are read back from the same peer, which checks both the write and the
        // read encoding of four coils.
        QVERIFY(m.WriteCoils(500, {true, false, true, true}));
        QVERIFY(m.ReadCoils(500, 4, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2], bits[3]}),
                 (QList<bool>{true, false, true, true}));
        QVERIFY(m.WriteRegister(5, 0xABCD));
        QVERIFY(m.WriteRegisters(10, {255, 4660}));
        QVERIFY(m.ReadHoldingRegisters(10, 2, words));
        QCOMPARE(words[0], quint16(255));
        QCOMPARE(words[1], quint16(4660));
        QVERIFY(m.ReadSlaveID(words));
        QVERIFY(words[0] != 0);
        // Registers 1999 to 2003 are answered with an exception, which the client returns as false
        // rather than raising.
        QVERIFY(!m.ReadHoldingRegisters(1999, 5, words)); // exception answer
        peer.kill();
        peer.waitForFinished();
    }

    void masterFailures_data()
    {
        // answer is the hex the canned server sends back, with TT replaced by the request's own
        // transaction. raises says whether the read must throw VeloxError.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("raises");
        // Each of these rows breaks one thing in an otherwise valid answer: exception function
        // 0x83 with code 2, function 4 instead of 3, unit 2 instead of 1, or transaction ffff.
        // Each must make the read return false without throwing.
        QTest::newRow("exception") << "TT00000003018302" << false;
        QTest::newRow("another function") << "TT000000050104020000" << false;
        QTest::newRow("another unit") << "TT000000050203020001" << false;
        QTest::newRow("another transaction") << "ffff000000050103020001" << false;
        // The valid answer: protocol 0, length 5, unit 1, function 3, byte count 2 and register
        // value 1. It is the only row for which the test expects true.
        QTest::newRow("normal") << "TT000000050103020001" << false;
        // Only a connection closed after the request makes the client throw.
        QTest::newRow("closed during the exchange") << "close" << true;
        QTest::newRow("silent") << "silent" << false;
    }
    void masterFailures()
    {
        QFETCH(QString, answer);
        QFETCH(bool, raises);
        QProcess peer;
        const QString failed = StartPeer(peer, CannedServer, {"5021", answer});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        TModbusClient m;
        m.Port = 5021;
        m.UnitID = 1;
        m.BaseRegister = 0;
        // The silent peer keeps the connection open for 5 s, longer than this time-out, so that
        // read ends on the time-out and returns false.
        m.TimeOut = 400; // shorter than the program's 15 s, for the silent peer
        TModbusClient::Words words{};
        bool result = false;
        bool raised = false;
        try {
            result = m.ReadHoldingRegisters(0, 1, words);
        } catch (const VeloxError &) {
            raised = true;
        }
        QCOMPARE(raised, raises);
        // The result must be true exactly for the valid answer, so a client that accepted a wrong
        // function, unit or transaction fails here.
        QCOMPARE(result, answer == "TT000000050103020001");
        peer.kill();
        peer.waitForFinished();
    }

    void refusedConnectionFails()
    {
        TModbusClient m;
        // Nothing listens on this port, so the connect is refused. The second read checks that a
        // host name under the reserved .invalid domain also ends in false and no exception.
        m.Port = 5029; // nobody listens
        TModbusClient::Bits bits{};
        QVERIFY(!m.ReadCoils(0, 1, bits));
        m.Host = "no.such.host.invalid";
        QVERIFY(!m.ReadCoils(0, 1, bits));
    }

    void captureDecodesCleanly()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("modbus.pcapng");
        QProcess capture;
        capture.setProcessChannelMode(QProcess::MergedChannels);
        // The capture listens on the loopback interface for port 502 only, so the slave below is
        // started on the default port 502.
        capture.start("tshark", {"-i", "lo", "-f", "tcp port 502", "-w", file});
        QVERIFY(capture.waitForStarted());
        // tshark says when it captures; a loaded machine may take seconds to get there.
        QByteArray said;
        // readAll is appended to said on each retry, since the "Capturing on" line may arrive
        // split across several reads.
        QTRY_VERIFY_WITH_TIMEOUT((said += capture.readAll()).contains("Capturing on"), 30000);
        StartSlave(10, 12);
        // Even then its filter may take a moment: knock until a knock is in the file.
        QVERIFY(QTest::qWaitFor(
            [&file] {
                // Each knock opens and aborts a TCP connection to 502, then asks tshark whether
                // the file holds any port-502 packet. The loop ends once the capture is shown to
                // record traffic, so the requests below are not lost.
                QTcpSocket knock;
                knock.connectToHost(QStringLiteral("127.0.0.1"), 502);
                knock.waitForConnected(1000);
                knock.abort();
                QTest::qWait(300);
                return !Run("tshark", {"-r", file, "-Y", "tcp.port == 502"}, nullptr, false)
                            .trimmed()
                            .isEmpty();
            },
            30000));
        TModbusClient m;
        // Unit 0 and base register 0 address the slave's registers 10 to 12 directly.
        m.UnitID = 0;
        m.BaseRegister = 0;
        TModbusClient::Words words{};
        TModbusClient::Bits bits{};
        QVERIFY(m.ReadHoldingRegisters(10, 3, words));
        QVERIFY(m.WriteRegister(11, 1));
        QVERIFY(m.WriteRegisters(10, {1, 2, 3}));
        QVERIFY(m.WriteCoil(10, true));
        QVERIFY(m.WriteCoils(10, {true, false}));
        QVERIFY(m.ReadCoils(10, 3, bits));
        QVERIFY(m.ReadInputBits(10, 3, bits));
        QVERIFY(m.ReadInputRegisters(10, 3, words));
        // Function 17 is not served, which gives exception 1. Register 13 lies past the last
        // register 12, which gives exception 2.
        QVERIFY(!m.ReadSlaveID(words));                 // exception 1
        QVERIFY(!m.ReadHoldingRegisters(13, 1, words)); // exception 2
        // Each request and its answer, exceptions included. The capture hands packets to its
        // file in blocks, later on a loaded machine: wait until they are all there.
        const QByteArray expected("3 3 6 6 16 16 5 5 15 15 1 1 2 2 4 4 17 17 3 3");
        const auto captured = [&file] {
            return Run("tshark",
                       {"-r", file, "-Y", "mbtcp", "-T", "fields", "-e", "modbus.func_code"},
                       nullptr, false)
                .simplified();
        };
        // The result of this wait is not checked. The comparison made after tshark has stopped is
        // the one that counts, once the file is complete.
        QTest::qWaitFor([&] { return captured() == expected; }, 30000);
        // Terminating tshark makes it flush the capture file before the final read.
        capture.terminate();
        QVERIFY(capture.waitForFinished(10000));
        QCOMPARE(captured(), expected);
        // Any packet tshark marks as malformed or with an error-level expert note is printed, and
        // the output must be empty.
        const QByteArray bad =
            Run("tshark", {"-r", file, "-Y", "_ws.malformed || _ws.expert.severity >= error"},
                nullptr, false);
        QVERIFY2(bad.trimmed().isEmpty(), bad.constData());
    }
};

// The slave and the clients need no widgets, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestModbusPeers)
#include "tst_modbuspeers.moc"
