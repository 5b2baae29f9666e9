// The command exchange with a controller: what is sent, which answers count and how they read,
// the command client's reopening, and the exchange lock shared by every process of the user.
#include "link/BRUDPConnector.h"
#include "link/ControllerAnswers.h"
#include "platform/ExchangeLock.h"
#include "tests/support/CaseRows.h"
#include "tests/support/SimulatedController.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const QString Local = QStringLiteral("10.77.0.1");
const QString Controller = QStringLiteral("10.77.0.2");
const QString Stranger = QStringLiteral("10.77.0.3"); // another address of the peer
constexpr quint16 CommandPort = ControllerAnswers::CommandPort;

// A connection configured the way its owner does it, listening on Local.
struct Configured : TUDPConnection
{
    Configured()
    {
        SetIPSender(Local);
        SetPortSender(0);
        Init();
        SetUDPConnActive(true);
    }
    using TUDPConnection::LockUDP;
    using TUDPConnection::UnlockUDP;
};

struct ExchangeCase
{
    const char *Name;
    QByteArray Command;
    bool AppendCRC;
    bool CheckRespondIP;
    QList<ControllerReply> Replies;
    QStringList Lines;
    bool Result;
};

QString CrcFail(const QByteArray &Datagram)
{
    return QStringLiteral("CRC FAIL: ") + QString::fromUtf8(Datagram);
}

const QList<ExchangeCase> &ExchangeCases()
{
    static const QList<ExchangeCase> cases = {
        {"answer with a good trailer",
         "0C",
         true,
         true,
         {{WithCrc("Slave count = 3")}},
         {"Slave count = 3"},
         true},
        {"answer with a bad trailer: still true, the whole answer after CRC FAIL",
         "0C",
         true,
         true,
         {{WithBadCrc("Slave count = 3")}},
         {CrcFail(WithBadCrc("Slave count = 3"))},
         true},
        {"one-byte answer fails the check", "0C", true, true, {{"K"}}, {"CRC FAIL: K"}, true},
        {"without CRC: the text up to the first zero byte",
         "status",
         false,
         true,
         {{QByteArray("ready\0junk", 10)}},
         {"ready"},
         true},
        {"every answer a line, in order",
         "status",
         false,
         true,
         {{"first"}, {"second", 0.1}, {QString::fromUtf8("tření °C").toUtf8(), 0.2}},
         {"first", "second", QString::fromUtf8("tření °C")},
         true},
        {"answers from another address or port are ignored",
         "status",
         false,
         true,
         {{"from a stranger", 0, Stranger, CommandPort},
          {"from another port", 0.05, Controller, 57998},
          {"mine", 0.1}},
         {"mine"},
         true},
        {"without the address check a stranger counts, another port still not",
         "status",
         false,
         false,
         {{"from a stranger", 0, Stranger, CommandPort},
          {"from another port", 0.05, Controller, 57998}},
         {"from a stranger"},
         true},
        {"no answer", "0C", true, true, {}, {}, false},
    };
    return cases;
}

// The lock test's second process: one exchange, then what it got.
int RunExchangeProbe(const QStringList &Args)
{
    Configured c;
    QStringList answer;
    const bool ok = c.SendUDPCmd(Args.value(0), Args.value(1).toLatin1(), Args.value(2).toInt(),
                                 answer, true, true);
    std::printf("result %d %s\n", ok ? 1 : 0, qPrintable(answer.join(u'|')));
    return 0;
}

} // namespace

