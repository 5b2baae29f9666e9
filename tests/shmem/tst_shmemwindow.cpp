// The shared memory window in the real main window: a second host on a veth pair sends shared
// memory datagrams to the listening receiver and hears the writes.
#include "app/InstanceGuard.h"
#include "app/uPLCVirtualize.h"
#include "link/PacketCrc.h"
#include "platform/RegistryKey.h"
#include "shmem/SHMemGridModel.h"
#include "shmem/SHMemRules.h"
#include "shmem/uSHMem.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>
#include <QWindow>

using namespace SHMem;

namespace {

// The first line of a stored read table in CSV.
const QByteArray ReadTitles = "Variable Name,Address,Data Type,Size,Endian,Read Value\r\n";
// The write table has a seventh, untitled column, hence the comma before CR LF.
const QByteArray WriteTitles = "Variable Name,Address,Data Type,Size,Endian,Value to Write,\r\n";

// The stored tables live in the machine-wide data folder, which the test points elsewhere.
QString StoredFile(const char *Name)
{
    // Builds the path of a stored table, which the tests write before opening the window and read
    // after closing it.
    return qEnvironmentVariable("VELOX_COMMON_DATA_DIR") + "/BRTallyport/Data/" + Name;
}

void WriteFile(const QString &Path, const QByteArray &Content)
{
    // Creates missing folders first; QVERIFY only ends this helper, so the calling test goes on
    // after a failed open.
    QDir().mkpath(QFileInfo(Path).path());
    QFile f(Path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(Content);
}

QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    // A missing or unreadable file reads as empty, which the later startsWith or contains checks
    // then fail on.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A shared memory datagram as a controller sends it: MAC, start, count, bytes, trailer.
QByteArray ImageDatagram(quint16 Start, const QByteArray &Bytes)
{
    // Example: ImageDatagram(16, four bytes) is the fixed sender MAC, 10 00, 04 00, the four bytes
    // and the trailer from AppendCrc; both 16-bit numbers are little-endian.
    QByteArray d = QByteArray::fromHex("02aabbccddee");
    d += char(Start & 0xFF);
    d += char(Start >> 8);
    d += char(Bytes.size() & 0xFF);
    d += char(Bytes.size() >> 8);
    d += Bytes;
    AppendCrc(d);
    return d;
}

// Answers every write warning with OK and keeps what they said.
struct WarningCounter
{
    // Texts of every box answered, in order.
    QStringList Texts;
    // Stays true only while every box offered exactly OK and Cancel.
    bool OkAndCancel = true;
    // Runs while the first box is up, before its OK is clicked, so a test can act at that moment.
    std::function<void()> OnFirst;
    QTimer Poll;

    WarningCounter()
    {
        // A modal box runs its own event loop, which keeps this timer firing; each tick looks for
        // an active, shown message box, records it and clicks OK, which closes it so the next tick
        // does not count it twice.
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr || box->isHidden())
                return;
            Texts << box->text();
            OkAndCancel =
                OkAndCancel && box->standardButtons() == (QMessageBox::Ok | QMessageBox::Cancel);
            if (Texts.size() == 1 && OnFirst)
                OnFirst();
            box->button(QMessageBox::Ok)->click();
        });
        // Polls every 5 ms until the counter is destroyed, so each block in a test scopes the
        // boxes it answers.
        Poll.start(5);
    }
};

} // namespace

