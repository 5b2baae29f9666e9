// The packet list's filter row and its saves, through the real window: two second hosts with
// their own addresses and MACs send to it, the user types into the filter fields, and the
// captures it saves are read back by tshark.
#include "app/PacketFilterBar.h"
#include "app/uPLCVirtualize.h"
#include "link/PacketCrc.h"
#include "receiver/PacketListModel.h"
#include "tests/support/CaseRows.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TsharkReader.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

constexpr quint16 ListenPort = 58000;

// Returns a copy of Data with AppendCrc's checksum bytes added. Because init turns cbCheckCRC on,
// such rows are judged good. Third is built without it, so it is the only row the bad-checksum
// filter keeps.
QByteArray WithCrc(QByteArray Data)
{
    AppendCrc(Data);
    return Data;
}

// What the hosts send, in this order; the list numbers them 1, 2, 3.
const QByteArray First = WithCrc("hello world");                // host 1, port 40001
// The length is given because the bytes contain a zero, where a plain literal would stop. These
// bytes are what the "hex bytes" filter case and the "01 0a" key case match.
const QByteArray Second = WithCrc({"\x01\x0A\xFF\x00\x41", 5}); // host 1, port 40002
// The explicit length keeps the two trailing zero bytes. Its upper-case text is what the
// case-blind "HeLLo" and "hello" filters must match alongside First.
const QByteArray Third("HELLO again\0\0", 13);                  // host 2, bad checksum
// Sent by host 1 from port 40001 while a save's file dialog is open.
const QByteArray Late = WithCrc("hello late");

// One row of the filter table: what goes into the sender field, the contains field and the
// bad-checksum box, and the list numbers that must then be shown, in view order.
struct FilterCase
{
    const char *Name;
    const char *Sender;
    const char *Contains;
    bool BadOnly;
    QStringList Numbers;
};

// Every case starts from the three rows init sent, so the numbers refer to First, Second and
// Third. "sender and text" needs both criteria: "10.77" keeps rows 1 and 2, and "world" then keeps
// only 1. The MAC case types lower case, while host 2's MAC was given in upper case. "nothing
// passes" still counts as filtering, so the label reads "0 of 3 shown" and Save Visible is off.
const FilterCase FilterCases[] = {
    {"nothing set", "", "", false, {"1", "2", "3"}},
    {"part of an address", "10.78", "", false, {"3"}},
    {"address and port", "10.77.0.2:40002", "", false, {"2"}},
    {"MAC in lower case", "02:5a:11:22:33:55", "", false, {"3"}},
    {"text in any case", "", "HeLLo", false, {"1", "3"}},
    {"hex bytes", "", "01 0A FF", false, {"2"}},
    {"bad checksum only", "", "", true, {"3"}},
    {"sender and text", "10.77", "world", false, {"1"}},
    {"nothing passes", "192.168", "", false, {}},
};

// The two ways the user empties the list.
struct EmptyingCase
{
    const char *Name;
    bool ClearItems; // else Stop and START
};

const EmptyingCase EmptyingCases[] = {
    {"Clear Items", true},
    {"Stop and START", false},
};

// Keys that lead from the list into the filter row, and what is typed there next.
struct KeyCase
{
    const char *Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char *Focus; // the control that has the focus then
    const char *Typed;
    QStringList Numbers;
};

// Each case presses its key while the list has the focus. It then checks by object name which
// filter control got the focus and types Typed there. For the check box nothing is typed: the
// access key itself ticks it, which leaves only row 3.
const KeyCase KeyCases[] = {
    {"find key to the sender", Qt::Key_F, Qt::ControlModifier, "eFilterSender", "10.78", {"3"}},
    {"access key of the sender", Qt::Key_S, Qt::AltModifier, "eFilterSender", "10.78", {"3"}},
    {"access key of contains", Qt::Key_C, Qt::AltModifier, "eFilterContains", "01 0a", {"2"}},
    {"access key of bad checksums", Qt::Key_B, Qt::AltModifier, "cbFilterBadCrc", "", {"3"}},
};

} // namespace