class TestControllerExchange : public QObject
{
    Q_OBJECT
private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    void answersBecomeLines_data() { AddCaseRows(ExchangeCases()); }
    void answersBecomeLines()
    {
        QFETCH(int, row);
        const ExchangeCase &t = ExchangeCases()[row];
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QVERIFY(AddPeerAddress(peer, Stranger));
        const QByteArray sent = t.AppendCRC ? WithCrc(t.Command) : t.Command;
        START_CONTROLLER(controller, peer, {{CommandPort, sent, t.Replies}});

        Configured c;
        QVERIFY(c.UDPConnActive());
        QStringList answer{"left from before"};
        QCOMPARE(c.SendUDPCmd(Controller, t.Command, 400, answer, t.AppendCRC, t.CheckRespondIP),
                 t.Result);
        QCOMPARE(answer, t.Lines);
        QVERIFY(!c.UDPConnActive()); // the listener stays off after an exchange

        const QList<HeardDatagram> heard = controller.Heard(1);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].Data, sent);
        QCOMPARE(heard[0].Port, CommandPort);
        QCOMPARE(heard[0].FromIP, Local);
        QCOMPARE(heard[0].FromPort, CommandPort);
    }

    void emptyCommandIsSentAndNotWaitedFor()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        // An answer would come well within the wait; the exchange does not wait for it.
        START_CONTROLLER(controller, peer, {{CommandPort, {}, {{"late", 0.2}}}});
        Configured c;
        QStringList answer{"left from before"};
        QVERIFY(!c.SendUDPCmd(Controller, {}, 5000, answer, false, true));
        QVERIFY(answer.isEmpty());
        const QList<HeardDatagram> heard = controller.Heard(1);
        QCOMPARE(heard.size(), 1);
        QVERIFY(heard[0].Data.isEmpty());
    }

    // The command client keeps its socket while the settings stay: an answer that came after
    // one exchange ended is still queued for the next. A reopening drops it.
    void clientIsReopenedOnlyWhenASettingDiffers_data()
    {
        QTest::addColumn<int>("secondTimeOut");
        QTest::addColumn<QStringList>("secondLines");
        QTest::newRow("same settings: kept") << 300 << QStringList{"late", "second"};
        QTest::newRow("other time-out: reopened") << 350 << QStringList{"second"};
    }
    void clientIsReopenedOnlyWhenASettingDiffers()
    {
        QFETCH(int, secondTimeOut);
        QFETCH(QStringList, secondLines);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(
            controller, peer,
            {{CommandPort, "one", {{"first"}, {"late", 0.6}}}, {CommandPort, "two", {{"second"}}}});
        Configured c;
        QStringList answer;
        QVERIFY(c.SendUDPCmd(Controller, "one", 300, answer, false, true));
        QCOMPARE(answer, QStringList{"first"});
        QTRY_COMPARE(controller.SentTimes().size(), 2); // "late" is on its way or there
        QTest::qWait(100);
        QVERIFY(c.SendUDPCmd(Controller, "two", secondTimeOut, answer, false, true));
        QCOMPARE(answer, secondLines);
    }

    void lockNotObtainedSendsNothing()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, {{CommandPort, {}, {{"answer"}}, true}});
        ExchangeLock other(":0");
        QVERIFY(other.Acquire(0));
        Configured c;
        c.Interrupt(); // the lock wait ends at once instead of after 10 s
        QStringList answer{"kept"};
        QVERIFY(!c.SendUDPCmd(Controller, "0C", 300, answer, true, true));
        QCOMPARE(answer, QStringList{"kept"});
        QTest::qWait(200);
        QVERIFY(controller.Heard().isEmpty());
        other.Release();
        QVERIFY(!c.LockUDP(false)); // interrupted for good
    }

    void interruptEndsTheAnswerWait()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, {{CommandPort, "status", {{"one"}}}});
        Configured c;
        QStringList answer;
        std::atomic<int> result{-1};
        // Without the interruption the exchange would wait a minute after the answer.
        std::thread exchange(
            [&] { result = c.SendUDPCmd(Controller, "status", 60000, answer, false, true); });
        QTRY_COMPARE(controller.SentTimes().size(), 1);
        QTest::qWait(100);
        c.Interrupt();
        QTRY_VERIFY_WITH_TIMEOUT(result != -1, 20000);
        exchange.join();
        QCOMPARE(result.load(), 1);
        QCOMPARE(answer, QStringList{"one"});
        ExchangeLock after(":0");
        QVERIFY(after.Acquire(0)); // released on the way out
    }

    // Another process holds the lock for its exchange; ours waits and goes only after it.
    void lockIsSharedBetweenProcesses()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        constexpr int ProbeTimeOutMs = 1500; // longer than the controller takes to answer it
        START_CONTROLLER(controller, peer,
                         {{CommandPort, WithCrc("slow"), {{WithCrc("slow done"), 0.8}}},
                          {CommandPort, WithCrc("fast"), {{WithCrc("fast done")}}}});
        QProcess probe;
        probe.start(QCoreApplication::applicationFilePath(),
                    {"--exchange-probe", Controller, "slow", QString::number(ProbeTimeOutMs)});
        QVERIFY(probe.waitForStarted());
        const QList<HeardDatagram> first = controller.Heard(1);
        QCOMPARE(first.size(), 1); // the probe holds the lock now and waits for its answer
        QCOMPARE(first[0].Data, WithCrc("slow"));

        Configured c;
        QStringList answer;
        QVERIFY(c.SendUDPCmd(Controller, "fast", 300, answer, true, true));
        QCOMPARE(answer, QStringList{"fast done"});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("result 1 slow done"));

        const QList<HeardDatagram> heard = controller.Heard(2);
        QCOMPARE(heard.size(), 2);
        QCOMPARE(heard[1].Data, WithCrc("fast"));
        // Ours left only after the probe had its answer and its wait after it was over.
        const double answered = controller.SentTimes().value(0);
        QVERIFY2(heard[1].Time > answered + ProbeTimeOutMs / 2000.0,
                 qPrintable(QStringLiteral("ours at %1, the probe's answer at %2")
                                .arg(heard[1].Time)
                                .arg(answered)));
    }

private:
    std::unique_ptr<ScopedUserFolders> FFolders;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--exchange-probe"))
        return RunExchangeProbe(args.mid(2));
    TestControllerExchange test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_controllerexchange.moc"
