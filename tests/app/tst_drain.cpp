// The drain under what a user does while it lets the window take input, and under a steady
// stream. The main window listens on a veth pair; a second host sends to it. This test also runs
// in the AddressSanitizer build (test.sh), where a window deleted under its drain is caught.
#include "app/ReceiverSettings.h"
#include "app/uPLCVirtualize.h"
#include "platform/RegistryKey.h"
#include "receiver/PacketListModel.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

namespace {

constexpr int Port = 58123; // not the default, so that the stored port tells
constexpr int Burst = 12;   // refreshes after rows 5 and 10 and at the end

// What the user does at the drain's first refresh point.
enum class AtRefresh
{
    CloseBox,
    CloseBoxDeletes, // the program's main window deletes itself on close
    Stop,
    StopAndStart,
    Clear,
    DatagramArrives,
};

} // namespace

Q_DECLARE_METATYPE(AtRefresh)

class TestDrain : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    QPointer<TfrmServer> W;

    PacketListModel &List() { return *W->PacketList(); }
    QString Cell(int row, int col) { return List().CellText(row, col); }

    void Start()
    {
        W->ePort->setValue(Port);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
    }

    // The datagrams numbered from .. to - 1, each holding its number.
    QList<PeerDatagram> Numbered(int from, int to) const
    {
        QList<PeerDatagram> datagrams;
        for (int i = from; i < to; ++i)
            datagrams.append({FPeer->LocalAddress(), Port, QByteArray::number(i)});
        return datagrams;
    }
    void Send(const QList<PeerDatagram> &datagrams)
    {
        QCOMPARE(FPeer->SendDatagrams(datagrams), 0);
    }

    // The rows hold the datagrams numbered First.., each once, in order, numbered from 1.
    void CheckRows(int First, int Count)
    {
        QCOMPARE(List().rowCount(), Count);
        for (int i = 0; i < Count; ++i) {
            QCOMPARE(Cell(i, 0), QString::number(i + 1));
            QCOMPARE(Cell(i, 4), QString::number(First + i));
        }
    }

private slots:
    void init()
    {
        FFolders = std::make_unique<ScopedUserFolders>();
        FPeer = std::make_unique<PeerHost>();
        SKIP_WITHOUT_PEER(*FPeer);
        W = new TfrmServer;
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W));
    }
    void cleanup()
    {
        delete W.data();
        FPeer.reset();
        FFolders.reset();
    }

    void actionsAtARefreshPoint_data()
    {
        QTest::addColumn<AtRefresh>("action");
        QTest::newRow("close box") << AtRefresh::CloseBox;
        QTest::newRow("close box, window deletes itself") << AtRefresh::CloseBoxDeletes;
        QTest::newRow("stop") << AtRefresh::Stop;
        QTest::newRow("stop and start") << AtRefresh::StopAndStart;
        QTest::newRow("clear") << AtRefresh::Clear;
        QTest::newRow("a datagram arrives") << AtRefresh::DatagramArrives;
    }
    void actionsAtARefreshPoint()
    {
        QFETCH(AtRefresh, action);
        ModalWatchdog watchdog;
        SeenBox clearBox;
        if (action == AtRefresh::CloseBoxDeletes)
            W->setAttribute(Qt::WA_DeleteOnClose);
        Start();

        // The first refresh of the drain shows rows 1 to 5, then lets the window take input:
        // the action is queued then and runs right there.
        bool acted = false;
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(&List(), &QAbstractItemModel::rowsInserted, this, [&, once] {
            disconnect(*once);
            QMetaObject::invokeMethod(
                this,
                [&] {
                    acted = true;
                    switch (action) {
                    case AtRefresh::CloseBox:
                    case AtRefresh::CloseBoxDeletes:
                        W->windowHandle()->close(); // as the window manager's close box does
                        break;
                    case AtRefresh::Stop:
                        QTest::mouseClick(W->bStop, Qt::LeftButton);
                        break;
                    case AtRefresh::StopAndStart:
                        QTest::mouseClick(W->bStop, Qt::LeftButton);
                        QTest::mouseClick(W->bStart, Qt::LeftButton);
                        break;
                    case AtRefresh::Clear:
                        AnswerNextBox(clearBox,
                                      [](QMessageBox *b) { b->button(QMessageBox::Yes)->click(); });
                        QTest::mouseClick(W->bClearList, Qt::LeftButton);
                        break;
                    case AtRefresh::DatagramArrives:
                        Send(Numbered(Burst, Burst + 1));
                        break;
                    }
                },
                Qt::QueuedConnection);
        });
        Send(Numbered(0, Burst));
        QTRY_VERIFY(acted);

        switch (action) {
        case AtRefresh::CloseBox:
        case AtRefresh::CloseBoxDeletes: {
            if (action == AtRefresh::CloseBoxDeletes)
                QTRY_VERIFY(W.isNull());
            else
                QTRY_VERIFY(!W->isVisible());
            // The port is free again and the port shown was stored.
            QUdpSocket again;
            QVERIFY(again.bind(QHostAddress(FPeer->LocalAddress()), Port));
            RegistryKey registry;
            QCOMPARE(ReceiverSettings::Load(registry).PortText, QString::number(Port));
            break;
        }
        case AtRefresh::Stop:
            // The drain lists what it counted; nothing else is drained while stopped.
            QTRY_COMPARE(List().rowCount(), Burst);
            CheckRows(0, Burst);
            QCOMPARE(W->lState->text(), QStringLiteral("Stopped"));
            break;
        case AtRefresh::StopAndStart:
            // Start dropped the rest of the burst; what comes next is listed from 1.
            QCOMPARE(W->lState->text(), QStringLiteral("Active"));
            QTRY_VERIFY(W->State().Queue.IsEmpty());
            QCOMPARE(List().rowCount(), 0);
            Send(Numbered(100, 101));
            QTRY_COMPARE(List().rowCount(), 1);
            CheckRows(100, 1);
            break;
        case AtRefresh::Clear:
            // Rows 1 to 5 went with the Clear; the rest of the burst is numbered anew.
            QVERIFY(clearBox.Shown);
            QTRY_COMPARE(W->State().PacketCounter, Burst - 5);
            QTRY_COMPARE(List().rowCount(), Burst - 5);
            CheckRows(5, Burst - 5);
            QVERIFY(W->bClearList->isEnabled());
            break;
        case AtRefresh::DatagramArrives:
            // Listed after the burst by a drain of its own.
            QTRY_COMPARE(List().rowCount(), Burst + 1);
            CheckRows(0, Burst + 1);
            QCOMPARE(W->Receiver().LastDrainRefreshes(), QList<int>{0});
            break;
        }
    }

    void steadyStreamIsListedWhileItRuns()
    {
        // A controller reporting every 100 ms never pauses 250 ms: the bound on the oldest
        // datagram's wait lists its datagrams while it sends.
        Start();
        const int n = 30;
        auto sender = FPeer->StartSending(Numbered(0, n), 0.1);
        QTRY_VERIFY_WITH_TIMEOUT(List().rowCount() > 0, 2500);
        QVERIFY2(sender->state() != QProcess::NotRunning, "rows appeared only after the stream");
        const int whileSending = List().rowCount();
        QVERIFY(sender->waitForFinished(10000));
        QTRY_COMPARE(List().rowCount(), n);
        QVERIFY(whileSending < n);
        CheckRows(0, n);
    }
};

QTEST_MAIN(TestDrain)
#include "tst_drain.moc"
