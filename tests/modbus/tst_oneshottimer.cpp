// One-shot timers: each callback runs once on the main thread, never reaches a destroyed
// object, and leaves the table as the module promises, also when it raises.
#include "common/VeloxApplication.h"
#include "modbus/OneShotTimer.h"
#include "platform/VeloxError.h"
#include "tests/support/ModalBoxes.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <thread>

namespace {

// A receiver that counts its calls and can arm itself again.
class Receiver : public QObject
{
public:
    int Calls = 0;
    int Rearm = 0;   // how many more times a call arms the next one
    int DelayMs = 0; // of the timers it arms itself
    int WorkMs = 0;  // how long each call takes
    QList<qint64> StartedMs, ArmedMs;
    QList<quintptr> Ids;
    QList<qsizetype> EntriesDuringCall;
    QElapsedTimer Clock;

    void Tick()
    {
        StartedMs << Clock.elapsed();
        ++Calls;
        EntriesDuringCall << OneShotTimer::OSTTimers().size();
        if (WorkMs > 0)
            QThread::msleep(static_cast<unsigned long>(WorkMs));
        ArmedMs << Clock.elapsed(); // the work is done; the re-arming follows
        if (Rearm-- > 0)
            Ids << SetOSTTimerObj(static_cast<quint32>(DelayMs), {this, &Receiver::Tick});
    }
};

} // namespace

class TestOneShotTimer : public QObject
{
    Q_OBJECT
private slots:
    void cleanup() { QTRY_VERIFY(OneShotTimer::OSTTimers().isEmpty()); }

    void runsOnceEvenWhenSlowerThanItsDelay()
    {
        Receiver r;
        r.WorkMs = 60;
        const quintptr id = SetOSTTimerObj(5, {&r, &Receiver::Tick});
        QVERIFY(id != 0);
        QCOMPARE(OneShotTimer::OSTTimers(), QList<quintptr>{id});
        QTRY_COMPARE(r.Calls, 1);
        QCOMPARE(r.EntriesDuringCall, QList<qsizetype>{1}); // its own entry while it runs
        QTest::qWait(200);
        QCOMPARE(r.Calls, 1);
        QVERIFY(OneShotTimer::OSTTimers().isEmpty());
    }

    void aSelfRearmingChainHoldsOneEntryBetweenCalls()
    {
        Receiver r;
        r.Rearm = 4;
        r.DelayMs = 40;
        r.WorkMs = 30;
        r.Clock.start();
        r.Ids << SetOSTTimerObj(40, {&r, &Receiver::Tick});
        int samples = 0;
        while (r.Calls < 5) {
            QVERIFY2(r.Clock.elapsed() < 10000, "the chain stopped");
            QCOMPARE(OneShotTimer::OSTTimers().size(), 1);
            ++samples;
            QTest::qWait(3);
        }
        QVERIFY(samples > 5);
        QCOMPARE(r.Ids.size(), 5);
        for (int i = 1; i < r.Ids.size(); ++i) // armed while its predecessor's entry was present
            QVERIFY(r.Ids[i] != r.Ids[i - 1] && r.Ids[i] != 0);
        QCOMPARE(r.EntriesDuringCall, (QList<qsizetype>{1, 1, 1, 1, 1}));
        // Each call comes a delay after the previous one's work, not after it started (measured
        // from just before the re-arming: a busy machine may hold the thread between that and
        // the call's end).
        for (int i = 1; i < r.Calls; ++i)
            QVERIFY2(r.StartedMs[i] - r.ArmedMs[i - 1] >= r.DelayMs - 2,
                     qPrintable(QStringLiteral("call %1 came %2 ms after the previous one's work")
                                    .arg(i)
                                    .arg(r.StartedMs[i] - r.ArmedMs[i - 1])));
    }

    void twoTimersWithTheSameMethod()
    {
        Receiver r;
        const quintptr first = SetOSTTimerObj(10, {&r, &Receiver::Tick});
        const quintptr second = SetOSTTimerObj(10, {&r, &Receiver::Tick});
        QVERIFY(first != 0 && second != 0 && first != second);
        QCOMPARE(OneShotTimer::OSTTimers().size(), 2);
        QTRY_COMPARE(r.Calls, 2);
    }

    void anExceptionRemovesTheEntryAndReachesTheErrorBox()
    {
        QObject owner;
        int calls = 0;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { QTest::keyClick(b, Qt::Key_Return); });
        ModalWatchdog watchdog;
        SetOSTTimerObj(5, {&owner, [&calls] {
                               ++calls;
                               throw VeloxError("The pass could not be armed.");
                           }});
        QTRY_VERIFY(seen.Shown);
        QCOMPARE(calls, 1);
        QCOMPARE(seen.Text, QStringLiteral("The pass could not be armed."));
        QCOMPARE(seen.Title, QString::fromLatin1(VeloxApplication::Title));
        QVERIFY(OneShotTimer::OSTTimers().isEmpty());
        // Timers go on working after it.
        Receiver r;
        SetOSTTimerObj(5, {&r, &Receiver::Tick});
        QTRY_COMPARE(r.Calls, 1);
    }

    void aDestroyedReceiverIsNeverCalled()
    {
        int calls = 0;
        auto *gone = new QObject;
        SetOSTTimerObj(20, {gone, [&calls] { ++calls; }});
        QCOMPARE(OneShotTimer::OSTTimers().size(), 1);
        delete gone;
        QVERIFY(OneShotTimer::OSTTimers().isEmpty());
        QTest::qWait(100);
        QCOMPARE(calls, 0);
    }

    void aCallbackMayDestroyItsReceiver()
    {
        QPointer<Receiver> r = new Receiver;
        Receiver *raw = r.data();
        SetOSTTimerObj(5, {raw, [raw] {
                               ++raw->Calls;
                               delete raw;
                           }});
        QTRY_VERIFY(r.isNull());
        QVERIFY(OneShotTimer::OSTTimers().isEmpty());
    }

    void armingThatFailsRecordsNothing()
    {
        Receiver r;
        QCOMPARE(SetOSTTimerObj(5, {}), quintptr(0)); // no object
        quintptr fromThread = 1;
        std::thread other([&] { fromThread = SetOSTTimerObj(5, {&r, &Receiver::Tick}); });
        other.join();
        QCOMPARE(fromThread, quintptr(0)); // not the main thread
        QVERIFY(OneShotTimer::OSTTimers().isEmpty());
        QTest::qWait(50);
        QCOMPARE(r.Calls, 0);
    }
};

int main(int argc, char **argv)
{
    VeloxApplication app(argc, argv);
    TestOneShotTimer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_oneshottimer.moc"