// Each test gets a fresh window from init that is listening on host 1's address and already holds
// three rows, numbered 1 to 3. cleanup destroys everything in reverse order of creation.
class TestListFilter : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FHost1, FHost2;
    std::unique_ptr<TfrmServer> W;
    // Held in microseconds, the unit of a decoded frame's ArrivedUs, so that the capture test can
    // require each frame to be no earlier.
    qint64 FSentFromUs = 0; // the wall clock before the first datagram went

    PacketListModel &List() { return *W->PacketList(); }
    PacketFilterBar &Bar() { return *W->FilterBar; }

    // Has the peer run the send script from FromPort to host 1's local address at ListenPort, with
    // Data passed as hex, and fails unless the script exits 0. The stored row count is read first
    // so the wait can demand exactly one more row. Waiting until the receiver stops draining keeps
    // the next send or check from overlapping a publication.
    void SendFrom(PeerHost &Host, quint16 FromPort, const QByteArray &Data)
    {
        const int before = List().StoredRows();
        // Host 2 also sends to host 1's local address; it gets there through the route that init
        // adds.
        QCOMPARE(Host.Run({PeerPython, "-c", PeerSend, Host.PeerAddress(),
                           QString::number(FromPort), "0",
                           QStringLiteral("%1,%2,%3")
                               .arg(FHost1->LocalAddress())
                               .arg(ListenPort)
                               .arg(QString::fromLatin1(Data.toHex()))}),
                 0);
        QTRY_COMPARE(List().StoredRows(), before + 1); // one at a time: the order is known
        QTRY_VERIFY(!W->Receiver().Draining());
    }

    // Types Text into a field as a user does: a click into it, everything selected, the keys.
    void TypeInto(QLineEdit *Field, const QString &Text)
    {
        // The click must give the field the focus, checked next, because the keys below go to the
        // window and reach whichever widget holds it. Ctrl+A then Delete empties the field even
        // when Text is empty, so typing "" lifts that criterion.
        QTest::mouseClick(Field, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), Field);
        QTest::keyClick(W->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(W->windowHandle(), Qt::Key_Delete);
        QTest::keyClicks(QApplication::focusWidget(), Text);
        QCOMPARE(Field->text(), Text);
    }
    void SetBadOnly(bool On)
    {
        // Clicks only when the state differs, because each click toggles the box. The click lands
        // 4 pixels from the left edge at half the height, not at the widget's centre.
        if (Bar().cbFilterBadCrc->isChecked() != On)
            QTest::mouseClick(Bar().cbFilterBadCrc, Qt::LeftButton, {},
                              QPoint(4, Bar().cbFilterBadCrc->height() / 2));
        QCOMPARE(Bar().cbFilterBadCrc->isChecked(), On);
    }

    void EmptyList(bool ClearItems)
    {
        // Clear Items first asks a question, answered Yes here; seen proves the question came, and
        // the watchdog turns an unanswered box into a failure. Either way the check goes through
        // StoredRows, which counts every stored row whether the filter shows it or not.
        if (ClearItems) {
            ModalWatchdog watchdog;
            SeenBox seen;
            AnswerNextBox(seen, [](QMessageBox *b) { b->button(QMessageBox::Yes)->click(); });
            QTest::mouseClick(W->bClearList, Qt::LeftButton);
            QVERIFY(seen.Shown);
        } else {
            QTest::mouseClick(W->bStop, Qt::LeftButton);
            QTest::mouseClick(W->bStart, Qt::LeftButton);
            QCOMPARE(W->lState->text(), QStringLiteral("Active"));
        }
        QCOMPARE(List().StoredRows(), 0);
    }

    // The numbers in the list's first column, as the view shows them.
    QStringList Shown()
    {
        // Reads through the view's model rather than PacketListModel, so it returns the rows left
        // after filtering, in the order the view shows them.
        QStringList numbers;
        const QAbstractItemModel *m = W->lv->model();
        for (int r = 0; r < m->rowCount(); ++r)
            numbers << m->index(r, PacketListModel::ColNumber).data().toString();
        return numbers;
    }

    // Answers the file dialog that comes next with Name, after Then has prepared for what
    // follows it.
    static void ChooseFile(const QString &Name, const std::function<void()> &Then = {})
    {
        AnswerNextModal<QFileDialog>([Name, Then](QFileDialog *d) {
            d->findChild<QLineEdit *>("fileNameEdit")->setText(Name);
            if (Then)
                Then();
            static_cast<QDialog *>(d)->accept();
        });
    }

