// The online monitor's requests against slaves on a second host: every type decoded in both word
// orders, writes read back, a slave that answers late or falls silent, and a connection that
// breaks. The poller runs them on its own thread; the results come back here.
#include "modbus/ModbusClient.h"
#include "modbus/MonitorPass.h"
#include "modbus/MonitorPoller.h"
#include "platform/VeloxError.h"
#include "tests/modbus/MonitorTestRows.h"
#include "tests/support/MonitorPeers.h"
#include "tests/support/PeerHost.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr quint16 SlavePort = 5020;

const QString Holding = "HOLDING REG. (3)", Input = "INPUT REG. (4)", Coils = "COILS (1)",
              Bits = "BITS (2)";

// A pass's outcome: the text of every read row, and whether the pass ended.
struct Pass
{
    QMap<int, QString> Texts;
    bool Ended = false;
};

Pass RunPass(TMonitorPoller &Poller, const QList<MonitorRequest> &Requests, int WaitMs = 20000)
{
    Pass pass;
    const auto seen =
        QObject::connect(&Poller, &TMonitorPoller::RowRead,
                         [&pass](int Row, const QString &Text) { pass.Texts[Row] = Text; });
    QSignalSpy ended(&Poller, &TMonitorPoller::PassEnded);
    Poller.RunPass(Requests);
    pass.Ended = ended.wait(WaitMs);
    QObject::disconnect(seen);
    return pass;
}

QList<MonitorRequest> Plan(const QList<MonitorRow> &Rows, WordOrder Order = WordOrder::LittleEndian,
                           const QLocale &Locale = QLocale::c())
{
    return MonitorPass::Plan(Rows, Order, Locale);
}

} // namespace

class TestMonitorPoller : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<QProcess> FSlave;

    TModbusClient Settings(int TimeOut = 5000) const
    {
        TModbusClient c;
        c.Host = FPeer->PeerAddress();
        c.Port = SlavePort;
        c.UnitID = 1;
        c.BaseRegister = 0;
        c.ConnectTimeout = 2000;
        c.TimeOut = TimeOut;
        return c;
    }
    // Starts a slave on the second host; false (with the test failed) when it does not come up.
    bool StartSlave(const char *Script, const QStringList &Arguments = {})
    {
        QString failed;
        FSlave = StartMonitorSlave(
            *FPeer, Script, QStringList{QString::number(SlavePort)} + Arguments, SlavePort, failed);
        if (!failed.isEmpty())
            qWarning("%s", qPrintable(failed));
        return failed.isEmpty();
    }
    bool Connect(TMonitorPoller &Poller, const TModbusClient &Client)
    {
        QSignalSpy connected(&Poller, &TMonitorPoller::Connected);
        Poller.Connect(Client);
        return connected.wait(10000) && connected.first().first().toBool();
    }

