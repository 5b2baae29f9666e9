// The controller queries: discovery, module and channel counts, channel values and the channel
// arrays, hardware addresses, against a simulated controller on a second host.
#include "link/BRUDPConnector.h"
#include "link/ControllerAnswers.h"
#include "platform/ExchangeLock.h"
#include "platform/VeloxError.h"
#include "tests/support/CaseRows.h"
#include "tests/support/SimulatedController.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UnprivilegedUser.h"

#include <QTest>

namespace {

// Every Querying connection sends from Local. Controller is the simulated controller's address on
// the peer host, and answers are keyed by that address.
const QString Local = QStringLiteral("10.77.0.1");
const QString Controller = QStringLiteral("10.77.0.2");
const QString Second = QStringLiteral("10.77.0.3"); // a second controller on the same link
constexpr quint16 CommandPort = ControllerAnswers::CommandPort;
constexpr quint16 DiscoveryPort = ControllerAnswers::DiscoveryPort;
const QByteArray Request = QByteArray::fromHex("FF0402FB");

// A connection set up to talk to the controller from Local.
struct Querying : TUDPConnection
{
    // The default timeout of 300 is well below the connection's default of 1500, so rows whose
    // requests go unanswered finish quickly.
    explicit Querying(int TimeOut = 300)
    {
        SetIPSender(Local);
        SetIPReceiver(Controller);
        SetPortReceiver(CommandPort);
        SetTOut(TimeOut);
    }
};

// Matches Text with its CRC on the command port and plays the answers back at delays of 0, 0.02,
// 0.04 and so on, so several answers arrive in order. An empty Answers list leaves the request
// unanswered, which unansweredCountsAreRetried uses.
ControllerRule Command(const QByteArray &Text, const QList<QByteArray> &Answers)
{
    ControllerRule r{CommandPort, WithCrc(Text), {}};
    double delay = 0;
    for (const QByteArray &a : Answers) {
        r.Replies.append({a, delay});
        delay += 0.02;
    }
    return r;
}

// One row of counts(). Channels starts with "6" in every row, followed by one entry per counted
// module. Total is the sum of the entries, -1 included: 6 + 8 + 4 + 16 = 34 in the second row, and
// 6 + 0 + (-1) = 5 in the third.
struct CountCase
{
    const char *Name;
    QList<ControllerRule> Rules;
    int Modules;          // GetExpansionModuleCnt
    QStringList Channels; // GetChannels's list
    int Total;
};

// Built once and returned by reference, so counts_data() and counts() index the same rows. In the
// third row "M1 many = " answers but does not parse, giving 0, and "2x10" has no rule, giving -1.
// "M3  16 =" still yields 16.
const QList<CountCase> &CountCases()
{
    static const QList<CountCase> cases = {
        {"no modules", {Command("0C", {WithCrc("Slave count = 0")})}, 0, {"6"}, 6},
        {"three modules",
         {Command("0C", {WithCrc("Slave count = 3")}), Command("1x10", {WithCrc("M1 8 = 1x10")}),
          Command("2x10", {WithCrc("M2 4 = 2x10")}), Command("3x10", {WithCrc("M3  16 =")})},
         3,
         {"6", "8", "4", "16"},
         34},
        {"a module's count that does not parse is 0, an unanswered one -1",
         {Command("0C", {WithCrc("Slave count = 2")}), Command("1x10", {WithCrc("M1 many = ")})},
         2,
         {"6", "0", "-1"},
         5},
        {"module count that does not parse",
         {Command("0C", {WithCrc("Slave count = 3x")})},
         -1,
         {"6"},
         6},
    };
    return cases;
}

// One row of channelValues(). Result is what ReadChannelValue returns, and Stored stays empty in
// rows where no answer for channel 2 came.
struct ChannelCase
{
    const char *Name;
    QByteArray ValueID;
    QList<ControllerReply> Replies;
    int Result;
    QByteArray Value;  // ValueStr afterwards ("old" when left alone)
    QByteArray Stored; // the channel arrays' value of channel 2
};

// An answer names its channel after "CH": one for channel 1 is returned, while one for channel 2
// is only stored, trimmed ("CH 2 =  7 " gives "7"). A second reply has delay 0.05 so that it comes
// after the first. A reply from Second ends the wait with 1, and the later valid reply is never
// taken.
const QList<ChannelCase> &ChannelCases()
{
    static const QList<ChannelCase> cases = {
        {"the answer for the channel", "0x101", {{WithCrc("CH 1 = 23.5")}}, 0, "23.5", ""},
        {"an answer for another channel is dropped, but kept in the arrays",
         "0x101",
         {{WithCrc("CH 2 = 7")}, {WithCrc("CH 1 = 5"), 0.05}},
         0,
         "5",
         "7"},
        {"only another channel answers", "0x101", {{WithCrc("CH 2 =  7 ")}}, 1, "old", "7"},
        {"a bad trailer is dropped",
         "0x101",
         {{WithBadCrc("CH 1 = 9")}, {WithCrc("CH 1 = 10"), 0.05}},
         0,
         "10",
         ""},
        {"an answer from another address ends the waiting",
         "0x101",
         {{WithCrc("CH 1 = 3"), 0, Second, CommandPort}, {WithCrc("CH 1 = 4"), 0.05}},
         1,
         "old",
         ""},
        {"a channel that is no number ends the exchange",
         "0x101",
         {{WithCrc("CH one = 3")}},
         1,
         "",
         ""},
    };
    return cases;
}

} // namespace

