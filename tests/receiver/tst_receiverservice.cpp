// The receiver service without a window: its drain with the refresh schedule and what a view
// may do at a refresh point, the bound on a queued datagram's wait, and the keep-alive traffic
// to a second host on a veth pair.
#include "link/BRUDPConnector.h"
#include "receiver/DrainSchedule.h"
#include "receiver/ReceiverService.h"
#include "receiver/ReceiverView.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>

namespace {

const UdpSocketBinding FromPeer{"10.77.0.1", 58000, "10.77.0.2", 40001};

// A view that records what the service asks of it and may act at a refresh point.
class RecordingView : public IReceiverView
{
public:
    TPacketReceiver::ListingOptions Options{"10.77.0.1", false, true};
    QList<bool> Refreshes; // Final of each refresh point
    int CounterChanges = 0;
    int Ended = 0;
    std::function<void()> AtFirstRefresh;
    // A refresh that shows new rows takes this long, as a long list's does.
    const PacketListModel *List = nullptr;
    int SlowRefreshMs = 0;
    int ShownRows = 0;

    TPacketReceiver::ListingOptions ListingOptions() const override { return Options; }
    void DrainRefresh(bool Final) override
    {
        Refreshes << Final;
        if (AtFirstRefresh) {
            auto act = std::exchange(AtFirstRefresh, nullptr);
            act();
        }
        QCoreApplication::processEvents();
        if (List && List->rowCount() != ShownRows) {
            ShownRows = List->rowCount();
            QThread::msleep(static_cast<unsigned long>(SlowRefreshMs));
        }
    }
    void PacketCounterChanged() override { ++CounterChanges; }
    void DrainEnded() override { ++Ended; }
};

QByteArray Numbered(int i)
{
    return QByteArray::number(i);
}

} // namespace

class TestReceiverService : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;

    static QStringList Rows(TReceiverService &r)
    {
        QStringList rows;
        for (int i = 0; i < r.State().List.StoredRows(); ++i)
            rows << r.State().List.CellText(i, 0) + ":" + r.State().List.CellText(i, 4);
        return rows;
    }
    static QStringList Expected(int First, int Count)
    {
        QStringList rows;
        for (int i = 0; i < Count; ++i)
            rows << QStringLiteral("%1:%2").arg(i + 1).arg(First + i);
        return rows;
    }

