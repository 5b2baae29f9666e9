// The main window's traffic statistics from end to end: a second host sends known bursts from
// two addresses, and a blast into a deliberately tiny receive buffer makes the kernel drop.
#include "app/SenderStatisticsModel.h"
#include "app/StatisticsPanel.h"
#include "app/uPLCVirtualize.h"
#include "link/BRUDPConnector.h"
#include "link/PacketCrc.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

namespace {

constexpr quint16 ListenPort = 58000;
const QString SecondAddress = QStringLiteral("10.77.0.3");

QByteArray WithCrc(QByteArray Data)
{
    AppendCrc(Data);
    return Data;
}

// The drops the kernel reports for the sockets bound to Port, read the way `ss` and `netstat`
// read them: the last column of /proc/net/udp.
quint64 ProcDrops(quint16 Port)
{
    QFile f(QStringLiteral("/proc/net/udp"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray port = ':' + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0');
    quint64 drops = 0;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 2 && fields[1].endsWith(port))
            drops += fields.last().toULongLong();
    }
    return drops;
}

// The row of the sender table that shows Sender ("address:port"), in the view's order.
int ViewRow(const QTableView *View, const QString &Sender)
{
    const QAbstractItemModel *m = View->model();
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, SenderStatisticsModel::ColSender).data().toString() == Sender)
            return r;
    return -1;
}

} // namespace

class TestStatistics : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<TfrmServer> W;

    // The panel exists once it was first opened.
    StatisticsPanel *Panel() const { return W->findChild<StatisticsPanel *>("StatisticsPanel"); }
    bool PanelShown() const { return Panel() != nullptr && Panel()->isVisible(); }
    QCheckBox *Switch() const { return W->findChild<QCheckBox *>("cbStatistics"); }
    // A click on the check box's indicator.
    void ClickSwitch() const
    {
        QTest::mouseClick(Switch(), Qt::LeftButton, {}, QPoint(8, Switch()->height() / 2));
    }
    QLabel *Drops() const { return W->findChild<QLabel *>("lKernelDrops"); }

    void Start()
    {
        QCOMPARE(W->cbLocalAddr->currentText(), FPeer->LocalAddress());
        W->ePort->setValue(ListenPort);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
    }
    QString Cell(int Row, int Column) const
    {
        return Panel()->lvSenders->model()->index(Row, Column).data().toString();
    }