class TestControllerQueries : public QObject
{
    Q_OBJECT
private slots:
    // Each test function gets its own ScopedUserFolders, released after it.
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    // Two controllers answer, one of them twice and once with a datagram that is no answer.
    void discoveryGivesOneEntryPerController()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        // Second lives on the same peer host, so both entries carry the peer's hardware address.
        QVERIFY(AddPeerAddress(peer, Second));
        const QByteArray info = "Velox CPU \"VX 200\" fw 1.2";
        // Only Controller's first answer counts. Second sends a datagram that is no discovery
        // answer and an answer whose information is not read, which leaves its name and
        // information fields empty.
        START_CONTROLLER(controller, peer,
                         {{DiscoveryPort,
                           Request,
                           {{DiscoveryAnswer(100, info), 0.1},
                            {DiscoveryAnswer(100, "changed its mind"), 0.2},
                            {QByteArray::fromHex("FD6402AABB"), 0.3, Second, DiscoveryPort},
                            // Byte 1 at 83: the information is not read.
                            {DiscoveryAnswer(83, "Velox IO X1"), 0.4, Second, DiscoveryPort}}}});
        Querying c;
        // FindLocalVelox replaces the list, so the stale entry must be gone afterwards.
        QStringList list{"left from before"};
        QCOMPARE(c.FindLocalVelox(&list), 2);
        const QString mac = peer.PeerMac();
        // Entries are address;hardware address;name;information, and the name is the quoted part
        // of the information. The request goes out once, as a broadcast from the discovery port.
        QCOMPARE(list, (QStringList{Controller + ";" + mac + ";VX 200;" + QString::fromLatin1(info),
                                    Second + ";" + mac + ";;"}));
        const QList<HeardDatagram> heard = controller.Heard(1);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].Data, Request);
        QCOMPARE(heard[0].FromPort, DiscoveryPort);
        QCOMPARE(heard[0].ToIP, QStringLiteral("255.255.255.255"));
    }

    // Unlike discovery, the request goes straight to Controller rather than as a broadcast. With a
    // null list, only the number of answers is returned.
    void basicInfoAsksOneController()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer,
                         {{DiscoveryPort, Request, {{DiscoveryAnswer(90, "a b c")}}}});
        Querying c;
        QCOMPARE(c.GetVeloxBasicInfoList(nullptr), 1); // no list: only the count
        const QList<HeardDatagram> heard = controller.Heard(1);
        QCOMPARE(heard.size(), 1);
        QCOMPARE(heard[0].ToIP, Controller);
        QCOMPARE(heard[0].FromIP, Local);
        QCOMPARE(heard[0].FromPort, DiscoveryPort);
    }

    void discoveryWithoutTheLockFindsNothing()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer,
                         {{DiscoveryPort, {}, {{DiscoveryAnswer(90, "x")}}, true}});
        // With the exchange lock held here and the connection interrupted, FindLocalVelox returns
        // 0, empties the list and sends nothing.
        ExchangeLock other(":0");
        QVERIFY(other.Acquire(0));
        Querying c;
        c.Interrupt();
        QStringList list{"old"};
        QCOMPARE(c.FindLocalVelox(&list), 0);
        QVERIFY(list.isEmpty());
        QTest::qWait(200);
        QVERIFY(controller.Heard().isEmpty());
    }

    // As an ordinary user port 23 is refused: the error says why and how to allow it, and the
    // lock is free again.
    void refusedDiscoveryPortSaysHowToAllowIt()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        Querying c;
        QString message;
        {
            // The switch to an ordinary user lasts only for this block, so the message is copied
            // out first. If nothing is thrown, the message stays empty and both checks fail,
            // printing it.
            AsUnprivilegedUser user;
            if (!user.Active())
                QSKIP("needs root, to act as an ordinary user");
            try {
                c.FindLocalVelox(nullptr);
            } catch (const VeloxError &e) {
                message = e.Message();
            }
        }
        QVERIFY2(message.startsWith("Cannot use port 23: ports below 1024 are reserved"),
                 qPrintable(message));
        QVERIFY2(message.contains("sudo setcap cap_net_bind_service=+ep " +
                                  QCoreApplication::applicationFilePath()),
                 qPrintable(message));
        // Acquiring the lock at once shows that FindLocalVelox released it even though it threw.
        ExchangeLock after(":0");
        QVERIFY(after.Acquire(0));
    }

    void counts_data() { AddCaseRows(CountCases()); }
    void counts()
    {
        QFETCH(int, row);
        const CountCase &t = CountCases()[row];
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, t.Rules);
        Querying c;
        // The last argument is the number of attempts: unansweredCountsAreRetried shows 1 sending
        // one request and 2 sending two.
        QCOMPARE(c.GetExpansionModuleCnt(Controller, 3), t.Modules);
        QCOMPARE(c.ExpansionModuleCnt(), t.Modules);
        QStringList channels{"kept"};
        // GetChannels appends after "kept" and returns the sum of what it appended.
        QCOMPARE(c.GetChannels(channels), t.Total);
        QCOMPARE(channels, QStringList{"kept"} + t.Channels);
    }

    void unansweredCountsAreRetried()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer,
                         {Command("0C", {WithCrc("Slave count = 2")}), Command("1x10", {})});
        Querying c;
        QCOMPARE(c.GetExpansionModuleCnt(Controller, 1), 2);
        // Module 1 is asked twice and never answers, so its count is -1.
        QCOMPARE(c.GetChannelCnt(Controller, 1, 2), -1);
        QCOMPARE(controller.Heard(3).size(), 3); // the module count once, the channels twice
        // Nobody answers at this address: -1, and the count known before stays.
        QCOMPARE(c.GetExpansionModuleCnt(Second, 2), -1);
        QCOMPARE(c.ExpansionModuleCnt(), 2);
    }

    void channelValues_data() { AddCaseRows(ChannelCases()); }
    void channelValues()
    {
        QFETCH(int, row);
        const ChannelCase &t = ChannelCases()[row];
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QVERIFY(AddPeerAddress(peer, Second));
        START_CONTROLLER(controller, peer, {{CommandPort, WithCrc(t.ValueID), t.Replies}});
        Querying c;
        // The arrays are sized first so that answers can be stored by channel and channel 2's
        // value read back.
        c.InitResponseArray(10);
        QByteArray value = "old";
        const QDateTime before = QDateTime::currentDateTime();
        QCOMPARE(c.ReadChannelValue(t.ValueID, value, false), t.Result);
        QCOMPARE(value, t.Value);
        QCOMPARE(c.AnsValid(), t.Result == 0);
        // RequestedChannel is 101 for "0x101" in every row, whatever the answer was.
        QCOMPARE(c.RequestedChannel(), 101);
        QCOMPARE(c.GetChannelVal(2), t.Stored);
        if (t.Result == 0) {
            QCOMPARE(c.GetChannelVal(1), t.Value);
            // Channel 1's time stamp must be no older than one second before the request.
            QVERIFY(c.GetChannelDT(1) >= before.addMSecs(-1000));
        }
        const QList<HeardDatagram> heard = controller.Heard(1);
        // value() gives an empty datagram when nothing was heard, so a missing request fails the
        // comparison instead of indexing out of range.
        QCOMPARE(heard.value(0).Data, WithCrc(t.ValueID));
        QCOMPARE(heard.value(0).FromIP, Local);
    }

    void requestWithoutChannelNumberIsNotSent()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, {{CommandPort, {}, {}, true}});
        Querying c;
        QByteArray value = "old";
        // Neither "0C" nor "0x1a" is taken as a channel request: each returns 1 without sending,
        // and the value is cleared.
        QCOMPARE(c.ReadChannelValue("0C", value, false), 1);
        QCOMPARE(c.ReadChannelValue("0x1a", value, false), 1);
        QVERIFY(value.isEmpty());
        QTest::qWait(200);
        QVERIFY(controller.Heard().isEmpty());
    }

    void channelArraysHoldTheirSize()
    {
        // Before any InitResponseArray, reads give empty results, and sizes of 0 and -3 are
        // accepted. After sizing to 4, indices -1 and 4 give empty and null results, and the
        // unfilled index 3 gives an empty value.
        TUDPConnection c;
        QCOMPARE(c.GetChannelVal(0), QByteArray());
        c.InitResponseArray(0);
        c.InitResponseArray(-3);
        QVERIFY(c.GetChannelDT(0).isNull());
        c.InitResponseArray(4);
        QCOMPARE(c.GetChannelVal(-1), QByteArray());
        QCOMPARE(c.GetChannelVal(3), QByteArray());
        QVERIFY(c.GetChannelDT(4).isNull());
    }

    void hardwareAddresses()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        const struct
        {
            QString Address;
            bool Found;
            QString After;
        } cases[] = {
            {Controller, true, peer.PeerMac()},
            {"0.0.0.0", false, "0.0.0.0"},
            {"192.0.2.1", false, "192.0.2.1"}, // behind no route
            {"not an address", false, "not an address"},
        };
        // GetMacAdress replaces the address with the hardware address on success and leaves it
        // unchanged on failure, whether the address is unspecified, unroutable or not an address.
        for (const auto &t : cases) {
            QString a = t.Address;
            QCOMPARE(TUDPConnection::GetMacAdress(a), t.Found);
            QCOMPARE(a, t.After);
        }
    }

private:
    std::unique_ptr<ScopedUserFolders> FFolders;
};

QTEST_GUILESS_MAIN(TestControllerQueries)
#include "tst_controllerqueries.moc"