private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    void drainRefreshesAsScheduled_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("refreshes");
        QTest::newRow("1") << 1 << QList<int>{0};
        QTest::newRow("5") << 5 << QList<int>{0};
        QTest::newRow("6") << 6 << QList<int>{2, 4, 6, 0};
        QTest::newRow("9") << 9 << QList<int>{2, 4, 6, 8, 0};
        QTest::newRow("12") << 12 << QList<int>{5, 10, 0};
    }
    void drainRefreshesAsScheduled()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, refreshes);
        TReceiverService r;
        RecordingView view;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        for (int i = 0; i < n; ++i)
            r.TakeDatagram(Numbered(i), FromPeer);
        QVERIFY(r.DrainTimer()->isActive());
        QTRY_COMPARE(view.Ended, 1);
        QCOMPARE(r.LastDrainRefreshes(), refreshes);
        QCOMPARE(view.Refreshes.count(true), 1); // the last one only
        QCOMPARE(Rows(r), Expected(0, n));
        QCOMPARE(r.State().List.rowCount(), n); // all published to the view
        QVERIFY(r.State().Queue.IsEmpty());
        QCOMPARE(view.CounterChanges, n);
    }

    // A refresh that takes longer than the pause between publications: the next publication
    // still waits that pause after it, instead of every refresh point publishing its five rows.
    void aSlowRefreshDoesNotMakeEveryRefreshPublish()
    {
        TReceiverService r;
        RecordingView view;
        view.SlowRefreshMs = TReceiverService::RefreshPublishMs + 10;
        view.List = &r.State().List;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        int publications = 0;
        connect(&r.State().List, &PacketListModel::RowsPublished, [&] { ++publications; });
        for (int i = 0; i < 30; ++i)
            r.TakeDatagram(Numbered(i), FromPeer);
        r.Drain();
        QCOMPARE(view.Refreshes.size(), 7); // after records 5, 10, ... 30, and the last one
        // The first refresh point and the last one publish (6 of the 7 did before); listing five
        // records between two others takes far less than the pause, and only a machine that
        // stalled for the whole pause there twice would publish more than 4 times.
        QVERIFY2(publications <= 4, qPrintable(QString::number(publications)));
        QCOMPARE(r.State().List.rowCount(), 30);
    }

    void aBurstIsDrainedAPauseAfterItsLastDatagram()
    {
        // The drain timer is not restarted per datagram: its tick 250 ms after the first one
        // must wait out the rest of the pause after the second.
        TReceiverService r;
        RecordingView view;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        QElapsedTimer sinceFirst, sinceLast;
        sinceFirst.start();
        r.TakeDatagram(Numbered(0), FromPeer);
        QTimer::singleShot(200, [&] {
            r.TakeDatagram(Numbered(1), FromPeer);
            sinceLast.start();
        });
        QTRY_COMPARE_WITH_TIMEOUT(r.State().List.StoredRows(), 2, 3000);
        // (A machine too busy to take the second in time lets the bound drain them.)
        QVERIFY2(sinceLast.elapsed() >= DrainDelayMs - 1 ||
                     sinceFirst.elapsed() >= MaxQueueWaitMs - 1,
                 qPrintable(QString::number(sinceLast.elapsed())));
        QCOMPARE(view.Ended, 1);

        // A Stop during the rest of a pause leaves no shortened interval behind.
        r.TakeDatagram(Numbered(2), FromPeer);
        QTest::qWait(100);
        r.TakeDatagram(Numbered(3), FromPeer);
        QTest::qWait(200); // the tick came and waits out the rest
        r.Stop();
        QVERIFY(!r.DrainTimer()->isActive());
        QCOMPARE(r.DrainTimer()->interval(), DrainDelayMs);
    }

    void ownBroadcastIsNotQueued()
    {
        TReceiverService r;
        r.TakeDatagram("BRTallyport Broadcast Keepalive Packet",
                       {"10.77.0.1", 58000, "10.77.0.1", 58000});
        QVERIFY(r.State().Queue.IsEmpty());
        QVERIFY(!r.DrainTimer()->isActive());
    }

    // What a view may do at the first refresh point of a drain of 12.
    void actionsAtARefreshPoint_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("queued");
        QTest::newRow("close") << "close" << Expected(0, 5) << 7;
        QTest::newRow("stop") << "stop" << Expected(0, 12) << 0;
        QTest::newRow("open again") << "open" << Expected(0, 5) << 0;
        QTest::newRow("clear") << "clear" << Expected(5, 7) << 0;
        QTest::newRow("datagram") << "datagram" << Expected(0, 12) << 1;
    }
    void actionsAtARefreshPoint()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, rows);
        QFETCH(int, queued);
        TReceiverService r;
        RecordingView view;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        for (int i = 0; i < 12; ++i)
            r.TakeDatagram(Numbered(i), FromPeer);
        view.AtFirstRefresh = [&] {
            if (action == "close")
                r.Close();
            else if (action == "stop")
                r.Stop();
            else if (action == "open")
                r.Open(QStringLiteral("127.0.0.1"), 0); // Start drops what was counted
            else if (action == "clear")
                r.State().ClearList();
            else
                r.TakeDatagram(Numbered(12), FromPeer);
        };
        r.Drain();
        QCOMPARE(view.Ended, 1);
        QVERIFY(!r.Draining());
        QCOMPARE(Rows(r), rows);
        QCOMPARE(r.State().Queue.Count(), queued);
        if (action == "datagram") {
            // Listed by the next drain, after the batch.
            QTRY_COMPARE(view.Ended, 2);
            QCOMPARE(r.LastDrainRefreshes(), QList<int>{0});
            QCOMPARE(Rows(r), Expected(0, 13));
        }
        if (action == "close" || action == "stop") {
            QTest::qWait(1200); // nothing more is drained while stopped or closed
            QCOMPARE(view.Ended, 1);
        }
    }

    void steadyStreamIsDrainedWithinTheBound()
    {
        // A datagram every 100 ms never leaves the 250 ms pause: the oldest one's wait bounds
        // the drain instead.
        TReceiverService r;
        RecordingView view;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        int sent = 0;
        qint64 firstListedAt = -1;
        QElapsedTimer clock;
        clock.start();
        QTimer stream;
        QObject::connect(&stream, &QTimer::timeout, [&] {
            if (sent < 30)
                r.TakeDatagram(Numbered(sent++), FromPeer);
        });
        stream.start(100);
        QTRY_VERIFY_WITH_TIMEOUT(r.State().List.StoredRows() > 0, 3000);
        firstListedAt = clock.elapsed();
        QVERIFY2(sent < 30, "nothing was listed while the stream ran");
        QVERIFY(firstListedAt >= 900); // not before the bound: a burst still waits for its pause
        QTRY_COMPARE_WITH_TIMEOUT(r.State().List.StoredRows(), 30, 5000);
        QCOMPARE(Rows(r), Expected(0, 30));
    }

    void aStreamThatCameDuringALongRefreshIsDrainedAtTheBound()
    {
        // The first refresh point of a drain holds a nested event loop for longer than the
        // bound (a modal box), while the stream goes on. Meanwhile the bound is not armed (the
        // drain that runs cannot start another: armed, it ran out at once after every datagram);
        // once that drain ends, the next one follows with the stream still running.
        TReceiverService r;
        RecordingView view;
        r.SetView(&view);
        r.State().MacLookup = [](QString &) { return false; };
        int boundRanOutInTheBox = 0;
        bool inTheBox = false;
        QObject::connect(r.MaxWaitTimer(), &QTimer::timeout, [&] {
            if (inTheBox)
                ++boundRanOutInTheBox;
        });
        view.AtFirstRefresh = [&] {
            inTheBox = true;
            QEventLoop modal;
            QTimer::singleShot(MaxQueueWaitMs + 300, &modal, &QEventLoop::quit);
            modal.exec();
            inTheBox = false;
        };
        constexpr int Total = 80;
        int sent = 0;
        QTimer stream;
        QObject::connect(&stream, &QTimer::timeout, [&] {
            if (sent < Total)
                r.TakeDatagram(Numbered(sent++), FromPeer);
        });
        stream.start(50);
        QTRY_COMPARE_WITH_TIMEOUT(view.Ended, 1, 5000);
        QCOMPARE(boundRanOutInTheBox, 0);
        QTRY_COMPARE_WITH_TIMEOUT(view.Ended, 2, 5000);
        QVERIFY(sent < Total); // drained by the bound, not by a pause of the stream
        QTRY_COMPARE_WITH_TIMEOUT(r.State().List.StoredRows(), Total, 8000);
        QCOMPARE(Rows(r), Expected(0, Total));
    }

    void keepAliveGoesToEveryListedPeer()
    {
        PeerHost peer;
        if (!peer.Ready())
            QSKIP(qPrintable("no second host: " + peer.Error()));
        auto listener = peer.Start({PeerPython, "-c", PeerListen, "58000", "3"});
        const QString failed = WaitUntilReady(*listener);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(listener->readLine().trimmed(), QByteArray("ready"));

        TReceiverService r;
        r.KeepAliveTimer()->setInterval(500);
        r.Open(peer.LocalAddress(), 58000);
        r.StartKeepAlive();
        // Nobody is listed yet: nothing is sent.
        QTest::qWait(700);
        r.TakeDatagram("hello", {peer.LocalAddress(), 58000, peer.PeerAddress(), 40001});
        QTRY_COMPARE(r.State().PeerAddresses, QStringList{peer.PeerAddress()});
        QTRY_VERIFY_WITH_TIMEOUT(listener->state() == QProcess::NotRunning, 10000);
        const QList<QByteArray> lines = listener->readAll().trimmed().split('\n');
        QVERIFY2(lines.size() >= 2, listener->readAllStandardError().constData());
        for (const QByteArray &line : lines)
            QCOMPARE(line, QByteArray("2e " + peer.LocalAddress().toLatin1() + " 58000"));
        r.Stop();
        QVERIFY(!r.KeepAliveTimer()->isActive());
    }
};

QTEST_MAIN(TestReceiverService)
#include "tst_receiverservice.moc"