private slots:
    void init()
    {
        FPeer = std::make_unique<PeerHost>();
        SKIP_WITHOUT_PEER(*FPeer);
    }
    void cleanup()
    {
        if (FSlave) {
            FSlave->kill();
            FSlave->waitForFinished();
        }
        FSlave.reset();
        FPeer.reset();
    }

    void everyTypeInBothWordOrders()
    {
        QVERIFY(StartSlave(MonitorPymodbusSlave));
        struct Case
        {
            const char *Start, *Type;
            QString Registry;
            WordOrder Order;
            const char *Shown;
        };
        const WordOrder L = WordOrder::LittleEndian, B = WordOrder::BigEndian;
        const Case cases[] = {
            {"0", "DINT", Holding, L, "305419896"},
            {"2", "DINT", Holding, B, "305419896"},
            {"0", "DINT", Holding, B, "1450709556"},
            {"4", "DINT", Holding, L, "-1"},
            {"4", "UDINT", Holding, B, "4294967295"},
            {"6", "REAL", Holding, L, "1.0000"},
            {"8", "REAL", Holding, B, "1.0000"},
            {"10", "REAL", Holding, L, "0.1000"},
            {"12", "DOUBLE", Holding, L, "1.50000000"},
            {"16", "DOUBLE", Holding, B, "1.50000000"},
            {"20", "INT", Holding, B, "-1"},
            {"20", "UINT", Holding, L, "65535"},
            {"24", "LINT", Holding, L, "-2"},
            {"0", "UDINT", Input, L, "305419896"},
            {"7", "BIT", Coils, L, "TRUE"},
            {"8", "BIT", Coils, B, "FALSE"},
            {"0", "BIT", Bits, L, "TRUE"},
            {"2", "BIT", Bits, L, "FALSE"},
            {"5000", "INT", Holding, L, "ERROR"}, // beyond the slave's registers
            {"5000", "BIT", Coils, L, "ERROR"},
        };
        TMonitorPoller poller;
        QVERIFY(Connect(poller, Settings()));
        QList<MonitorRequest> requests;
        for (int i = 0; i < int(std::size(cases)); ++i)
            requests << *MonitorPass::PlanRow(
                i, MakeRow(cases[i].Start, cases[i].Type, cases[i].Registry), cases[i].Order,
                QLocale::c());
        const Pass pass = RunPass(poller, requests);
        QVERIFY(pass.Ended);
        for (int i = 0; i < int(std::size(cases)); ++i)
            QVERIFY2(pass.Texts.value(i) == QLatin1String(cases[i].Shown),
                     qPrintable(QStringLiteral("%1 %2 at %3: %4, not %5")
                                    .arg(cases[i].Type, cases[i].Registry, cases[i].Start,
                                         pass.Texts.value(i), cases[i].Shown)));
    }

    void writesReachTheSlave()
    {
        QVERIFY(StartSlave(MonitorPymodbusSlave));
        QLocale::setDefault(QLocale("de_DE")); // DOUBLE texts in the user's locale
        const QList<MonitorRow> rows{
            MakeRow("100", "BIT", Coils, "WRITE", "t"),
            MakeRow("101", "BIT", Coils, "WRITE", "1"),
            MakeRow("102", "BIT", Coils, "WRITE", "7"),
            MakeRow("103", "BIT", Coils, "WRITE", "F"),
            MakeRow("104", "BIT", Coils, "WRITE", "0"),
            MakeRow("105", "BIT", Coils, "WRITE", "abc"),
            MakeRow("300", "UDINT", Holding, "WRITE", "2147483648"),
            MakeRow("302", "REAL", Holding, "WRITE", "1,5"),
            MakeRow("304", "DOUBLE", Holding, "WRITE", "1,5"),
            MakeRow("308", "UDINT", Holding, "WRITE", "-1"),
            MakeRow("310", "INT", Holding, "WRITE", "-2"),
            MakeRow("20", "BIT", Bits, "WRITE", "1"), // read-only areas: nothing is sent
            MakeRow("20", "INT", Input, "WRITE", "1"),
        };
        TMonitorPoller poller;
        QVERIFY(Connect(poller, Settings()));
        const Pass pass = RunPass(poller, Plan(rows, WordOrder::LittleEndian, QLocale()));
        QLocale::setDefault(QLocale::c());
        QVERIFY(pass.Ended);
        QVERIFY(pass.Texts.isEmpty()); // writes show nothing

        TModbusClient check = Settings();
        TModbusClient::Bits bits{};
        QVERIFY(check.ReadCoils(100, 6, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2], bits[3], bits[4], bits[5]}),
                 (QList<bool>{true, true, true, false, false, false}));
        TModbusClient::Words words{};
        QVERIFY(check.ReadHoldingRegisters(300, 12, words));
        QCOMPARE(QList<quint16>(words.cbegin(), words.cbegin() + 12),
                 (QList<quint16>{0, 0,              // UDINT above 2147483647: 0
                                 0, 0,              // REAL "1,5": 0 in every locale
                                 0, 0, 0, 0x3FF8,   // DOUBLE "1,5" under de_DE: 1.5
                                 0xFFFF, 0xFFFF,    // UDINT -1
                                 0xFFFE, 0xAAAA})); // INT -2 writes one register
    }

    // One answer that comes after its request timed out costs that request, not the later ones.
    void aLateAnswerCostsOneRow()
    {
        // The second answer comes a second after its time-out; the others in time, with room
        // for a machine under load.
        QVERIFY(StartSlave(MonitorTimingSlave, {"2", "3", "0"}));
        TMonitorPoller poller;
        QVERIFY(Connect(poller, Settings(2000)));
        QList<MonitorRow> rows;
        for (int a = 10; a < 15; ++a)
            rows << MakeRow(QString::number(a), "INT", Holding);
        const QList<MonitorRequest> requests = Plan(rows);
        Pass pass = RunPass(poller, requests);
        QVERIFY(pass.Ended);
        QCOMPARE(pass.Texts.values(), (QStringList{"10", "ERROR", "12", "13", "14"}));
        pass = RunPass(poller, requests);
        QCOMPARE(pass.Texts.values(), (QStringList{"10", "11", "12", "13", "14"}));
        SlaveLog log(*FSlave);
        QTRY_COMPARE(log.Count("connection"), 2); // the probe, and one kept connection
    }

    // Against a slave that stops answering, Disconnect takes effect at once: the request in
    // flight is cut short, nothing later is sent or reported, and a new connection works.
    void disconnectCutsASilentRequestShort()
    {
        QVERIFY(StartSlave(MonitorTimingSlave, {"0", "0", "2"}));
        SlaveLog log(*FSlave);
        TMonitorPoller poller;
        QVERIFY(Connect(poller, Settings(60000)));
        QList<MonitorRow> rows;
        for (int a = 0; a < 6; ++a)
            rows << MakeRow(QString::number(a), "INT", Input);
        QMap<int, QString> texts;
        connect(&poller, &TMonitorPoller::RowRead,
                [&texts](int Row, const QString &Text) { texts[Row] = Text; });
        QSignalSpy ended(&poller, &TMonitorPoller::PassEnded);
        poller.RunPass(Plan(rows));
        QTRY_COMPARE(log.Count("request"), 3); // the third waits for ever
        QTRY_COMPARE(texts.size(), 2);
        QVERIFY(poller.PassRunning());

        QElapsedTimer clock;
        clock.start();
        poller.Disconnect();
        QVERIFY(!poller.PassRunning());
        QTRY_VERIFY_WITH_TIMEOUT(log.Lines().contains("closed 2"), 20000);
        QVERIFY2(clock.elapsed() < 30000, "the request ran to its time-out");
        QTest::qWait(300);
        QCOMPARE(log.Count("request"), 3);
        QCOMPARE(texts.size(), 2);
        QCOMPARE(ended.size(), 0);

        QVERIFY(Connect(poller, Settings(60000)));
        const Pass pass = RunPass(poller, Plan(rows.mid(0, 2)));
        QCOMPARE(pass.Texts.values(), (QStringList{"0", "1"}));
    }

    // A Stop that comes while the client is between connections (its kept one broke) reaches the
    // connection made next: that request ends at once instead of waiting out its time-out.
    void anAbortReachesTheNextConnection()
    {
        QTcpServer slave; // the kernel takes connections; nothing here ever answers
        QVERIFY(slave.listen(QHostAddress::LocalHost));
        TModbusClient client;
        client.Host = QStringLiteral("127.0.0.1");
        client.Port = slave.serverPort();
        client.TimeOut = 60000;
        QVERIFY(client.Connect());
        QVERIFY(slave.waitForNewConnection(2000));
        slave.nextPendingConnection()->abort(); // the slave drops the kept connection
        const QByteArray readTwo = QByteArray::fromHex("0300000002");
        QVERIFY_THROWS_EXCEPTION(VeloxError, client.Exchange(readTwo));
        QVERIFY(!client.Connected());
        client.Abort(); // Stop, with no connection open
        QElapsedTimer waited;
        waited.start();
        try {
            client.Exchange(readTwo); // connects anew
        } catch (const VeloxError &) {
        }
        QVERIFY2(waited.elapsed() < 30000, "the request waited for its time-out");
    }

    void destroyedWhileARequestWaits()
    {
        QVERIFY(StartSlave(MonitorTimingSlave, {"0", "0", "1"}));
        SlaveLog log(*FSlave);
        QElapsedTimer clock;
        {
            TMonitorPoller poller;
            QVERIFY(Connect(poller, Settings(60000)));
            poller.RunPass(Plan({MakeRow("0", "INT", Holding), MakeRow("1", "INT", Holding)}));
            QTRY_COMPARE(log.Count("request"), 2);
            clock.start();
        }
        QVERIFY2(clock.elapsed() < 30000, "the poller waited for the request's time-out");
        QTRY_VERIFY(log.Lines().contains("closed 2"));
    }

    // Only a failed connect is told as one; a request that fails shows "ERROR", and once the
    // slave is back the next pass connects anew.
    void aFailedConnectAndABrokenConnection()
    {
        TMonitorPoller poller;
        QSignalSpy connected(&poller, &TMonitorPoller::Connected);
        poller.Connect(Settings()); // nothing listens yet
        QVERIFY(connected.wait(10000));
        QCOMPARE(connected.first().first().toBool(), false);

        QVERIFY(StartSlave(MonitorTimingSlave, {"0", "0", "0"}));
        QVERIFY(Connect(poller, Settings(2000)));
        const QList<MonitorRequest> requests =
            Plan({MakeRow("7", "UINT", Holding), MakeRow("8", "UINT", Input)});
        QCOMPARE(RunPass(poller, requests).Texts.values(), (QStringList{"7", "8"}));
        FSlave->kill();
        FSlave->waitForFinished();
        QCOMPARE(RunPass(poller, requests).Texts.values(), (QStringList{"ERROR", "ERROR"}));
        QVERIFY(StartSlave(MonitorTimingSlave, {"0", "0", "0"}));
        QCOMPARE(RunPass(poller, requests).Texts.values(), (QStringList{"7", "8"}));
    }
};

QTEST_GUILESS_MAIN(TestMonitorPoller)
#include "tst_monitorpoller.moc"