private slots:
    void init()
    {
        FFolders = std::make_unique<ScopedUserFolders>();
        FHost1 = std::make_unique<PeerHost>();
        SKIP_WITHOUT_PEER(*FHost1);
        FHost2 = std::make_unique<PeerHost>("10.78.0.1", "10.78.0.2", "02:5A:11:22:33:55");
        SKIP_WITHOUT_PEER(*FHost2);
        // The second host reaches the listening address through its own link.
        QCOMPARE(
            FHost2->Run({"ip", "route", "add", "10.77.0.0/24", "dev", FHost2->PeerInterface()}), 0);

        // CRC checking is switched on before Start so that each row gets a verdict for the
        // bad-checksum box. FSentFromUs is taken after Start and before the first send, giving the
        // lower bound for capture times.
        W = std::make_unique<TfrmServer>();
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
        W->cbCheckCRC->setChecked(true);
        W->cbLocalAddr->setCurrentText(FHost1->LocalAddress());
        W->ePort->setValue(ListenPort);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
        FSentFromUs = QDateTime::currentMSecsSinceEpoch() * 1000;
        // The three sends run one at a time, so the list numbers them 1, 2 and 3 in this order,
        // which every table in this file relies on.
        SendFrom(*FHost1, 40001, First);
        SendFrom(*FHost1, 40002, Second);
        SendFrom(*FHost2, 40001, Third);
    }
    void cleanup()
    {
        // The window goes first, before the peer hosts and the folders it was set up with.
        W.reset();
        FHost2.reset();
        FHost1.reset();
        FFolders.reset();
    }

    void typedCriteriaShowTheirRowsUnderTheirNumbers_data() { AddCaseRows(FilterCases); }
    // Each field is typed into even when its value is empty. The count label is expected only
    // while the model reports filtering: with nothing set it must be empty, while "text in any
    // case" gives "2 of 3 shown". The whole-list save stays enabled because three rows are stored
    // whatever is shown.
    void typedCriteriaShowTheirRowsUnderTheirNumbers()
    {
        QFETCH(int, row);
        const FilterCase &c = FilterCases[row];
        TypeInto(Bar().eFilterSender, QString::fromLatin1(c.Sender));
        TypeInto(Bar().eFilterContains, QString::fromLatin1(c.Contains));
        SetBadOnly(c.BadOnly);
        QCOMPARE(Shown(), c.Numbers);
        QCOMPARE(Bar().lFilterCount->text(),
                 List().Filtering() ? QStringLiteral("%1 of 3 shown").arg(c.Numbers.size())
                                    : QString());
        QCOMPARE(Bar().bSaveVisible->isEnabled(), !c.Numbers.isEmpty());
        QVERIFY(Bar().bSavePcap->isEnabled());
    }

    // With "10.78" set, the fourth datagram (from host 1) is hidden and the fifth (from host 2) is
    // shown. New rows are thus judged as they arrive: the view holds 3 and 5, and the count
    // reaches "2 of 5 shown".
    void rowsArrivingWhileFilteredAreFiltered()
    {
        TypeInto(Bar().eFilterSender, "10.78");
        SendFrom(*FHost1, 40001, WithCrc("not for this filter"));
        SendFrom(*FHost2, 40001, WithCrc("for this filter"));
        QCOMPARE(Shown(), (QStringList{"3", "5"}));
        QCOMPARE(Bar().lFilterCount->text(), QStringLiteral("2 of 5 shown"));

        // A click on a filtered row shows that row's bytes in the memo.
        QTest::mouseClick(W->lv->viewport(), Qt::LeftButton, {},
                          W->lv->visualRect(W->lv->model()->index(1, 0)).center());
        // View row 1 is list number 5, so the memo must show that row's bytes, not those of stored
        // row 1, which is number 2.
        QCOMPARE(W->mPacketData->toPlainText(), QStringLiteral("66 6F 72 20 74 68 69 73 20 66 69 "
                                                               "6C 74 65 72"));

        // Emptying the sender field lifts the filter, and all five stored rows return in arrival
        // order.
        TypeInto(Bar().eFilterSender, "");
        QCOMPARE(Shown(), (QStringList{"1", "2", "3", "4", "5"}));
    }

    void emptiedListIsFilteredAfresh_data() { AddCaseRows(EmptyingCases); }
    void emptiedListIsFilteredAfresh()
    {
        QFETCH(int, row);
        TypeInto(Bar().eFilterSender, "10.78");
        QCOMPARE(Shown(), QStringList{"3"});
        EmptyList(EmptyingCases[row].ClearItems);
        QCOMPARE(Shown(), QStringList());
        // This time the second host comes first.
        SendFrom(*FHost2, 40001, WithCrc("second host first"));
        SendFrom(*FHost1, 40001, WithCrc("first host next"));
        QCOMPARE(Shown(), QStringList{"1"});
        QCOMPARE(W->lv->model()->index(0, PacketListModel::ColSender).data().toString(),
                 QStringLiteral("10.78.0.2:40001"));
        QCOMPARE(Bar().lFilterCount->text(), QStringLiteral("1 of 2 shown"));
    }

    void keysLeadIntoTheFilter_data() { AddCaseRows(KeyCases); }
    void keysLeadIntoTheFilter()
    {
        QFETCH(int, row);
        const KeyCase &c = KeyCases[row];
        // The window is activated and the wait confirms it, because shortcuts act only in the
        // active window. The click on the first row then gives the list the focus the key starts
        // from.
        W->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        QTest::mouseClick(W->lv->viewport(), Qt::LeftButton, {},
                          W->lv->visualRect(W->lv->model()->index(0, 0)).center());
        QCOMPARE(QApplication::focusWidget(), W->lv);
        QTest::keyClick(W->windowHandle(), c.Key, c.Modifiers);
        QVERIFY(QApplication::focusWidget() != nullptr);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.Focus));
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.Typed));
        QTRY_COMPARE(Shown(), c.Numbers); // a check box's access key clicks it a moment later
    }

    // Without a filter the count stays empty, and rows coming in do not repaint it.
    void unfilteredRowsLeaveTheCountAlone()
    {
        // Counts the paint events of the object it is installed on, and never swallows one.
        struct PaintCount : QObject
        {
            int Paints = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                Paints += e->type() == QEvent::Paint;
                return false;
            }
        } count;
        // The label must be visible and pending events handled before the filter is installed, so
        // that the paint of its first showing is not counted.
        QTRY_VERIFY(Bar().lFilterCount->isVisible());
        QCoreApplication::processEvents();
        Bar().lFilterCount->installEventFilter(&count);
        SendFrom(*FHost1, 40001, WithCrc("one more"));
        SendFrom(*FHost2, 40001, WithCrc("and another"));
        QTest::qWait(50); // the repaints the publications asked for
        QCOMPARE(Shown(), (QStringList{"1", "2", "3", "4", "5"}));
        QCOMPARE(Bar().lFilterCount->text(), QString());
        QCOMPARE(count.Paints, 0);
    }

    // A filter that hides everything stays in force across Clear Items. The label reads "0 of 0
    // shown" and the capture save is off, since nothing is stored. Two hidden arrivals make it "0
    // of 2 shown" and turn the capture save back on, while Save Visible stays off.
    void rowsAllHiddenStillCount()
    {
        TypeInto(Bar().eFilterSender, "192.168");
        EmptyList(true);
        QCOMPARE(Bar().lFilterCount->text(), QStringLiteral("0 of 0 shown"));
        QVERIFY(!Bar().bSavePcap->isEnabled());
        SendFrom(*FHost1, 40001, WithCrc("hidden"));
        SendFrom(*FHost2, 40001, WithCrc("hidden too"));
        QCOMPARE(Shown(), QStringList());
        QCOMPARE(Bar().lFilterCount->text(), QStringLiteral("0 of 2 shown"));
        QVERIFY(Bar().bSavePcap->isEnabled()); // the whole list can still be saved
        QVERIFY(!Bar().bSaveVisible->isEnabled());
    }

    // Two saves run with "hello" set: Save Visible, then the whole list's Save. During the first,
    // Late is sent while the file dialog is open, so it becomes row 4 and passes the filter. The
    // visible file then has rows 1, 3 and 4 (three CRLF lines), and the whole file has rows 1 to
    // 4. The delimiter answered is ";", which is why the text checks look for ";hello world;".
    void visibleRowsSaveAsCsvAndTheWholeListStays()
    {
        TypeInto(Bar().eFilterContains, "hello");
        ModalWatchdog watchdog;
        QTemporaryDir dir;
        for (const bool visibleOnly : {true, false}) {
            const QString name = dir.filePath(visibleOnly ? "visible" : "whole");
            AnswerNextModal<QFileDialog>([this, name, visibleOnly](QFileDialog *d) {
                QCOMPARE(d->windowTitle(), visibleOnly
                                               ? QStringLiteral("Save Visible Items to CSV File")
                                               : QStringLiteral("Save Items to CSV File"));
                // A row listed while the user chooses is saved: the rows are taken after the
                // dialogs, as the whole list and the capture take theirs.
                if (visibleOnly)
                    SendFrom(*FHost1, 40001, Late);
                d->findChild<QLineEdit *>("fileNameEdit")->setText(name);
                // The delimiter question comes after the file dialog, so its answer is armed
                // before the file dialog is accepted.
                AnswerNextModal<QInputDialog>([](QInputDialog *ask) {
                    ask->setTextValue(";");
                    ask->accept();
                });
                static_cast<QDialog *>(d)->accept();
            });
            SeenBox seen;
            AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
            QTest::mouseClick(visibleOnly ? Bar().bSaveVisible : W->bSave, Qt::LeftButton);
            QTRY_VERIFY(seen.Shown);
            QCOMPARE(seen.Text, QStringLiteral("Saved to file: \"%1.csv\".").arg(name));
        }
        // Counts CRLF line ends, one per saved row, or returns -1 when the file cannot be opened.
        const auto lines = [](const QString &file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? int(f.readAll().count("\r\n")) : -1;
        };
        QCOMPARE(lines(dir.filePath("visible.csv")), 3);
        QCOMPARE(lines(dir.filePath("whole.csv")), 4);
        QFile visible(dir.filePath("visible.csv"));
        QVERIFY(visible.open(QIODevice::ReadOnly));
        const QByteArray text = visible.readAll();
        QVERIFY2(text.contains(";hello world;") && text.contains(";HELLO again;") &&
                     text.contains(";hello late;"),
                 text.constData());
    }

    // The rows are indexes into the sent, hosts, ports and macs tables, in list order. With
    // "hello" set, the visible rows are 0, 2 and 3 (First, Third and Late); "all" gives 0 to 3.
    void captureOfTheVisibleOrAllRowsReadsBackAsListed_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("visible") << "bPcapVisible" << QList<int>{0, 2, 3};
        QTest::newRow("all") << "bPcapAll" << QList<int>{0, 1, 2, 3};
    }
    void captureOfTheVisibleOrAllRowsReadsBackAsListed()
    {
        QFETCH(QString, choice);
        QFETCH(QList<int>, rows);
        TypeInto(Bar().eFilterContains, "hello");
        ModalWatchdog watchdog;
        QTemporaryDir dir;
        const QString name = dir.filePath("capture");
        SeenBox question, done;
        // The question box is answered by arming the file dialog and then clicking the named
        // button. Inside the dialog, Late is sent and the final box is armed, so the capture holds
        // Late. The question still counts from before Late: 2 visible of 3.
        AnswerNextBox(question, [this, choice, name, &done](QMessageBox *b) {
            ChooseFile(name, [this, &done] {
                // Listed while the user chooses the file: the capture holds it.
                SendFrom(*FHost1, 40001, Late);
                AnswerNextBox(done, [](QMessageBox *b) { b->accept(); });
            });
            b->findChild<QPushButton *>(choice)->click();
        });
        QTest::mouseClick(Bar().bSavePcap, Qt::LeftButton);
        QTRY_VERIFY(done.Shown);
        QCOMPARE(question.Text,
                 QStringLiteral("Save the 2 visible datagrams, or all 3 of the list?"));
        QCOMPARE(done.Text, QStringLiteral("Saved to file: \"%1.pcapng\".").arg(name));

        QString error;
        const QList<DecodedFrame> frames = DecodeWithTshark(name + ".pcapng", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(frames.size(), rows.size());
        const QByteArray sent[] = {First, Second, Third, Late};
        const QString hosts[] = {"10.77.0.2", "10.77.0.2", "10.78.0.2", "10.77.0.2"};
        const int ports[] = {40001, 40002, 40001, 40001};
        const QString macs[] = {"02:5a:11:22:33:44", "02:5a:11:22:33:44", "02:5a:11:22:33:55",
                                "02:5a:11:22:33:44"};
        // The local interface's own MAC is taken from the "ip -o link" line: the 17 characters
        // after the 11-character "link/ether ". Every frame must carry it as its destination MAC.
        QByteArray link;
        QCOMPARE(
            PeerHost::Local({"ip", "-o", "link", "show", "dev", FHost1->LocalInterface()}, &link),
            0);
        const qsizetype ether = link.indexOf("link/ether ");
        QVERIFY2(ether >= 0, link.constData());
        const QString ownMac = QString::fromLatin1(link.mid(ether + 11, 17));
        // Each frame is checked against its list row r: payload as received, arrival time equal to
        // the stored one, within the test's span and rising strictly, and the sender's and
        // receiver's address, port and MAC.
        for (int i = 0; i < frames.size(); ++i) {
            const int r = rows[i];
            QVERIFY2(frames[i].Expert.isEmpty(), qPrintable(frames[i].Expert));
            QCOMPARE(frames[i].Payload, sent[r]); // as it arrived, checksum bytes included
            QCOMPARE(frames[i].ArrivedUs, List().Facts(r).ArrivedUs);
            // On the wall clock, while the test sent.
            QVERIFY(frames[i].ArrivedUs >= FSentFromUs);
            QVERIFY(frames[i].ArrivedUs <= QDateTime::currentMSecsSinceEpoch() * 1000);
            QVERIFY(i == 0 || frames[i].ArrivedUs > frames[i - 1].ArrivedUs);
            QCOMPARE(frames[i].IpSource, hosts[r]);
            QCOMPARE(frames[i].SourcePort, ports[r]);
            QCOMPARE(frames[i].EthSource, macs[r]);
            QCOMPARE(frames[i].IpDestination, FHost1->LocalAddress());
            QCOMPARE(frames[i].DestinationPort, int(ListenPort));
            QCOMPARE(frames[i].EthDestination, ownMac);
        }
    }

    // The chosen name lies in a folder that does not exist, so the write fails. The box must be
    // critical and say more than its 16-character prefix, and the temporary folder must stay
    // empty, hidden entries included.
    void captureThatCannotBeWrittenSaysSoAndLeavesNoFile()
    {
        ModalWatchdog watchdog;
        QTemporaryDir dir;
        ChooseFile(dir.filePath("missing/capture")); // no filter hides rows: no question first
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(Bar().bSavePcap, Qt::LeftButton);
        QTRY_VERIFY(seen.Shown);
        QCOMPARE(seen.Icon, QMessageBox::Critical);
        QVERIFY2(seen.Text.startsWith("File not saved! ") && seen.Text.size() > 16,
                 qPrintable(seen.Text));
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
};

QTEST_MAIN(TestListFilter)
#include "tst_listfilter.moc"