// init gives every test fresh folders, a second host and a shown main window, and cleanup releases
// them in reverse order; tests that send or listen on the network begin with SKIP_WITHOUT_PEER.
class TestSHMemWindow : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<TfrmServer> W;
    // A QPointer, so it turns null once the window is deleted; tests wait for that with
    // QTRY_VERIFY(S.isNull()).
    QPointer<TfrmSHMem> S;

    // Ctrl+Shift+M in the main window, as the user opens it.
    void Open()
    {
        // The shortcut only reaches the main window while it is active.
        W->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        QTest::keyClick(W->windowHandle(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        // Exactly one visible shared memory window must exist, so a second Open must find the same
        // window rather than a new one.
        QList<TfrmSHMem *> open;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *s = qobject_cast<TfrmSHMem *>(w); s && s->isVisible())
                open << s;
        QCOMPARE(open.size(), 1);
        S = open.first();
        S->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(S.data()));
    }
    void Close()
    {
        // close() returns true when the window accepts closing; deletion follows later, hence the
        // wait.
        QVERIFY(S->close());
        QTRY_VERIFY(S.isNull());
    }
    void Start()
    {
        // The receiver must be bound to the second host's local address; Send and the listener
        // both use port 58000, set here.
        QCOMPARE(W->cbLocalAddr->currentText(), FPeer->LocalAddress());
        W->ePort->setValue(58000);
        QTest::mouseClick(W->bStart, Qt::LeftButton);
        QCOMPARE(W->lState->text(), QStringLiteral("Active"));
    }
    void Click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    void ShowPage(int page)
    {
        QTabBar *bar = S->pcSharedMem->tabBar();
        // Clicks the tab as a user would, at the centre of its rectangle.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
        QCOMPARE(S->pcSharedMem->currentIndex(), page);
    }
    void ClickCell(QTableView *view, int row, int col, Qt::KeyboardModifiers mods = {})
    {
        const QModelIndex i = view->model()->index(row, col);
        // The view lays out new rows later; the user scrolls until the cell is in sight.
        QVERIFY(QTest::qWaitFor(
            [view, i] {
                view->scrollTo(i);
                return view->viewport()->rect().contains(view->visualRect(i));
            },
            2000));
        // Mods lets a test Ctrl-click to add rows to the selection.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(i).center());
    }
    // Opens the cell's editor with F2, types Text and confirms it with Enter. False when the
    // cell did not open.
    bool EditCell(QTableView *view, int row, int col, const QString &text)
    {
        ClickCell(view, row, col);
        // F2 goes to the window; when the cell cannot be edited no editor takes focus and the view
        // keeps it.
        QTest::keyClick(S->windowHandle(), Qt::Key_F2);
        QWidget *editor = QApplication::focusWidget();
        if (editor == view || editor == nullptr)
            return false;
        // A line or spin editor gets Ctrl+A so the typed text replaces what is there; a combo box
        // is left alone, since typing chooses its item.
        if (qobject_cast<QComboBox *>(editor) == nullptr)
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        Type(text);
        // Enter goes to whatever has focus now, the editor or a child of it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The view commits and closes the editor once the editor has seen the key.
        return QTest::qWaitFor([view] { return QApplication::focusWidget() == view; }, 2000);
    }
    // Types Text through the window a character at a time, digits of any script included.
    void Type(const QString &text)
    {
        // Key_unknown with the character as text lets characters that have no key code of their
        // own, such as Arabic-Indic digits, reach the editor.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, S->windowHandle(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
    // Cells come from the models, not from what the views paint.
    QString Read(int row, int col) const { return S->ReadTable()->Cell(row, col); }
    QString Written(int row, int col) const { return S->WriteTable()->Cell(row, col); }
    void Send(const QList<QByteArray> &datagrams)
    {
        // Every datagram goes to the receiver's address and port; SendDatagrams must return 0 for
        // the sends to count.
        QList<PeerDatagram> addressed;
        for (const QByteArray &d : datagrams)
            addressed.append({FPeer->LocalAddress(), 58000, d});
        QCOMPARE(FPeer->SendDatagrams(addressed), 0);
    }
    QByteArray LocalMac() const
    {
        // The adapter's MAC as six bytes; fromHex skips the colons of the textual form.
        return QByteArray::fromHex(QNetworkInterface::interfaceFromName(FPeer->LocalInterface())
                                       .hardwareAddress()
                                       .toLatin1());
    }
    // The write datagram from this side's adapter, with its trailer.
    QByteArray Expected(const char *Hex) const
    {
        QByteArray d = LocalMac() + QByteArray::fromHex(Hex);
        AppendCrc(d);
        return d;
    }
    // What the second host heard on the receiver's port, keep-alives left out.
    static QList<QByteArray> Writes(QProcess &listener)
    {
        QList<QByteArray> writes;
        // Each heard line is the datagram in hex, then the sender's address and port, as the
        // comparisons build them; keep-alives start with 2e.
        for (const QByteArray &line : PeerHost::Heard(listener)) {
            if (!line.startsWith("2e "))
                writes << line;
        }
        return writes;
    }
    // The second host typed in as the receiver of writes.
    void ChooseReceiver()
    {
        // Clicks into the combo box's edit field so the address arrives as typed text, not as a
        // chosen item.
        QTest::mouseClick(S->cbIPReceiver->lineEdit(), Qt::LeftButton);
        Type(FPeer->PeerAddress());
    }
    // Listening, the window open on "Write Data" with the second host as receiver.
    void OpenForWriting()
    {
        // Listening starts before the window opens; without it writes only warn, see
        // writeWithoutReceiverWarnsOncePerRow.
        Start();
        Open();
        ShowPage(1);
        ChooseReceiver();
    }
    // The second host listening on the receiver's port, as a controller does.
    std::unique_ptr<QProcess> ListenForWrites(double seconds)
    {
        QString failed;
        // failed holds the reason when the listener on the second host could not start.
        auto listener = FPeer->Listen(58000, seconds, failed);
        // QVERIFY2 returns without a value, which a function returning a pointer cannot do, so it
        // runs inside a lambda; on failure only the lambda returns.
        [&] { QVERIFY2(failed.isEmpty(), qPrintable(failed)); }();
        return listener;
    }
    // Fills a write row as the user does: address, type, endian, value.
    void FillWriteRow(int row, const QString &address, const QString &type, const QString &endian,
                      const QString &value)
    {
        // Order matters: each write column opens only after the one before it is filled.
        QVERIFY(EditCell(S->sgSHWrite, row, ColAddress, address));
        QVERIFY(EditCell(S->sgSHWrite, row, ColType, type));
        // A STRING's size is typed again as 80, the size the type already filled.
        if (type == QLatin1String("STRING"))
            QVERIFY(EditCell(S->sgSHWrite, row, ColSize, QStringLiteral("80")));
        // Choosing a type already set LITTLE, so the endian is edited only for BIG; the value goes
        // last, since it opens only once the endian is set.
        if (endian != Written(row, ColEndian))
            QVERIFY(EditCell(S->sgSHWrite, row, ColEndian, endian));
        QVERIFY(EditCell(S->sgSHWrite, row, ColValue, value));
    }

private slots:
    void init()
    {
        // Created in this order; cleanup releases them in reverse.
        FFolders = std::make_unique<ScopedUserFolders>();
        FPeer = std::make_unique<PeerHost>();
        W = std::make_unique<TfrmServer>();
        W->show();
    }
    void cleanup()
    {
        // Deleting through a null QPointer does nothing when the window is already gone; the
        // window goes before W, its parent.
        delete S.data();
        W.reset();
        FPeer.reset();
        FFolders.reset();
    }

    void opensFromTheKeyboardWithItsControls()
    {
        // The main window's button for this window stays hidden before and after; only the
        // shortcut opens it.
        QVERIFY(W->AdvGlowButton2->isHidden());
        QVERIFY(!W->State().SHMemWindowOpen());
        Open();
        QVERIFY(W->AdvGlowButton2->isHidden()); // it stays hidden
        QVERIFY(W->State().SHMemWindowOpen());
        QCOMPARE(S->windowTitle(), QStringLiteral("Velox Shared Memory"));
        QCOMPARE(S->parentWidget(), W.get());
        QCOMPARE(S->minimumWidth(), 800);
        // The designed size; the tables' titles and column widths are checked below.
        QCOMPARE(S->size(), QSize(800, 537));
        const char *names[] = {
            "pcSharedMem",   "TabSheet1",        "gbSharedMem", "sgSHMemory",       "lSHState",
            "imgSHState",    "gbControl",        "bEdit",       "bAddRows",         "bDeleteRows",
            "bDoneSettings", "gbSaveTable",      "eFNameSave",  "bSaveTable",       "gbLoadTable",
            "eFNameLoad",    "bLoadTable",       "Write",       "GroupBox1",        "sgSHWrite",
            "Label1",        "cbIPReceiver",     "Label2",      "eRecvPort",        "gbRemote",
            "bWriteAll",     "bDiscard",         "Label7",      "AdvFileNameEdit1", "Button5",
            "Label9",        "AdvFileNameEdit2", "Button6"};
        // Every named child must exist under these object names.
        for (const char *name : names)
            QVERIFY2(S->findChild<QObject *>(name) != nullptr, name);
        QCOMPARE(S->pcSharedMem->tabText(0), QStringLiteral("Read Data"));
        QCOMPARE(S->pcSharedMem->tabText(1), QStringLiteral("Write Data"));
        QCOMPARE(S->pcSharedMem->currentIndex(), 0);
        QCOMPARE(S->gbSharedMem->title(), QStringLiteral(" Velox Shared Memory "));
        QCOMPARE(S->gbRemote->title(), QStringLiteral(" Remote Access   "));
        QCOMPARE(S->bEdit->text(), QStringLiteral("STOP / Edit Table"));
        QCOMPARE(S->bDoneSettings->text(), QStringLiteral("START / Done editing"));
        QCOMPARE(S->bDiscard->text(), QStringLiteral("Discard Changes"));
        QCOMPARE(S->Label1->text(), QStringLiteral("Receiver IP Address:"));
        // The port field shows the receiver's port but cannot be edited.
        QVERIFY(S->eRecvPort->isReadOnly() && !S->eRecvPort->isEnabled());
        QVERIFY(S->cbIPReceiver->isEditable());

        struct Columns
        {
            QTableView *View;
            QStringList Titles;
            QList<int> Widths;
        };
        const Columns tables[] = {
            {S->sgSHMemory,
             {"Variable Name", "Address", "Data Type", "Size", "Endian", "Read Value"},
             {140, 60, 80, 50, 70, 140}},
            {S->sgSHWrite,
             {"Variable Name", "Address", "Data Type", "Size", "Endian", "Value to Write", ""},
             {120, 60, 70, 50, 60, 130, 50}},
        };
        for (const Columns &t : tables) {
            QCOMPARE(t.View->model()->rowCount(), 19); // 20 with the title row
            QCOMPARE(t.View->model()->columnCount(), t.Titles.size());
            for (int c = 0; c < t.Titles.size(); ++c) {
                QCOMPARE(t.View->model()->headerData(c, Qt::Horizontal).toString(), t.Titles[c]);
                QCOMPARE(t.View->columnWidth(c), t.Widths[c]);
            }
        }
        const QModelIndex readValue = S->ReadTable()->index(3, ColValue);
        // Only the value column is coloured: yellow on the read table, orange-red with white text
        // on the write table, while the name column has no background.
        QCOMPARE(readValue.data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(0xFD, 0xFC, 0x88));
        const QModelIndex toWrite = S->WriteTable()->index(3, ColValue);
        QCOMPARE(toWrite.data(Qt::BackgroundRole).value<QBrush>().color(),
                 QColor(0xFF, 0x79, 0x4A));
        QCOMPARE(toWrite.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::white));
        QVERIFY(!S->ReadTable()->index(3, ColName).data(Qt::BackgroundRole).isValid());

        // Opening again shows the same window.
        const TfrmSHMem *first = S;
        Open();
        QCOMPARE(S.data(), first);
        Close();
        // Closing clears the main window's flag again.
        QVERIFY(!W->State().SHMemWindowOpen());
    }

    void twoStatesOfTheReadTable()
    {
        {
            TfrmSHMem fresh; // not switched yet: every control button, no refreshes
            QCOMPARE(fresh.lSHState->text(), QStringLiteral("state"));
            for (QPushButton *b :
                 {fresh.bEdit, fresh.bAddRows, fresh.bDeleteRows, fresh.bDoneSettings})
                QVERIFY(!b->isHidden() && b->isEnabled());
            QVERIFY(!fresh.Active());
        }
        Open();
        // Active shows green text with image 1, stopped red text with image 0; the edit button
        // shows only when active and the other three buttons only when stopped.
        const auto check = [this](bool active) {
            QCOMPARE(S->lSHState->text(), QString(active ? "Active" : "Stopped"));
            QCOMPARE(S->lSHState->palette().color(QPalette::WindowText),
                     active ? QColor(0, 128, 0) : QColor(255, 0, 0));
            QVERIFY(S->lSHState->font().bold());
            QCOMPARE(S->imgSHState->pixmap().toImage(),
                     S->PNGImgListSHState[active ? 1 : 0].toImage());
            // Active: the table neither edits nor selects, but it still scrolls.
            QCOMPARE(S->sgSHMemory->selectionMode() == QAbstractItemView::NoSelection, active);
            // Editing fails exactly when the table is active.
            QCOMPARE(EditCell(S->sgSHMemory, 2, ColName, "x"), !active);
            QVERIFY(S->sgSHMemory->isEnabled());
            QCOMPARE(S->bEdit->isVisible(), active);
            for (QPushButton *b : {S->bAddRows, S->bDeleteRows, S->bDoneSettings})
                QVERIFY(b->isVisible() == !active && b->isEnabled() == !active);
        };
        check(true);
        // STOP switches to stopped; adding a row then gives 20 rows, and START makes the table
        // active again.
        Click(S->bEdit);
        check(false);
        Click(S->bAddRows);
        QCOMPARE(S->ReadTable()->rowCount(), 20);
        Click(S->bDoneSettings);
        check(true);
    }

    void choosingATypeFillsSizeAndEndian()
    {
        Open();
        Click(S->bEdit);
        // Stopped first, so the read table can be edited.
        QVERIFY(EditCell(S->sgSHMemory, 0, ColAddress, "16"));
        QVERIFY(!EditCell(S->sgSHMemory, 0, ColSize, "9")); // only a STRING's size opens
        QVERIFY(EditCell(S->sgSHMemory, 0, ColType, "REAL"));
        // Choosing REAL filled size 4 and LITTLE.
        QCOMPARE(S->ReadTable()->Row(0), (QStringList{"", "16", "REAL", "4", "LITTLE", ""}));
        QVERIFY(EditCell(S->sgSHMemory, 0, ColEndian, "BIG"));
        // Switching to STRING replaces the size with 80 and opens the Size cell.
        QVERIFY(EditCell(S->sgSHMemory, 0, ColType, "STRING"));
        QCOMPARE(Read(0, ColSize), QStringLiteral("80"));
        QCOMPARE(Read(0, ColEndian), QStringLiteral("BIG")); // a chosen endian stays
        QVERIFY(EditCell(S->sgSHMemory, 0, ColSize, "12"));
        QCOMPARE(Read(0, ColSize), QStringLiteral("12"));
        QVERIFY(!EditCell(S->sgSHMemory, 0, ColValue, "7")); // "Read Value" never opens
        // A name with a comma and quotes is kept as typed.
        QVERIFY(EditCell(S->sgSHMemory, 0, ColName, "a, \"name\""));
        QCOMPARE(Read(0, ColName), QStringLiteral("a, \"name\""));
        Click(S->bDoneSettings);
        QVERIFY(!EditCell(S->sgSHMemory, 0, ColName, "x")); // active: no editing
    }

    void writeColumnsOpenOneAfterAnother()
    {
        Open();
        ShowPage(1);
        // On an empty row type and value stay shut; name and address open first.
        QVERIFY(!EditCell(S->sgSHWrite, 0, ColType, "INT"));
        QVERIFY(!EditCell(S->sgSHWrite, 0, ColValue, "1"));
        QVERIFY(EditCell(S->sgSHWrite, 0, ColName, "speed"));
        QVERIFY(EditCell(S->sgSHWrite, 0, ColAddress, "100"));
        // No Set button while the row lacks type, size and endian.
        QCOMPARE(S->SetButton(0), nullptr);
        QVERIFY(!EditCell(S->sgSHWrite, 0, ColEndian, "BIG"));
        QVERIFY(EditCell(S->sgSHWrite, 0, ColType, "DINT"));
        QCOMPARE(S->WriteTable()->Row(0),
                 (QStringList{"speed", "100", "DINT", "4", "LITTLE", "", ""}));
        QVERIFY(S->SetButton(0) != nullptr); // address, type, size and endian: "Set" appears
        QCOMPARE(S->SetButton(0)->text(), QStringLiteral("Set"));
        QVERIFY(S->SetButton(0)->isVisible());
        // A DINT's size stays fixed.
        QVERIFY(!EditCell(S->sgSHWrite, 0, ColSize, "2"));
        QVERIFY(EditCell(S->sgSHWrite, 0, ColValue, "1000"));
        QCOMPARE(Written(0, ColValue), QStringLiteral("1000"));

        // Discard takes the Set buttons away without sending; the value stays as typed.
        Click(S->bDiscard);
        QTRY_COMPARE(S->SetButton(0), nullptr);
        QCOMPARE(Written(0, ColValue), QStringLiteral("1000")); // nothing changed
    }

    // Yes removes the selected rows, No keeps all 19; a single row gets a question without a
    // count.
    void deleteAsksWithTheRowCount_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question");
        QTest::newRow("three rows, Yes")
            << QList<int>{2, 4, 6} << true << "Do you really want to delete 3 selected rows?";
        QTest::newRow("three rows, No")
            << QList<int>{2, 4, 6} << false << "Do you really want to delete 3 selected rows?";
        QTest::newRow("one row") << QList<int>{4} << true
                                 << "Do you really want to delete selected row?";
    }
    void deleteAsksWithTheRowCount()
    {
        QFETCH(QList<int>, selected);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        Open();
        Click(S->bEdit);
        // Names r0 to r7 let the order of the remaining rows be checked.
        for (int r = 0; r < 8; ++r)
            S->ReadTable()->SetCell(r, ColName, QStringLiteral("r%1").arg(r));
        // The first click selects, each further Ctrl-click adds a row.
        ClickCell(S->sgSHMemory, selected.first(), ColName);
        for (int r : selected.mid(1))
            ClickCell(S->sgSHMemory, r, ColName, Qt::ControlModifier);
        ModalWatchdog watchdog;
        SeenBox seen;
        // The lambda answers the question; seen records the box so its text and title are checked
        // afterwards.
        AnswerNextBox(seen, [yes](QMessageBox *box) {
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        Click(S->bDeleteRows);
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Text, question);
        QCOMPARE(seen.Title, QStringLiteral("Dotaz"));
        QCOMPARE(S->ReadTable()->rowCount(), yes ? 19 - selected.size() : 19);
        QStringList names;
        // Example: 2, 4 and 6 deleted with Yes leaves 16 rows and r0, r1, r3, r5, r7 at the top.
        for (int r = 0; r < 8 - (yes ? selected.size() : 0); ++r)
            names << Read(r, ColName);
        QStringList expected;
        for (int r = 0; r < 8; ++r)
            if (!yes || !selected.contains(r))
                expected << QStringLiteral("r%1").arg(r);
        QCOMPARE(names, expected);
    }

    void showsWhatTheSecondHostSends()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        // Written before Start and Open so the window loads these five rows: two at 16 in both
        // byte orders, one far away, one overlapping 16 to 19 only in part and a STRING of size 12
        // at 200.
        WriteFile(StoredFile("SHMemTable.CSV"), ReadTitles + "little,16,DINT,4,LITTLE,\r\n"
                                                             "big,16,DINT,4,BIG,\r\n"
                                                             "far,100,DINT,4,LITTLE,\r\n"
                                                             "overlap,18,DINT,4,LITTLE,\r\n"
                                                             "text,200,STRING,12,LITTLE,\r\n");
        Start();
        Open();
        QCOMPARE(Read(0, ColValue), QStringLiteral("0")); // the image before any datagram
        // A datagram for 16 to 19 refreshes only rows wholly inside it and empties the others.
        Send({ImageDatagram(16, QByteArray::fromHex("e8030000"))});
        QTRY_COMPARE(Read(0, ColValue), QStringLiteral("1000"));
        QCOMPARE(Read(1, ColValue), QStringLiteral("-402456576"));
        QCOMPARE(Read(2, ColValue), QString()); // outside 16 to 19
        QCOMPARE(Read(3, ColValue), QString()); // 18 to 21 is not wholly inside
        QCOMPARE(Read(4, ColValue), QString());
        QCOMPARE(W->State().SharedMemoryImage.mid(16, 4), QByteArray::fromHex("e8030000"));
        // A new peer joins the list; the text typed there stays.
        QCOMPARE(S->cbIPReceiver->count(), 1);
        QCOMPARE(S->cbIPReceiver->itemText(0), FPeer->PeerAddress());
        QCOMPARE(S->cbIPReceiver->currentText(), QString());

        // The STRING at 200 with size 12 reads size - 6 = 6 bytes from offset 5, 41 42 43 44 00
        // ee, and stops at the zero: "ABCD". Row 0 lies outside 200 to 211 and is emptied.
        Send({ImageDatagram(200, QByteArray::fromHex("0c000400ff4142434400eeee"))});
        QTRY_COMPARE(Read(4, ColValue), QStringLiteral("ABCD"));
        QCOMPARE(Read(0, ColValue), QString());
        // Ten bytes or fewer: every row is read again from the image.
        Send({"hello"});
        QTRY_COMPARE(Read(0, ColValue), QStringLiteral("1000"));
        // Row 2 at 100 now shows the zero bytes there.
        QCOMPARE(Read(2, ColValue), QStringLiteral("0"));
        QCOMPARE(Read(4, ColValue), QStringLiteral("ABCD"));

        // Stopped: the image still changes, the table does not.
        Click(S->bEdit);
        Send({ImageDatagram(16, QByteArray::fromHex("01000000"))});
        // The fourth datagram so far; it is counted and stored even while the table is stopped.
        QTRY_COMPARE(W->State().PacketCounter, 4);
        QCOMPARE(W->State().SharedMemoryImage.mid(16, 4), QByteArray::fromHex("01000000"));
        // A short wait gives an unwanted refresh time to show.
        QTest::qWait(50);
        QCOMPARE(Read(0, ColValue), QStringLiteral("1000"));
    }

    void theImageIgnoresWhatIsOutOfBounds_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("datagram"); // empty: ImageDatagram(start, bytes)
        QTest::addColumn<bool>("stored");
        // 3069 + 2 ends at 3071 and is stored; 3070 + 2 reaches 3072 and is dropped.
        QTest::newRow("ending at 3070")
            << 3069 << QByteArray("\x07\x08", 2) << QByteArray() << true;
        QTest::newRow("reaching 3072")
            << 3070 << QByteArray("\x07\x08", 2) << QByteArray() << false;
        // The header claims 8 bytes at 16 while only two follow, so nothing is stored.
        QTest::newRow("count beyond the datagram")
            << 16 << QByteArray("\x07\x08", 2)
            << QByteArray::fromHex("02aabbccddee 1000 0800 0708 0000") << false;
    }
    void theImageIgnoresWhatIsOutOfBounds()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        QFETCH(int, start);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, datagram);
        QFETCH(bool, stored);
        Start();
        Open();
        Send({datagram.isEmpty() ? ImageDatagram(quint16(start), bytes) : datagram});
        // PacketCounter counts the datagram even when its bytes are not stored.
        QTRY_COMPARE(W->State().PacketCounter, 1);
        const QByteArray image = W->State().SharedMemoryImage;
        QCOMPARE(image.size(), TPacketReceiver::SharedMemorySize);
        QCOMPARE(image.mid(start, bytes.size()) == bytes, stored);
        // A refused datagram stores none of its bytes, so the whole image is still zero.
        if (!stored)
            QCOMPARE(image, QByteArray(TPacketReceiver::SharedMemorySize, '\0'));
    }

    void localDatagramsNeverChangeTheImage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("the local address") << "10.77.0.1";
        QTest::newRow("127.0.0.1") << "127.0.0.1";
    }
    // A datagram sent from this machine itself, from its local address or from loopback, must not
    // reach the image.
    void localDatagramsNeverChangeTheImage()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        QFETCH(QString, from);
        Start();
        Open();
        QUdpSocket local;
        // Port 0 lets the system choose the sending port.
        QVERIFY(local.bind(QHostAddress(from), 0));
        const QByteArray d = ImageDatagram(16, QByteArray::fromHex("e8030000"));
        // writeDatagram returns the number of bytes sent, so the whole datagram left the socket.
        QCOMPARE(local.writeDatagram(d, QHostAddress(FPeer->LocalAddress()), 58000), d.size());
        // TakenTotal shows the receiver took the local datagram off its queue.
        QTRY_VERIFY(W->State().Queue.TakenTotal() >= 1);
        Send({"mark"}); // listed after the local one has been drained
        // Only the marker is counted, so the local datagram left no trace.
        QTRY_COMPARE(W->State().PacketCounter, 1);
        QCOMPARE(W->State().SharedMemoryImage, QByteArray(TPacketReceiver::SharedMemorySize, '\0'));
    }

    void writesArriveByteForByte_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("endian");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("sent"); // after the MAC, before the trailer
        struct Case
        {
            const char *Name, *Address, *Type, *Endian, *Value, *Sent;
        };
        // Examples: 0a 00 is address 10, 02 00 the count and 40 9c the low 16 bits of 40000; BYTE
        // 300 does not fit and is sent as 00; 18 00 is address 24, and big-endian REAL 1.5 is 3f
        // c0 00 00.
        const Case cases[] = {
            {"DINT 1000 at 100", "100", "DINT", "LITTLE", "1000", "64000400e8030000"},
            {"STRING abc at 200", "200", "STRING", "LITTLE", "abc", "c80008005000030061626300"},
            {"INT 40000", "10", "INT", "LITTLE", "40000", "0a000200409c"},
            {"BYTE 300", "11", "BYTE", "LITTLE", "300", "0b00010000"},
            {"UDINT 2147483648", "12", "UDINT", "LITTLE", "2147483648", "0c00040000000080"},
            {"REAL 1.5 little-endian", "20", "REAL", "LITTLE", "1.5", "140004000000c03f"},
            {"REAL 1.5 big-endian", "24", "REAL", "BIG", "1.5", "180004003fc00000"},
        };
        for (const Case &c : cases)
            QTest::newRow(c.Name) << QString(c.Address) << QString(c.Type) << QString(c.Endian)
                                  << QString(c.Value) << QByteArray(c.Sent);
    }
    void writesArriveByteForByte()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        QFETCH(QString, address);
        QFETCH(QString, type);
        QFETCH(QString, endian);
        QFETCH(QString, value);
        QFETCH(QByteArray, sent);
        // The expected datagram begins with this adapter's MAC, so it must be a real, non-zero
        // one.
        QVERIFY(LocalMac().size() == 6 && LocalMac() != QByteArray(6, '\0'));
        OpenForWriting();
        // The receiver port shown is the one set in Start.
        QCOMPARE(S->eRecvPort->text(), QStringLiteral("58000"));
        FillWriteRow(0, address, type, endian, value);
        // The listener starts only after the row is filled, so it hears just the Set click.
        auto listener = ListenForWrites(2);
        ModalWatchdog watchdog(10000);
        QVERIFY(S->SetButton(0) != nullptr);
        Click(S->SetButton(0));
        QTRY_COMPARE(S->SetButton(0), nullptr); // gone once sent
        const QByteArray expected = Expected(sent.constData()).toHex();
        // Exactly one write arrives: the expected bytes in hex, then the sender's address and
        // port.
        QCOMPARE(Writes(*listener), QList<QByteArray>{expected + " 10.77.0.1 58000"});
    }

    void writeAllSendsEveryCompleteRow()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        OpenForWriting();
        // Rows 0 and 2 are complete; row 1 has only a name.
        FillWriteRow(0, "100", "DINT", "LITTLE", "1000");
        QVERIFY(EditCell(S->sgSHWrite, 1, ColName, "no address: skipped"));
        FillWriteRow(2, "10", "INT", "BIG", "-2");
        auto listener = ListenForWrites(2);
        ModalWatchdog watchdog(10000);
        Click(S->bWriteAll);
        // Write All sends the complete rows in table order, INT -2 big-endian as ff fe, and passes
        // over row 1 without a warning.
        QCOMPARE(Writes(*listener),
                 (QList<QByteArray>{Expected("64000400e8030000").toHex() + " 10.77.0.1 58000",
                                    Expected("0a000200fffe").toHex() + " 10.77.0.1 58000"}));
        QVERIFY(S->SetButton(0) != nullptr && S->SetButton(2) != nullptr); // they stay

        // Discard: the buttons go, nothing is sent.
        auto quiet = ListenForWrites(1);
        // Discard is clicked while a one-second listener runs, which must hear nothing.
        Click(S->bDiscard);
        QTRY_VERIFY(S->SetButton(0) == nullptr && S->SetButton(2) == nullptr);
        QCOMPARE(Writes(*quiet), QList<QByteArray>{});
    }

    void writesThatDoNotFitAreRefused()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        OpenForWriting();
        // Row 0: 3068 + 4 passes 3071. Row 1: a STRING of size 7 cannot hold "abc", which needs 8
        // bytes.
        FillWriteRow(0, "3068", "DINT", "LITTLE", "1");
        QVERIFY(EditCell(S->sgSHWrite, 1, ColAddress, "0"));
        QVERIFY(EditCell(S->sgSHWrite, 1, ColType, "STRING"));
        QVERIFY(EditCell(S->sgSHWrite, 1, ColSize, "7"));
        QVERIFY(EditCell(S->sgSHWrite, 1, ColValue, "abc"));
        auto listener = ListenForWrites(2);
        // Each refusal is one warning, numbered from 1 as the user sees the rows, and nothing is
        // sent.
        WarningCounter warnings;
        Click(S->bWriteAll);
        QCOMPARE(warnings.Texts,
                 (QStringList{"Row 1 is not written: a variable of 4 bytes at address 3068 does "
                              "not fit into the shared memory.",
                              "Row 2 is not written: the text needs 8 bytes, but the STRING's "
                              "size is 7."}));
        QCOMPARE(Writes(*listener), QList<QByteArray>{});
    }

    void writeWithoutReceiverWarnsOncePerRow_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("receiver");
        // Two ways to be unable to send: the receiver box is empty while listening, or an address
        // is given but Start was never clicked.
        QTest::newRow("no receiver address") << true << "";
        QTest::newRow("not listening") << false << "10.77.0.2";
    }
    void writeWithoutReceiverWarnsOncePerRow()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        QFETCH(bool, listening);
        QFETCH(QString, receiver);
        if (listening)
            Start();
        Open();
        ShowPage(1);
        // Sets the receiver text without typing it, an empty text in the first case.
        S->cbIPReceiver->setEditText(receiver);
        FillWriteRow(0, "100", "DINT", "LITTLE", "1");
        {
            WarningCounter warnings;
            Click(S->bWriteAll);
            // Write All warns once for each of the 19 rows, the 18 empty ones included.
            QCOMPARE(warnings.Texts,
                     QStringList(19, "IP address missing or UDP client not ready!"));
            QVERIFY(warnings.OkAndCancel);
        }
        QVERIFY(S->SetButton(0) != nullptr);
        {
            WarningCounter warnings;
            // Set warns once, for its single row.
            Click(S->SetButton(0));
            QCOMPARE(warnings.Texts.size(), 1);
        }
        QTRY_COMPARE(S->SetButton(0), nullptr); // removed, sent or not
    }

    void closingWhileAWarningIsUp()
    {
        // No Start here, so every row of Write All would warn.
        Open();
        ShowPage(1);
        FillWriteRow(0, "100", "DINT", "LITTLE", "1");
        WarningCounter warnings;
        warnings.OnFirst = [this] { QVERIFY(!S->close()); }; // waits for the handler
        Click(S->bWriteAll);
        QCOMPARE(warnings.Texts.size(), 1); // the rest is not asked once the close is wanted
        QTRY_VERIFY(S.isNull());
        // The deferred close still saves the write table.
        QVERIFY(QFile::exists(StoredFile("SHWriteTable.CSV")));
    }

    void tablesSurviveClosingAndReopening()
    {
        Open();
        Click(S->bEdit);
        // Six added rows make 25.
        for (int i = 0; i < 6; ++i)
            Click(S->bAddRows);
        QCOMPARE(S->ReadTable()->rowCount(), 25);
        QVERIFY(EditCell(S->sgSHMemory, 23, ColName, "last, \"quoted\""));
        QVERIFY(EditCell(S->sgSHMemory, 23, ColAddress, "30"));
        QVERIFY(EditCell(S->sgSHMemory, 23, ColType, "UINT"));
        ShowPage(1);
        // Only row 1 is filled; row 0 is saved as six commas.
        FillWriteRow(1, "40", "REAL", "BIG", "2.25");
        const QRect moved(70, 60, 900, 600);
        // A moved and resized window, checked below in the registry and after reopening.
        S->setGeometry(moved);
        Close();

        const QByteArray read = ReadAll(StoredFile("SHMemTable.CSV"));
        QVERIFY2(read.startsWith(ReadTitles), read.constData());
        // UINT filled size 2 and LITTLE; the name is quoted with its quotes doubled.
        QVERIFY(read.contains("\r\n\"last, \"\"quoted\"\"\",30,UINT,2,LITTLE,\r\n"));
        // 26 line ends: the title line and 25 rows.
        QCOMPARE(read.count("\r\n"), 26);
        QVERIFY(ReadAll(StoredFile("SHWriteTable.CSV"))
                    .startsWith(WriteTitles + ",,,,,,\r\n,40,REAL,4,BIG,2.25,\r\n"));
        {
            RegistryKey r;
            // The window's last geometry is kept under this key as Left, Top, Width and Height.
            QVERIFY(r.OpenKeyReadOnly(TfrmSHMem::KeyPath));
            QCOMPARE(r.ReadInteger("Left", 0), moved.left());
            QCOMPARE(r.ReadInteger("Top", 0), moved.top());
            QCOMPARE(r.ReadInteger("Width", 0), moved.width());
            QCOMPARE(r.ReadInteger("Height", 0), moved.height());
        }

        Open();
        QCOMPARE(S->ReadTable()->rowCount(), 25);
        // Reopened and active, row 23 shows "0", decoded from the still-zero image at address 30.
        QCOMPARE(S->ReadTable()->Row(23),
                 (QStringList{"last, \"quoted\"", "30", "UINT", "2", "LITTLE", "0"}));
        QCOMPARE(S->WriteTable()->Row(1), (QStringList{"", "40", "REAL", "4", "BIG", "2.25", ""}));
        QCOMPARE(S->SetButton(1), nullptr); // loaded, not edited
        QCOMPARE(S->geometry(), moved);
    }

    void tablesCloseEvenWhenTheyCannotBeSaved()
    {
        Open();
        // The data folder is taken by a file: nothing can be saved, the window closes anyway.
        WriteFile(qEnvironmentVariable("VELOX_COMMON_DATA_DIR") + "/BRTallyport", "in the way");
        ModalWatchdog watchdog;
        SeenBox seen;
        // The error box is accepted; its title and text are checked once the window has gone.
        AnswerNextBox(seen, [](QMessageBox *box) { box->accept(); });
        QVERIFY(S->close());
        QTRY_VERIFY(S.isNull());
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Title, QStringLiteral("Chyba"));
        QVERIFY2(seen.Text.startsWith("The table could not be saved to "), qPrintable(seen.Text));
    }

    // At the designed size every column is in sight, and a long read table scrolls to its last
    // value while it is active.
    void columnsFitAndValuesCanBeReached()
    {
        // 40 DINT rows at addresses 0, 4, ..., 156, more than the view shows at once.
        QByteArray table = ReadTitles;
        for (int i = 0; i < 40; ++i)
            table += "v" + QByteArray::number(i) + "," + QByteArray::number(4 * i) +
                     ",DINT,4,LITTLE,\r\n";
        WriteFile(StoredFile("SHMemTable.CSV"), table);
        Open();
        // 799 is below the minimum width of 800, so the window stays at 800 and every column must
        // fit there.
        S->resize(799, 537);
        QVERIFY(S->width() <= 800);
        for (int page : {0, 1}) {
            ShowPage(page);
            QTableView *view = page == 0 ? S->sgSHMemory : S->sgSHWrite;
            // No horizontal scrolling: the viewport is at least as wide as all columns together.
            QTRY_VERIFY(view->viewport()->width() >= view->horizontalHeader()->length());
            QVERIFY(!view->verticalHeader()->isVisible());
        }
        ShowPage(0);
        // The loaded table starts active, where selection is off but the scroll bar must still
        // work.
        QVERIFY(S->Active());
        QScrollBar *bar = S->sgSHMemory->verticalScrollBar();
        QVERIFY(bar->isEnabled() && bar->maximum() > 0);
        bar->setValue(bar->maximum()); // the user drags the bar down
        const QRect last = S->sgSHMemory->visualRect(S->ReadTable()->index(39, ColValue));
        QVERIFY(S->sgSHMemory->viewport()->rect().contains(last));
    }

    // Text typed into a cell whose editor is still open is saved when the window closes and when
    // the program quits.
    void anOpenEditorIsSavedAtClosing_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("window closed") << false;
        QTest::newRow("program quits") << true;
    }
    void anOpenEditorIsSavedAtClosing()
    {
        QFETCH(bool, quit);
        Open();
        ShowPage(1);
        // The editor is opened and typed into, but never confirmed with Enter.
        ClickCell(S->sgSHWrite, 1, ColName);
        QTest::keyClick(S->windowHandle(), Qt::Key_F2);
        QVERIFY(QApplication::focusWidget() != S->sgSHWrite);
        Type("typed");
        if (quit) {
            W.reset(); // the main window goes, and the shared memory window with it
            QVERIFY(S.isNull());
        } else {
            Close();
        }
        // Either way the typed text is stored as the name of row 1.
        QVERIFY(ReadAll(StoredFile("SHWriteTable.CSV")).contains("\r\ntyped,,,,,,\r\n"));
    }

    // A stored table that could not be read is kept; what the user put into the table meanwhile is
    // saved beside it, and the closing says where.
    void editsToAnUnreadableTableGoBesideIt()
    {
        const QString path = StoredFile("SHWriteTable.CSV");
        // 17 MiB, more than a stored table may be, so loading it fails.
        const QByteArray huge(17 * 1024 * 1024, 'x');
        WriteFile(path, huge);
        {
            WarningCounter boxes;
            Open();
            // One warning for the failed load.
            QCOMPARE(boxes.Texts.size(), 1);
        }
        ShowPage(1);
        QVERIFY(EditCell(S->sgSHWrite, 1, ColName, "my work"));
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *box) { box->accept(); });
        QVERIFY(S->close());
        QTRY_VERIFY(S.isNull());
        // The unreadable file keeps its size; the edits go to a single SHWriteTable-*.CSV beside
        // it, and the closing box names that path.
        QCOMPARE(QFileInfo(path).size(), huge.size());
        const QFileInfoList beside =
            QDir(QFileInfo(path).path()).entryInfoList({"SHWriteTable-*.CSV"}, QDir::Files);
        QCOMPARE(beside.size(), 1);
        QVERIFY(ReadAll(beside.first().filePath()).contains("\r\nmy work,,,,,,\r\n"));
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.contains(beside.first().filePath()), qPrintable(seen.Text));
    }

    void anUnreadableStoredTableIsReportedAndKept()
    {
        const QString path = StoredFile("SHWriteTable.CSV");
        const QByteArray huge(17 * 1024 * 1024, 'x'); // no table is this large
        WriteFile(path, huge);
        {
            WarningCounter boxes;
            Open(); // created, then shown: both read the stored tables
            // 17 × 1024 × 1024 = 17825792, the size the report names; though the tables are read
            // twice, one report is expected.
            QCOMPARE(boxes.Texts, QStringList{"The table could not be loaded from " + path +
                                              ": it is too large for a table (17825792 bytes)"});
        }
        Close();
        QCOMPARE(QFileInfo(path).size(), huge.size()); // not replaced by the empty table
        // The read table, which loaded fine, is still saved.
        QVERIFY(ReadAll(StoredFile("SHMemTable.CSV")).startsWith(ReadTitles));
    }

    void savesAndLoadsByHand_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QByteArray>("begins");
        // For each page: .CSV saves as CSV with that table's title line, while .csv and .txt save
        // in the cell format, which starts with its header line.
        for (int page : {0, 1}) {
            const QByteArray titles = page == 0 ? ReadTitles : WriteTitles;
            const QByteArray name = page == 0 ? "read" : "write";
            QTest::addRow("%s, .CSV", name.constData()) << page << ".CSV" << titles;
            QTest::addRow("%s, .csv", name.constData())
                << page << ".csv" << QByteArray("Velox cell file 1\r\n");
            QTest::addRow("%s, .txt", name.constData())
                << page << ".txt" << QByteArray("Velox cell file 1\r\n");
        }
    }
    void savesAndLoadsByHand()
    {
        QFETCH(int, page);
        QFETCH(QString, extension);
        QFETCH(QByteArray, begins);
        Open();
        ShowPage(page);
        SHMemGridModel *table = page == 0 ? S->ReadTable() : S->WriteTable();
        QLineEdit *saveName = page == 0 ? S->eFNameSave : S->AdvFileNameEdit1;
        QPushButton *save = page == 0 ? S->bSaveTable : S->Button5;
        QLineEdit *loadName = page == 0 ? S->eFNameLoad : S->AdvFileNameEdit2;
        QPushButton *load = page == 0 ? S->bLoadTable : S->Button6;
        // Save and load stay disabled until a file name is typed.
        QVERIFY(!save->isEnabled() && !load->isEnabled());

        // 19 + 22 = 41 rows, so row 40 is the last.
        for (int r = 0; r < 22; ++r)
            table->AppendRow();
        // A tab, a line break, a comma and quotes in one cell exercise the escaping of each
        // format.
        table->SetCell(0, ColName, "tab\tand\nline, \"quote\"");
        table->SetCell(40, ColAddress, "17");
        const QList<QStringList> before = table->Table();
        QTemporaryDir dir;
        const QString file = dir.filePath("table" + extension);
        QTest::mouseClick(saveName, Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), file);
        QVERIFY(save->isEnabled());
        Click(save);
        QVERIFY(ReadAll(file).startsWith(begins));

        // The changes made after saving must all be undone by the load.
        table->SetCell(0, ColName, "changed");
        table->RemoveRows({1, 2, 3});
        QTest::mouseClick(loadName, Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), file);
        QVERIFY(load->isEnabled());
        Click(load);
        QCOMPARE(table->Table(), before);
    }

    void aFileThatIsNoTableIsReported()
    {
        Open();
        QTemporaryDir dir;
        const QString file = dir.filePath("other.txt");
        // A .txt file is read as a cell file, and this content lacks its header.
        WriteFile(file, "just,some,text\r\n");
        S->ReadTable()->SetCell(0, ColName, "kept");
        QTest::mouseClick(S->eFNameLoad, Qt::LeftButton);
        QTest::keyClicks(QApplication::focusWidget(), file);
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *box) { box->accept(); });
        Click(S->bLoadTable);
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Text, "The table could not be loaded from " + file +
                                ": it is not a table file of this program");
        // The failed load leaves the table as it was.
        QCOMPARE(Read(0, ColName), QStringLiteral("kept"));
    }

    void numbersInTheUsersLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("C") << "C"
                           << "1.5";
        QTest::newRow("de_DE") << "de_DE"
                               << "1,5";
        QTest::newRow("ar_EG") << "ar_EG" << QString::fromUtf8("1\u066b5");
    }
    void numbersInTheUsersLocale()
    {
        SKIP_WITHOUT_PEER(*FPeer);
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        // The old default locale is put back by the scope guard even when a check fails.
        const QLocale saved;
        QLocale user(locale);
        user.setNumberOptions(QLocale::OmitGroupSeparator); // as a spin box shows numbers
        W.reset();
        QLocale::setDefault(user);
        const auto restore = qScopeGuard([saved] { QLocale::setDefault(saved); });
        W = std::make_unique<TfrmServer>(); // built under the user's locale, as the program is
        W->show();
        Start();
        Open();
        // The port shows plain digits whatever the locale.
        QCOMPARE(S->eRecvPort->text(), QStringLiteral("58000"));
        Click(S->bEdit);
        // The spin editor shows and takes the user's digits; the cell keeps plain ones.
        QVERIFY(EditCell(S->sgSHMemory, 0, ColAddress, user.toString(8)));
        QCOMPARE(Read(0, ColAddress), QStringLiteral("8"));
        QVERIFY(EditCell(S->sgSHMemory, 0, ColType, "REAL"));
        QVERIFY(EditCell(S->sgSHMemory, 1, ColAddress, user.toString(1000)));
        QCOMPARE(Read(1, ColAddress), QStringLiteral("1000"));
        QVERIFY(EditCell(S->sgSHMemory, 1, ColType, "UDINT"));
        Click(S->bDoneSettings);
        // REAL 1.5 at 8 and UDINT 2147483648 at 1000; the second datagram covers only 1000 to
        // 1003, so it empties row 0 again.
        Send({ImageDatagram(8, QByteArray::fromHex("0000c03f")),
              ImageDatagram(1000, QByteArray::fromHex("00000080"))});
        QTRY_COMPARE(Read(1, ColValue), QStringLiteral("2147483648"));
        // Three bytes, ten or fewer, refresh every row, so row 0 shows 1.5 with the locale's
        // separator.
        Send({"all"});
        QTRY_COMPARE(Read(0, ColValue), shown);

        ShowPage(1);
        ChooseReceiver();
        FillWriteRow(0, user.toString(20), "REAL", "LITTLE", user.toString(1.5));
        // The address typed in the locale's digits is stored as plain 20.
        QCOMPARE(Written(0, ColAddress), QStringLiteral("20"));
        auto listener = ListenForWrites(2);
        ModalWatchdog watchdog(10000);
        Click(S->SetButton(0));
        // 14 00 is address 20, 04 00 the count and 00 00 c0 3f the value 1.5.
        QCOMPARE(Writes(*listener),
                 QList<QByteArray>{Expected("140004000000c03f").toHex() + " 10.77.0.1 58000"});
    }

    // The command line: --shared-memory opens the window at start; anything else is ignored.
    void commandLineOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("opened");
        QTest::newRow("the option") << QStringList{"--shared-memory"} << true;
        QTest::newRow("with others") << QStringList{"-x", "--shared-memory", "file"} << true;
        QTest::newRow("none") << QStringList{} << false;
        QTest::newRow("others only") << QStringList{"--shared", "memory"} << false;
    }
    void commandLineOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, opened);
        W.reset(); // the program runs on its own here
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELOX_REPORT_SHOWN", "1"); // closes the main window once it is up
        program.setProcessEnvironment(env);
        // The program binary named by the environment runs on its own with the given arguments.
        program.start(qEnvironmentVariable("VELOX_COMMUNICATOR"), arguments);
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        // Exit code 0 and "shown" on standard output confirm the main window came up.
        QVERIFY(program.readAllStandardOutput().contains("shown"));
        // The window saves its tables when the main window closes it.
        QCOMPARE(QFile::exists(StoredFile("SHMemTable.CSV")), opened);
    }

    void secondStartWithTheOptionRaisesTheFirst()
    {
        W.reset();
        const QString exe = qEnvironmentVariable("VELOX_COMMUNICATOR");
        QProcess first;
        // The first instance runs with the option until the scope guard terminates it.
        first.start(exe, {"--shared-memory"});
        QVERIFY(first.waitForStarted());
        const auto end = qScopeGuard([&first] {
            first.terminate();
            first.waitForFinished(10000);
        });
        // Waits up to 15 seconds for the first instance to be counted.
        QTRY_COMPARE_WITH_TIMEOUT(InstanceGuard::QueryInstanceCount(exe), 1, 15000);
        QProcess second;
        second.start(exe, {"--shared-memory"});
        // The second start must exit normally with 0 while the first keeps running and stays the
        // only instance.
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(InstanceGuard::QueryInstanceCount(exe), 1);
    }
};

// Widgets are used, so a full QApplication is needed.
QTEST_MAIN(TestSHMemWindow)
#include "tst_shmemwindow.moc"
