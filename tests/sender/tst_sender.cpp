// The packet sender window against a second host on a veth pair.
#include "app/uPLCVirtualize.h"
#include "link/PacketCrc.h"
#include "platform/RegistryKey.h"
#include "sender/SenderSettings.h"
#include "sender/uSendPacket.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

namespace {

// Collects the visible top-level sender windows, so a test can check that opening the sender again
// reuses the open window.
QList<TfrmSendPacket *> SenderWindows()
{
    QList<TfrmSendPacket *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *s = qobject_cast<TfrmSendPacket *>(w); s && s->isVisible())
            found << s;
    return found;
}

} // namespace

class TestSender : public QObject
{
    Q_OBJECT
private:
    // Per-test state, made in init and torn down in cleanup. S is a QPointer, so it becomes null
    // once a closed window is destroyed.
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<TfrmServer> W;
    QPointer<TfrmSendPacket> S;

    // Listens on 58000, the source port that every datagram sent in these tests is expected to
    // carry.
    void StartReceiver()
    {
        W->ePort->setValue(58000);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->bStop->isEnabled(), true);
    }
    void OpenSender()
    {
        QTest::mouseClick(W->bSenderUDP, Qt::LeftButton);
        // Exactly one visible sender window must exist, and S takes it for the test.
        QCOMPARE(SenderWindows().size(), 1);
        S = SenderWindows().first();
    }
    // QVERIFY2 returns from the function it is in, which a function returning a pointer cannot do.
    // So the check runs in a lambda, and the process is returned after it.
    std::unique_ptr<QProcess> Listen(quint16 port, double seconds)
    {
        QString failed;
        auto p = FPeer->Listen(port, seconds, failed);
        [&] { QVERIFY2(failed.isEmpty(), qPrintable(failed)); }();
        return p;
    }
    // Sets the sender's fields directly, without typing, so each test fixes the address, port,
    // data and CRC choice.
    void Compose(const QString &address, int port, const QString &data, bool crc)
    {
        S->cbAddress->setEditText(address);
        S->ePort->setValue(port);
        S->eData->setEditText(data);
        S->cbAppendCRC->setChecked(crc);
    }
    // Clicks into the data box as a person does; the focus lands on the combo box itself.
    void FocusDataBox()
    {
        S->activateWindow();
        // The click moves focus into the data box only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(S));
        QTest::mouseClick(S->eData->lineEdit(), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(S->eData));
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
        // The sender goes first. Deleting through the QPointer does nothing when the window was
        // already destroyed by closing, or never opened.
        delete S.data();
        W.reset();
        FPeer.reset();
        FFolders.reset();
    }

    // The sender works with its own main window's receiver, also when another one exists.
    void usesItsOwnersReceiver()
    {
        TfrmServer other; // made after W: the program's last receiver
        other.Receiver().SetLocalIP(QStringLiteral("10.99.0.1"));
        S = new TfrmSendPacket(W.get());
        QCOMPARE(S->cbAddress->itemText(0), W->LocalIP());
    }

    void opensOnceWithItsDefaults()
    {
        QVERIFY(!W->bSenderUDP->isEnabled()); // only while listening
        StartReceiver();
        OpenSender();
        QCOMPARE(S->windowTitle(), QStringLiteral("Velox: Send UDP Packet"));
        // Three default addresses: the local one, the subnet broadcast with 255 as its last part,
        // and the global broadcast.
        QCOMPARE(S->cbAddress->count(), 3);
        QCOMPARE(S->cbAddress->itemText(0), QStringLiteral("10.77.0.1"));
        QCOMPARE(S->cbAddress->itemText(1), QStringLiteral("10.77.0.255"));
        QCOMPARE(S->cbAddress->itemText(2), QStringLiteral("255.255.255.255"));
        QCOMPARE(S->cbAddress->currentText(), QStringLiteral("10.77.0.1"));
        QCOMPARE(S->ePort->value(), 58000);
        QCOMPARE(S->ePeriode->value(), 1000);
        QCOMPARE(S->eData->currentText(), QStringLiteral("Enter data to be sent..."));
        QVERIFY(!S->cbAppendCRC->isChecked());
        QVERIFY(!S->TimerPeriodicSend->isActive());
        OpenSender(); // the open window again, not a second one
    }

    void sendsExactlyTheBytes_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("crc");
        QTest::addColumn<QByteArray>("hex");
        QTest::newRow("plain text") << "hello" << false << QByteArray("68656c6c6f");
        QTest::newRow("modbus with crc")
            << "\\x01\\x03\\x00\\x00\\x00\\x01" << true << QByteArray("010300000001840a");
    }
    void sendsExactlyTheBytes()
    {
        QFETCH(QString, data);
        QFETCH(bool, crc);
        QFETCH(QByteArray, hex);
        StartReceiver();
        OpenSender();
        auto peer = Listen(40002, 2);
        Compose("10.77.0.2", 40002, data, crc);
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        // The datagram leaves from the listening socket: its source port is the receiver's.
        QCOMPARE(PeerHost::Heard(*peer), QList<QByteArray>{hex + " 10.77.0.1 58000"});
        const QString log = S->mSent->toPlainText();
        // Turns the hex into the log's form: upper case, with a space after each pair but the
        // last. 010300000001840a becomes 01 03 00 00 00 01 84 0A.
        const QString spaced =
            QString::fromLatin1(hex).toUpper().replace(QRegularExpression("(..)(?!$)"), "\\1 ");
        // The log holds exactly one line: date, dotted time, destination and the bytes sent.
        QVERIFY2(QRegularExpression("^\\{\\d{1,2}\\.\\d{1,2}\\.\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d "
                                    "10\\.77\\.0\\.2:40002\\} " +
                                    QRegularExpression::escape(spaced) + "$")
                     .match(log)
                     .hasMatch(),
                 qPrintable(log));
        // History keeps the text as typed, escapes and all, not the bytes it produced.
        QCOMPARE(S->History(), QStringList{data});
    }

    void broadcastCarriesTheTypedText()
    {
        StartReceiver();
        OpenSender();
        auto peer = Listen(40002, 3);
        // To the broadcast address with CRC on, the peer still hears the typed characters
        // themselves, with no escape conversion and no CRC. The log below shows the converted byte
        // followed by its CRC.
        Compose("255.255.255.255", 40002, "\\x01", true);
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        Compose("plc.local", 40002, "name", false); // not an address: broadcast as well
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        QCOMPARE(PeerHost::Heard(*peer),
                 (QList<QByteArray>{"5c783031 10.77.0.1 58000", "6e616d65 10.77.0.1 58000"}));
        // Builds what the log is expected to show: the single byte 0x01 with its CRC appended.
        QByteArray converted("\x01");
        AppendCrc(converted);
        const QStringList log = S->mSent->toPlainText().split('\n');
        QVERIFY2(log[0].endsWith("255.255.255.255:40002} " +
                                 QString::fromLatin1(converted.toHex(' ')).toUpper()),
                 qPrintable(log[0]));
        QVERIFY(log[1].endsWith("plc.local:40002} 6E 61 6D 65"));
        QCOMPARE(S->cbAddress->findText("plc.local"), 3); // typed addresses join the list
    }

    void enterInTheDataBoxSends_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        // Both the main Return key and keypad Enter, which carries the keypad modifier, must send.
        QTest::newRow("Return") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::NoModifier);
        QTest::newRow("keypad Enter") << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }
    void enterInTheDataBoxSends()
    {
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        StartReceiver();
        OpenSender();
        auto peer = Listen(40002, 2);
        Compose("10.77.0.2", 40002, "enter", false);
        FocusDataBox();
        QSignalSpy editorGotIt(S->eData->lineEdit(), &QLineEdit::returnPressed);
        // The key is sent to the window, so it reaches the focused data box the way a real key
        // press would.
        QTest::keyClick(S->windowHandle(), key, modifiers);
        QCOMPARE(PeerHost::Heard(*peer), QList<QByteArray>{"656e746572 10.77.0.1 58000"});
        QCOMPARE(editorGotIt.count(), 0); // swallowed: the combo box never handles it
        QCOMPARE(S->History(), QStringList{"enter"});
        // The typed text stays in the box after sending.
        QCOMPARE(S->eData->currentText(), QStringLiteral("enter"));
    }

    void warningsWithoutAListeningReceiver()
    {
        S = new TfrmSendPacket(W.get()); // the receiver is not listening
        S->show();
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        // The receiver exists but is not listening. A warning box appears, the helper answers it,
        // and nothing is logged.
        S->SendPacket();
        QCOMPARE(seen.Title, QStringLiteral("Warning"));
        QCOMPARE(seen.Text, QStringLiteral("UDP Client not ready!"));
        QVERIFY(S->mSent->toPlainText().isEmpty());
        delete S.data();

        W.reset(); // no main window: no connection object
        // A sender with no main window at all gets the other message.
        TfrmSendPacket lone;
        SeenBox none;
        AnswerNextBox(none, [](QMessageBox *b) { b->accept(); });
        lone.SendPacket();
        QCOMPARE(none.Text, QStringLiteral("UDP Client not created!"));
    }

    void intervalSendingPausesWhileDatagramsWait()
    {
        StartReceiver();
        OpenSender();
        auto peer = Listen(40002, 4);
        Compose("10.77.0.2", 40002, "tick", false);
        // With a 100 ms period, three log lines arrive within a short wait.
        S->ePeriode->setValue(100);
        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        QVERIFY(S->TimerPeriodicSend->isActive());
        // QTRY polls, so the test waits only as long as the sends take.
        QTRY_VERIFY(S->mSent->blockCount() >= 3);

        // A datagram waits in the receiver's queue: the next tick stops the timer, sends nothing.
        W->State().Queue.Append({"waiting", {"10.77.0.1", 58000, "10.77.0.2", 40001}});
        // Waits for the next tick to notice the queued datagram and stop the timer.
        QTRY_VERIFY(!S->TimerPeriodicSend->isActive());
        const int logged = S->mSent->blockCount();
        // Three periods pass with no new log line, so nothing is sent while the timer is stopped.
        QTest::qWait(300);
        QCOMPARE(S->mSent->blockCount(), logged);
        // The box stays checked while the timer is off.
        QVERIFY(S->cbIntervalSend->isChecked());

        W->tProcessFastBufferTimer(); // the drain switches it on again
        QVERIFY(S->TimerPeriodicSend->isActive());
        // New log lines follow once sending resumes after the drain.
        QTRY_VERIFY(S->mSent->blockCount() > logged);

        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        QVERIFY(!S->TimerPeriodicSend->isActive());
        const QList<QByteArray> got = PeerHost::Heard(*peer);
        // At least three ticks came before the pause and at least one after it.
        QVERIFY(got.size() >= 4);
        for (const QByteArray &line : got)
            QCOMPARE(line, QByteArray("7469636b 10.77.0.1 58000"));
    }

    void invalidIntervals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");
        // A zero interval gets a warning box, and a missing number gets an error box, each with
        // its own title.
        QTest::newRow("zero") << "0" << QString::fromUtf8("Upozornění")
                              << "Interval value must be greater than 0!";
        QTest::newRow("no number") << ""
                                   << "Chyba"
                                   << "Invalid interval value!";
    }
    void invalidIntervals()
    {
        QFETCH(QString, text);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        StartReceiver();
        OpenSender();
        // Writes the text into the spin box's line editor instead of calling setValue, as typing
        // would.
        S->ePeriode->findChild<QLineEdit *>()->setText(text);
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        QCOMPARE(seen.Title, caption);
        QCOMPARE(seen.Text, message);
        QVERIFY(!S->TimerPeriodicSend->isActive());
        QVERIFY(S->cbIntervalSend->isChecked()); // box and timer disagree, as designed
    }

    void receiverStartAndStopResetTheControls()
    {
        StartReceiver();
        OpenSender();
        S->ePeriode->setValue(5000);
        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        // Stops the receiver while interval sending is running.
        QTest::mouseClick(W->bStop, Qt::LeftButton);
        QVERIFY(!S->bSend->isEnabled() && !S->cbIntervalSend->isEnabled());
        // Stopping also unchecks the box and stops the timer, not only disabling the controls.
        QVERIFY(!S->cbIntervalSend->isChecked() && !S->TimerPeriodicSend->isActive());
        FocusDataBox();
        QSignalSpy editorGotIt(S->eData->lineEdit(), &QLineEdit::returnPressed);
        QTest::keyClick(S->windowHandle(), Qt::Key_Return); // sends nothing now
        QVERIFY(S->mSent->toPlainText().isEmpty());
        QCOMPARE(editorGotIt.count(), 0); // and is swallowed all the same
        // Restarting enables the controls again but leaves interval sending off until it is
        // clicked.
        StartReceiver();
        QVERIFY(S->bSend->isEnabled() && S->cbIntervalSend->isEnabled());
        QVERIFY(!S->cbIntervalSend->isChecked());
    }

    void settingsAndHistorySurviveClosing()
    {
        StartReceiver();
        OpenSender();
        Compose("10.77.0.2", 40002, "first", true);
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        S->eData->setEditText("second");
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        S->ePeriode->setValue(250);
        // A position unlike any default, so a matching geometry later shows the saved one was
        // used.
        const QRect moved(30, 40, S->width(), S->height());
        S->setGeometry(moved);
        QVERIFY(S->close());
        // The window is destroyed after closing, possibly later in the event loop, so the pointer
        // is polled until it is null.
        QTRY_VERIFY(S.isNull());

        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(SenderSettings::KeyPath));
        // Closing stores the last port, address, period, command text and CRC choice.
        QCOMPARE(r.ReadInteger("Port", 0), 40002);
        QCOMPARE(r.ReadString("LastAddr", {}), QStringLiteral("10.77.0.2"));
        QCOMPARE(r.ReadInteger("Period", 0), 250);
        QCOMPARE(r.ReadString("Command", {}), QStringLiteral("second"));
        QCOMPARE(r.ReadBool("AppendCRC", false), true);
        QFile history(W->commandHistPath);
        QVERIFY(history.open(QIODevice::ReadOnly));
        // History is written newest first, one CRLF-ended line per entry.
        QCOMPARE(history.readAll(), QByteArray("second\r\nfirst\r\n"));

        OpenSender();
        QCOMPARE(S->History(), (QStringList{"second", "first"}));
        QCOMPARE(S->cbAddress->count(), 4);
        QCOMPARE(S->cbAddress->currentText(), QStringLiteral("10.77.0.2"));
        QCOMPARE(S->ePort->value(), 40002);
        QCOMPARE(S->ePeriode->value(), 250);
        QCOMPARE(S->eData->currentText(), QStringLiteral("second"));
        QVERIFY(S->cbAppendCRC->isChecked());
        QCOMPARE(S->geometry(), moved);
    }

    void numbersInTheUsersLocale_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("C") << "C";
        QTest::newRow("German, decimal comma") << "de_DE";
        QTest::newRow("Egyptian Arabic, Arabic-Indic digits") << "ar_EG";
    }
    void numbersInTheUsersLocale()
    {
        QFETCH(QString, name);
        const QLocale locale(name);
        // The current default locale, which the guard below puts back even when a check fails.
        const QLocale saved;
        // The old window is removed before the locale changes and the new one is built after, so
        // every widget picks up the test's locale.
        W.reset();
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        W = std::make_unique<TfrmServer>(); // built under the user's locale, as the program is
        W->show();
        ModalWatchdog watchdog(10000); // an error box fails the test instead of hanging it

        StartReceiver();
        OpenSender();
        auto peer = Listen(40002, 4);
        Compose("10.77.0.2", 40002, "tick", false);
        S->ePeriode->setValue(100);
        QLocale shown = locale; // a spin box shows no group separator
        shown.setNumberOptions(QLocale::OmitGroupSeparator);
        // The port shows in the locale's own digits, Arabic-Indic for ar_EG and ASCII for C and
        // de_DE.
        QCOMPARE(S->ePort->text(), shown.toString(40002)); // the digits the user sees
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        // The log line keeps ASCII digits and hex whatever the locale.
        QVERIFY2(S->mSent->toPlainText().endsWith("10.77.0.2:40002} 74 69 63 6B"),
                 qPrintable(S->mSent->toPlainText()));
        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        QVERIFY(S->TimerPeriodicSend->isActive());
        // The period set as 100 reaches the timer as 100 ms under every locale.
        QCOMPARE(S->TimerPeriodicSend->interval(), 100);
        QTRY_VERIFY(S->mSent->blockCount() >= 3);
        QTest::mouseClick(S->cbIntervalSend, Qt::LeftButton);
        const QList<QByteArray> got = PeerHost::Heard(*peer);
        QVERIFY(got.size() >= 3);
        for (const QByteArray &line : got)
            QCOMPARE(line, QByteArray("7469636b 10.77.0.1 58000"));

        QVERIFY(S->close());
        QTRY_VERIFY(S.isNull());
        {
            RegistryKey r;
            QVERIFY(r.OpenKeyReadOnly(SenderSettings::KeyPath));
            // Numbers are stored as integers, so they read back the same under any locale.
            QCOMPARE(r.ReadInteger("Port", 0), 40002);
            QCOMPARE(r.ReadInteger("Period", 0), 100);
            QCOMPARE(r.ReadString("Command", {}), QStringLiteral("tick"));
        }
        OpenSender();
        QCOMPARE(S->ePort->value(), 40002);
        QCOMPARE(S->ePeriode->value(), 100);
    }

    void fixedBorder_data()
    {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("shown");
        // With nothing stored the window takes its design size, 516 by 288. A stored size smaller
        // than that is not used.
        QTest::newRow("nothing stored: the design size") << QSize() << QSize(516, 288);
        QTest::newRow("a stored size") << QSize(600, 350) << QSize(600, 350);
        QTest::newRow("stored smaller than the design") << QSize(100, 50) << QSize(516, 288);
    }
    void fixedBorder()
    {
        QFETCH(QSize, stored);
        QFETCH(QSize, shown);
        if (stored.isValid()) {
            RegistryKey r;
            QVERIFY(r.OpenKey(SenderSettings::KeyPath, true));
            // Top is the y and Left the x, so the window is expected at (40, 30).
            r.WriteInteger("Top", 30);
            r.WriteInteger("Left", 40);
            r.WriteInteger("Height", stored.height());
            r.WriteInteger("Width", stored.width());
        }
        StartReceiver();
        OpenSender();
        QCOMPARE(S->size(), shown);
        if (stored.isValid())
            QCOMPARE(S->geometry().topLeft(), QPoint(40, 30));
        // The window system is told the window has one size only: no border to drag.
        QCOMPARE(S->windowHandle()->minimumSize(), shown);
        QCOMPARE(S->windowHandle()->maximumSize(), shown);
        // Resizing either way is ignored, and the size stays as it was shown.
        S->resize(shown + QSize(100, 80));
        QCOMPARE(S->size(), shown);
        S->resize(shown - QSize(100, 80));
        QCOMPARE(S->size(), shown);
    }

    void longHistoryLoadsItsFirstThirty()
    {
        QFile history(W->commandHistPath);
        QVERIFY(history.open(QIODevice::WriteOnly));
        // Forty entries are on disk. The data box takes the first thirty, so entry 30 is its last
        // item.
        for (int i = 1; i <= 40; ++i)
            history.write("entry " + QByteArray::number(i) + "\r\n");
        history.close();
        StartReceiver();
        OpenSender();
        QCOMPARE(S->eData->count(), 30);
        QCOMPARE(S->eData->itemText(29), QStringLiteral("entry 30"));
    }

    void unwritableHistoryStillCloses()
    {
        QDir().mkpath(W->commandHistPath); // a folder where the file should be
        StartReceiver();
        OpenSender();
        Compose("10.77.0.2", 40002, "kept", false);
        QTest::mouseClick(S->bSend, Qt::LeftButton);
        // Closing still succeeds although the history cannot be written, and the settings are
        // saved all the same.
        QVERIFY(S->close());
        QTRY_VERIFY(S.isNull());
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(SenderSettings::KeyPath));
        QCOMPARE(r.ReadString("Command", {}), QStringLiteral("kept"));
    }
};

// QTEST_MAIN rather than the GUI-less variant, because these tests show windows and need a
// QApplication.
QTEST_MAIN(TestSender)
#include "tst_sender.moc"
