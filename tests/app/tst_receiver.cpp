// The receiver from end to end: the main window listens on a veth pair, and a second host with
// its own address and MAC sends to it.
#include "app/ReceiverSettings.h"
#include "app/uPLCVirtualize.h"
#include "link/BRUDPConnector.h"
#include "link/PacketCrc.h"
#include "platform/RegistryKey.h"
#include "receiver/PacketListModel.h"
#include "receiver/PacketSenderHooks.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

namespace {

// Stands in for the packet sender window and records what the receiver does to it.
class SenderStandIn : public QWidget, public IPacketSenderHooks
{
public:
    // The calls in the order the receiver made them, compared as a whole list by
    // packetSenderFollowsTheReceiver.
    QStringList Calls;
    void ReceiverStarted() override { Calls << "started"; }
    void ReceiverStopped() override { Calls << "stopped"; }
    void ReceiverDrained() override { Calls << "drained"; }
};

} // namespace

// Each test gets a fresh window and one peer host from init; the window is shown but does not
// listen until Start.
class TestReceiver : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<TfrmServer> W;

    PacketListModel &List() { return *W->PacketList(); }
    QString Cell(int row, int col) { return List().CellText(row, col); }

    // Requires that the preselected local address is the peer link's local side, then listens on
    // 58000 and expects "Active". Stop only clicks.
    void Start()
    {
        QCOMPARE(W->cbLocalAddr->currentText(), FPeer->LocalAddress());
        W->ePort->setValue(58000);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
    }
    void Stop() { QTest::mouseClick(W->bStop, Qt::LeftButton); }

    // Sends from the peer's port 40001 and waits until the peer is done.
    void Send(const QList<PeerDatagram> &datagrams)
    {
        QCOMPARE(FPeer->SendDatagrams(datagrams), 0);
    }
    // Addresses each payload to the window's local address at port 58000, keeping the order.
    QList<PeerDatagram> ToReceiver(const QList<QByteArray> &datagrams) const
    {
        QList<PeerDatagram> addressed;
        for (const QByteArray &d : datagrams)
            addressed.append({FPeer->LocalAddress(), 58000, d});
        return addressed;
    }
    void SendToReceiver(const QList<QByteArray> &datagrams) { Send(ToReceiver(datagrams)); }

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
    }

    // Listed as text, column 4 holds the text and column 6 the hex; clearing the box swaps them.
    // Start after Stop empties the list, so the second datagram is row 0 again.
    void listsPeerDatagramsInBothForms()
    {
        Start();
        SendToReceiver({"Hello"});
        QTRY_COMPARE(List().rowCount(), 1);
        QCOMPARE(Cell(0, 0), QStringLiteral("1"));
        QCOMPARE(Cell(0, 2), QStringLiteral("10.77.0.2:40001"));
        QCOMPARE(Cell(0, 3), FPeer->PeerMac());
        QCOMPARE(Cell(0, 4), QStringLiteral("Hello"));
        QCOMPARE(Cell(0, 6), QStringLiteral("48 65 6C 6C 6F"));
        QVERIFY(W->bSave->isEnabled() && W->bClearList->isEnabled());

        Stop();
        W->cbPacketAsString->setChecked(false);
        Start(); // empties the list
        QCOMPARE(List().rowCount(), 0);
        SendToReceiver({"Hello"});
        QTRY_COMPARE(List().rowCount(), 1);
        QCOMPARE(Cell(0, 4), QStringLiteral("48 65 6C 6C 6F"));
        QCOMPARE(Cell(0, 6), QStringLiteral("Hello"));

        // A click on the row shows its hex form in the memo.
        QTest::mouseClick(W->lv->viewport(), Qt::LeftButton, {},
                          W->lv->visualRect(List().index(0, 0)).center());
        QCOMPARE(W->mPacketData->toPlainText(), QStringLiteral("48 65 6C 6C 6F"));
    }

    // good is the nine text bytes followed by the bytes AppendCrc added. bad swaps bytes 9 and 10,
    // so the text column still shows the same nine characters but the verdict becomes false. The
    // selection is cleared before the grab so its highlight does not cover the red sample taken 2
    // pixels in at mid height.
    void checksumVerdictsColourTheRow()
    {
        W->cbCheckCRC->setChecked(true);
        Start();
        QByteArray good("123456789");
        AppendCrc(good);
        QByteArray bad = good;
        std::swap(bad[9], bad[10]);
        SendToReceiver({good, bad});
        QTRY_COMPARE(List().rowCount(), 2);
        QCOMPARE(Cell(0, 4), QStringLiteral("123456789"));
        QCOMPARE(Cell(0, 5), QStringLiteral("true"));
        QCOMPARE(Cell(1, 4), QStringLiteral("123456789"));
        QCOMPARE(Cell(1, 5), QStringLiteral("false"));

        W->lv->clearSelection();
        const QImage shot = W->lv->viewport()->grab().toImage();
        const QRect second = W->lv->visualRect(List().index(1, 0));
        QCOMPARE(QColor(shot.pixel(second.left() + 2, second.center().y())), QColor(255, 0, 0));
        const QRect first = W->lv->visualRect(List().index(0, 0));
        QVERIFY(QColor(shot.pixel(first.left() + 2, first.center().y())) != QColor(255, 0, 0));
    }

    // The peer listens on 58000 while the receiver starts and gets one datagram. Each heard line
    // holds the payload in hex, then the sending address and port. There must be at least three
    // lines: the broadcast text first, then only keep-alive lines. After Stop and Start the peer
    // must still be sent keep-alives.
    void keepAliveGoesToEveryPeerAtTheReceiversPort()
    {
        QString failed;
        auto listener = FPeer->Listen(58000, 7, failed);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Start();
        SendToReceiver({"I am here"});
        QTRY_COMPARE(List().rowCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(listener->state() == QProcess::NotRunning, 10000);
        const QList<QByteArray> lines = PeerHost::Heard(*listener);
        // First the keep-alive text broadcast at Start, then "." every 2.5 s.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines[0], QByteArray(QByteArray("BRTallyport Broadcast Keepalive Packet").toHex() +
                                      " 10.77.0.1 58000"));
        for (int i = 1; i < lines.size(); ++i)
            QCOMPARE(lines[i], QByteArray("2e 10.77.0.1 58000"));

        // After Stop and Start the peer is still known.
        Stop();
        auto again = FPeer->Listen(58000, 4.5, failed);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Start();
        QTRY_VERIFY_WITH_TIMEOUT(again->state() == QProcess::NotRunning, 10000);
        QVERIFY(again->readAll().contains("2e 10.77.0.1 58000"));
    }

    // Both datagrams are queued, but neither becomes a row or adds a peer. The keep-alive text is
    // recognised in any letter case, and the second datagram comes from the receiver's own
    // address. Waiting for TakenTotal 2 and an empty queue means both were handled before rows are
    // counted.
    void keepAliveTextAndLocalDatagramsAreNotListed()
    {
        Start();
        SendToReceiver({"brtallyport broadcast KEEPALIVE packet"});
        QUdpSocket local;
        QVERIFY(local.bind(QHostAddress(FPeer->LocalAddress()), 0));
        local.writeDatagram("from here", QHostAddress(FPeer->LocalAddress()), 58000);
        QTRY_COMPARE(W->State().Queue.TakenTotal(), quint64(2)); // both were queued
        QTRY_VERIFY(W->State().Queue.IsEmpty());                 // and drained
        QCOMPARE(List().StoredRows(), 0);
        QVERIFY(W->State().PeerAddresses.isEmpty());
    }

    void broadcastsOfThePeerAreListed()
    {
        Start();
        // Datagrams to the subnet broadcast and to the all-hosts broadcast both reach the receiver
        // and are listed, in the order sent.
        Send({{"10.77.0.255", 58000, "subnet"}, {"255.255.255.255", 58000, "everyone"}});
        QTRY_COMPARE(List().rowCount(), 2);
        QCOMPARE(Cell(0, 4), QStringLiteral("subnet"));
        QCOMPARE(Cell(1, 4), QStringLiteral("everyone"));
        QCOMPARE(W->State().Queue.TakenTotal(), quint64(2)); // the own Start broadcast was not
    }

    // Each row gives a burst size and the exact refresh list that LastDrainRefreshes must report
    // after that burst is drained; every list ends with 0.
    void burstsRefreshAsScheduled_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("refreshes");
        QTest::newRow("3") << 3 << QList<int>{0};
        QTest::newRow("7") << 7 << QList<int>{2, 4, 6, 0};
        QTest::newRow("12") << 12 << QList<int>{5, 10, 0};
    }
    void burstsRefreshAsScheduled()
    {
        QFETCH(int, n);
        QFETCH(QList<int>, refreshes);
        Start();
        QList<QByteArray> burst;
        for (int i = 0; i < n; ++i)
            burst << QByteArray::number(i);
        SendToReceiver(burst);
        QTRY_COMPARE(List().rowCount(), n);
        QCOMPARE(W->Receiver().LastDrainRefreshes(), refreshes);
        for (int i = 0; i < n; ++i)
            QCOMPARE(Cell(i, 4), QString::number(i));
    }

    // Six datagrams are sent 0.1 apart. The loop checks every 20 ms that no row appears until all
    // six are taken, and the rows then appear together, in order.
    void spacedDatagramsWaitForAPause()
    {
        Start();
        QList<QByteArray> spaced;
        for (int i = 0; i < 6; ++i)
            spaced << QByteArray::number(i);
        auto sender = FPeer->StartSending(ToReceiver(spaced), 0.1);
        // While datagrams come 100 ms apart nothing is listed.
        QTRY_VERIFY(W->State().Queue.TakenTotal() >= 1);
        while (W->State().Queue.TakenTotal() < 6) {
            QCOMPARE(List().rowCount(), 0);
            QTest::qWait(20);
        }
        QTRY_COMPARE(List().rowCount(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(Cell(i, 4), QString::number(i));
        sender->waitForFinished();
    }

    // Stop leaves the three queued datagrams queued and unlisted, even after 400 ms. The next
    // Start empties the queue, so nothing is listed afterwards either.
    void stopKeepsQueuedDatagramsAndStartDropsThem()
    {
        Start();
        SendToReceiver({"a", "b", "c"});
        QTRY_COMPARE(W->State().Queue.Count(), 3);
        Stop();
        QTest::qWait(400);
        QCOMPARE(W->State().Queue.Count(), 3);
        QCOMPARE(List().rowCount(), 0);
        Start();
        QCOMPARE(W->State().Queue.Count(), 0);
        QTest::qWait(400);
        QCOMPARE(List().rowCount(), 0);
    }

    void savesTheListByteForByte()
    {
        // CRC checking is off, so every byte counts as data. The second payload holds a ";" and a
        // zero byte.
        W->cbCheckCRC->setChecked(false);
        Start();
        SendToReceiver({"first", QByteArray("x;y\0z", 5)});
        QTRY_COMPARE(List().rowCount(), 2);
        ModalWatchdog watchdog;
        QTemporaryDir dir;
        const QString chosen = dir.filePath("capture");
        AnswerNextModal<QFileDialog>([chosen](QFileDialog *d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Save Items to CSV File"));
            QCOMPARE(d->labelText(QFileDialog::Accept), QStringLiteral("Save"));
            QCOMPARE(d->labelText(QFileDialog::FileName), QStringLiteral("Enter File Name:"));
            // Typed into the name field, as a user does (selectFile leaves a focused field alone).
            d->findChild<QLineEdit *>("fileNameEdit")->setText(chosen);
            AnswerNextModal<QInputDialog>([](QInputDialog *ask) {
                QCOMPARE(ask->windowTitle(), QStringLiteral("CSV Delimiter"));
                QCOMPARE(ask->labelText(), QStringLiteral("Delimiter for CSV File"));
                QCOMPARE(ask->textValue(), QString()); // clean account: no delimiter yet
                ask->setTextValue(", ");
                ask->accept();
            });
            static_cast<QDialog *>(d)->accept();
        });
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(W->bSave, Qt::LeftButton);
        QTRY_VERIFY(seen.Shown);
        QCOMPARE(seen.Text, QStringLiteral("Saved to file: \"%1.csv\".").arg(chosen));
        QCOMPARE(W->State().CSVDelimiter, QStringLiteral(", "));

        QFile f(chosen + ".csv");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Fields are joined by the chosen ", " with no quoting. The text field ends at the zero
        // byte ("x;y") while the hex field keeps all five bytes, and each line ends in CRLF. The
        // time field is taken from the list itself.
        const QByteArray expected =
            Cell(0, 1).toLatin1() +
            ", 10.77.0.2:40001, 02:5A:11:22:33:44, first, 66 69 72 73 74\r\n" +
            Cell(1, 1).toLatin1() + ", 10.77.0.2:40001, 02:5A:11:22:33:44, x;y, 78 3B 79 00 7A\r\n";
        QCOMPARE(f.readAll(), expected);
    }

    void failedActivationIsShownAndLeavesTheWindowStopped()
    {
        // The port is already bound by another socket, so activation fails. The window must show
        // the socket error, stay stopped with Start enabled, and leave the refresh timer off.
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress(FPeer->LocalAddress()), 58000));
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        W->ePort->setValue(58000);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QTRY_VERIFY(seen.Shown);
        QVERIFY2(seen.Text.startsWith("Socket Error # 98"), qPrintable(seen.Text));
        QCOMPARE(W->lState->text(), QStringLiteral("Stopped"));
        QVERIFY(W->bStart->isEnabled());
        QVERIFY(!W->TimerRefresh->isActive());
    }

    void portIsReadAsTheLocaleShowsIt_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("de_DE") << "de_DE";
        QTest::newRow("ar_EG") << "ar_EG"; // Arabic-Indic digits
    }
    void portIsReadAsTheLocaleShowsIt()
    {
        QFETCH(QString, locale);
        ModalWatchdog watchdog; // an error box fails the test instead of hanging it
        const QLocale before;
        // The default locale is restored when the test ends, even on failure. The group separator
        // is left out, so 58123 is typed as five digit characters of that locale.
        const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
        QLocale shown(locale);
        shown.setNumberOptions(QLocale::OmitGroupSeparator);
        QLocale::setDefault(shown);
        // A new window is built so that it reads and shows numbers in the chosen locale; the
        // window from init is dropped.
        W = std::make_unique<TfrmServer>();
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));

        // Typed as the user sees numbers.
        QTest::mouseClick(W->ePort, Qt::LeftButton);
        QTest::keyClick(W->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (const QChar c : shown.toString(58123)) // keys that type digits of any script
            QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown,
                                QString(c), Qt::NoModifier);
        QCOMPARE(W->ePort->text(), shown.toString(58123));
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
        QCOMPARE(W->ActivePort(), 58123);
        Send({{FPeer->LocalAddress(), 58123, "in any digits"}});
        QTRY_COMPARE(List().rowCount(), 1);

        // Stored in the settings, and shown again by the next window.
        W->close();
        // The port is stored as plain "58123" whatever the locale, and the next window shows it
        // again in the locale's digits.
        RegistryKey registry;
        QCOMPARE(ReceiverSettings::Load(registry).PortText, QStringLiteral("58123"));
        W = std::make_unique<TfrmServer>();
        QCOMPARE(W->ePort->value(), 58123);
        QCOMPARE(W->ePort->text(), shown.toString(58123));
    }

    void portThatIsNoNumberIsShown()
    {
        // Start empties the list before it reads the port. The row listed earlier is therefore
        // gone even though the empty port is refused with a message and the connector stays
        // inactive.
        Start();
        SendToReceiver({"kept until Start"});
        QTRY_COMPARE(List().rowCount(), 1);
        Stop();
        W->ePort->findChild<QLineEdit *>()->setText("");
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(seen.Text, QStringLiteral("'' is not a valid integer value"));
        QCOMPARE(List().rowCount(), 0); // emptied before the port was read
        QCOMPARE(W->lState->text(), QStringLiteral("Stopped"));
        QVERIFY(!W->UDPGateway()->UDPConnActive());
    }

    void clearingTheListAsksFirst()
    {
        Start();
        SendToReceiver({"one", "two"});
        QTRY_COMPARE(List().rowCount(), 2);
        // Both No and Cancel must leave the two rows. Yes empties the list, resets the counter,
        // and disables Save and Clear, but keeps the known peer, and the next datagram is numbered
        // 1 again.
        for (auto button : {QMessageBox::No, QMessageBox::Cancel}) {
            SeenBox seen;
            AnswerNextBox(seen, [button](QMessageBox *b) { b->button(button)->click(); });
            QTest::mouseClick(W->bClearList, Qt::LeftButton);
            QCOMPARE(seen.Text, QStringLiteral("Do you want to clear the list?"));
            QCOMPARE(List().rowCount(), 2);
        }
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->button(QMessageBox::Yes)->click(); });
        QTest::mouseClick(W->bClearList, Qt::LeftButton);
        QCOMPARE(List().rowCount(), 0);
        QCOMPARE(W->State().PacketCounter, 0);
        QVERIFY(W->cbPacketAsString->isEnabled()); // even while listening
        QVERIFY(!W->bSave->isEnabled() && !W->bClearList->isEnabled());
        QCOMPARE(W->State().PeerAddresses, QStringList{"10.77.0.2"});
        SendToReceiver({"three"});
        QTRY_COMPARE(List().rowCount(), 1);
        QCOMPARE(Cell(0, 0), QStringLiteral("1"));
    }

    void packetSenderFollowsTheReceiver()
    {
        auto *sender = new SenderStandIn;
        sender->show();
        Start();
        QCOMPARE(sender->Calls, QStringList{"started"});
        SendToReceiver({"x"});
        QTRY_COMPARE(List().rowCount(), 1);
        QCOMPARE(sender->Calls, (QStringList{"started", "drained"}));
        Stop();
        QCOMPARE(sender->Calls.last(), QStringLiteral("stopped"));
        QPointer<QWidget> guard(sender);
        sender->setAttribute(Qt::WA_DeleteOnClose);
        W->close(); // closing the main window closes the sender window
        QTRY_VERIFY(guard.isNull());
    }
};

QTEST_MAIN(TestReceiver)
#include "tst_receiver.moc"