private slots:
    void init()
    {
        FFolders = std::make_unique<ScopedUserFolders>();
        FPeer = std::make_unique<PeerHost>();
        SKIP_WITHOUT_PEER(*FPeer);
        W = std::make_unique<TfrmServer>();
        W->show();
    }
    void cleanup()
    {
        W.reset();
        FPeer.reset();
        FFolders.reset();
        QLocale::setDefault(QLocale::c());
    }

    void burstFromTwoSendersIsCounted_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("German digits") << QLocale(QLocale::German, QLocale::Germany);
    }
    void burstFromTwoSendersIsCounted()
    {
        QFETCH(QLocale, locale);
        QLocale::setDefault(locale);
        QCOMPARE(
            FPeer->Run({"ip", "addr", "add", SecondAddress + "/24", "dev", FPeer->PeerInterface()}),
            0);
        W->cbCheckCRC->setChecked(true);
        Start();
        QVERIFY(!PanelShown()); // closed until asked for
        ClickSwitch();
        QVERIFY(PanelShown());

        // The first sender: three good datagrams, one with a bad checksum, one keep-alive text;
        // the second: two good ones and one without bytes.
        const QString to = FPeer->LocalAddress();
        const QByteArray keepAlive = "BRTallyport Broadcast Keepalive Packet";
        const QByteArray bad = QByteArray("bad") + '\x00' + '\x00';
        QCOMPARE(FPeer->SendDatagrams({{to, ListenPort, WithCrc("one")},
                                       {to, ListenPort, WithCrc("two")},
                                       {to, ListenPort, bad},
                                       {to, ListenPort, WithCrc("three")},
                                       {to, ListenPort, keepAlive}}),
                 0);
        const QString second = QStringLiteral(R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('%1', 40002))
for d in (bytes.fromhex('%3'), bytes.fromhex('%4'), b''):
    s.sendto(d, ('%2', %5))
)")
                                   .arg(SecondAddress, to)
                                   .arg(QString::fromLatin1(WithCrc("alpha").toHex()))
                                   .arg(QString::fromLatin1(WithCrc("beta!!").toHex()))
                                   .arg(ListenPort);
        QCOMPARE(FPeer->RunPython(second), 0);
        QTRY_COMPARE(W->PacketList()->rowCount(), 6);
        QTRY_COMPARE(Panel()->lEmptyCount->text(), QStringLiteral("1"));

        // Received: the eight, and the keep-alive text the listener broadcast at START, which
        // came back to it.
        QCOMPARE(Panel()->lReceivedCount->text(), QStringLiteral("9"));
        QCOMPARE(Panel()->lListedCount->text(), QStringLiteral("6"));
        QCOMPARE(Panel()->lKeepAliveCount->text(), QStringLiteral("1"));
        QCOMPARE(Panel()->lOwnCount->text(), QStringLiteral("1"));
        QCOMPARE(Panel()->lBadChecksumCount->text(), QStringLiteral("1"));
        QCOMPARE(Panel()->lDroppedCount->text(), QStringLiteral("0"));
        QVERIFY(!Drops()->isVisible());

        struct Expected
        {
            QString Sender;
            QString Mac; // known once a datagram of the sender was listed
            quint64 Datagrams, Bytes, Bad;
        };
        const Expected rows[] = {
            {FPeer->PeerAddress() + ":40001", FPeer->PeerMac(), 5,
             5 + 5 + 5 + 7 + quint64(keepAlive.size()), 1},
            {SecondAddress + ":40002", FPeer->PeerMac(), 3, 7 + 8 + 0, 0},
            {to + ":58000", QString(), 1, quint64(keepAlive.size()), 0},
        };
        const QTableView *view = Panel()->lvSenders;
        QCOMPARE(view->model()->rowCount(), 3);
        for (const Expected &e : rows) {
            const int r = ViewRow(view, e.Sender);
            QVERIFY2(r >= 0, qPrintable(e.Sender));
            QCOMPARE(Cell(r, SenderStatisticsModel::ColMac), e.Mac);
            QCOMPARE(Cell(r, SenderStatisticsModel::ColDatagrams), locale.toString(e.Datagrams));
            QCOMPARE(Cell(r, SenderStatisticsModel::ColBytes), locale.toString(e.Bytes));
            QCOMPARE(Cell(r, SenderStatisticsModel::ColBadChecksums), locale.toString(e.Bad));
            // Every datagram of the burst lies within the last five seconds.
            QCOMPARE(Cell(r, SenderStatisticsModel::ColRate),
                     locale.toString(e.Datagrams / 5.0, 'f', 1));
            QVERIFY(!Cell(r, SenderStatisticsModel::ColFirstSeen).isEmpty());
        }

        // Sorted as the user asks: a click on the bytes header, twice for the largest first.
        const int bytesX =
            view->horizontalHeader()->sectionViewportPosition(SenderStatisticsModel::ColBytes) + 5;
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(bytesX, 5));
        const QString firstAfterOneClick = Cell(0, SenderStatisticsModel::ColSender);
        QTest::mouseClick(view->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(bytesX, 5));
        QCOMPARE(Cell(0, SenderStatisticsModel::ColSender) == rows[0].Sender,
                 view->horizontalHeader()->sortIndicatorOrder() == Qt::DescendingOrder);
        QVERIFY(Cell(0, SenderStatisticsModel::ColSender) != firstAfterOneClick);

        // A new listening period starts from nothing but its own keep-alive broadcast.
        QTest::mouseClick(W->bStop, Qt::LeftButton);
        Start();
        QTRY_COMPARE(view->model()->rowCount(), 1);
        QCOMPARE(Cell(0, SenderStatisticsModel::ColSender), rows[2].Sender);
        QCOMPARE(Panel()->lReceivedCount->text(), QStringLiteral("1"));
        QCOMPARE(Panel()->lListedCount->text(), QStringLiteral("0"));
        QCOMPARE(Panel()->lBadChecksumCount->text(), QStringLiteral("0"));
    }

    void kernelDropIsShownInTheStatus()
    {
        // The smallest receive buffer the kernel grants: a few datagrams.
        W->UDPGateway()->Listener().SetKernelBufferRequest(1);
        Start();
        QVERIFY(!Drops()->isVisible());
        const QString blast = QStringLiteral(R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('%1', 40001))
d = b'x' * 1400
for i in range(20000):
    s.sendto(d, ('%2', %3))
)")
                                  .arg(FPeer->PeerAddress(), FPeer->LocalAddress())
                                  .arg(ListenPort);
        // A reader that keeps pace with one blast is not a failure; it meets several.
        for (int i = 0; i < 5 && ProcDrops(ListenPort) == 0; ++i)
            QCOMPARE(FPeer->RunPython(blast, nullptr, 60000), 0);
        const quint64 dropped = ProcDrops(ListenPort);
        QVERIFY2(dropped > 0, "the kernel dropped nothing in five blasts");

        const QString shown = QLocale().toString(dropped);
        QTRY_VERIFY(Drops()->isVisible());
        QTRY_VERIFY2(Drops()->text().startsWith(shown + QStringLiteral(" datagrams dropped")),
                     qPrintable(Drops()->text()));
        QVERIFY(Drops()->text().contains(QStringLiteral("Bursts of datagrams")));
        QCOMPARE(Drops()->palette().color(QPalette::WindowText), QColor(200, 0, 0));

        ClickSwitch();
        QCOMPARE(Panel()->lDroppedCount->text(), shown);

        // Stopping closes the sockets; what they lost stays shown until the next start.
        QTest::mouseClick(W->bStop, Qt::LeftButton);
        QTest::qWait(2 * 500);
        QVERIFY(Drops()->isVisible());
        QCOMPARE(Panel()->lDroppedCount->text(), shown);
    }

    void totalsKeepClearOfTheWindowEdge()
    {
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
        ClickSwitch();
        QVERIFY(PanelShown());
        QTRY_VERIFY(Panel()->lReceivedCount->width() > 0); // laid out
        const QLabel *totals[] = {
            Panel()->lReceivedCount, Panel()->lListedCount, Panel()->lKeepAliveCount,
            Panel()->lOwnCount,      Panel()->lEmptyCount,  Panel()->lBadChecksumCount,
            Panel()->lDroppedCount,
        };
        for (const QLabel *l : totals) {
            // Right-aligned numbers keep from the window's edge at least as far as the captions
            // keep from the packet list.
            const int right = l->mapTo(W.get(), l->contentsRect().topRight()).x();
            QVERIFY2(W->width() - 1 - right >= 4, qPrintable(l->objectName()));
        }
    }

    void panelIsBuiltWhenFirstOpened()
    {
        // A start with the panel closed does not build it.
        QVERIFY(Panel() == nullptr);
        W->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        QTest::keyClick(W->windowHandle(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(PanelShown());
        QCOMPARE(Panel()->lReceivedCount->text(), QStringLiteral("0"));
        // Tab goes from the sender table to the switch, as when the panel came with the window.
        QWidget *next = Panel()->lvSenders->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QCOMPARE(next, static_cast<QWidget *>(Switch()));
    }

    void panelOpenStateIsKeptAcrossARestart()
    {
        QVERIFY(!PanelShown());
        W->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        QTest::keyClick(W->windowHandle(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(PanelShown());
        QVERIFY(Switch()->isChecked());
        QVERIFY(W->close());

        for (const bool open : {true, false}) {
            W = std::make_unique<TfrmServer>();
            W->show();
            QCOMPARE(PanelShown(), open);
            QCOMPARE(Switch()->isChecked(), open);
            ClickSwitch(); // closes it, then opens it again
            QVERIFY(W->close());
        }
        W = std::make_unique<TfrmServer>();
        W->show();
        QVERIFY(PanelShown());
    }
};

QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
