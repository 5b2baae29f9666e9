// The online monitor page in the commander, driven as a user drives it: the table and its
// editors, check boxes and deleting, settings files and the history through their dialogs, and
// Start and Stop against slaves on a second host, also while the user closes the window or
// presses Stop and Start while a request waits.
#include "app/uPLCVirtualize.h"
#include "common/VeloxApplication.h"
#include "modbus/CommandDlg.h"
#include "modbus/CommanderMasterPage.h"
#include "modbus/CommanderMonitorPage.h"
#include "modbus/CommanderSettings.h"
#include "modbus/ModbusClient.h"
#include "modbus/MonitorRunning.h"
#include "modbus/MonitorSettingsFile.h"
#include "modbus/OneShotTimer.h"
#include "platform/Folders.h"
#include "platform/RegistryKey.h"
#include "tests/modbus/MonitorTestRows.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/MonitorPeers.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

using namespace MonitorTable;

namespace {

// The port both the peer slave and Aim use: StartSlave waits for the slave on it, and the page is
// aimed at it.
constexpr quint16 SlavePort = 5020;
// The UTF-8 byte-order mark that every settings and history file here begins with.
const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray Header = "[BRMODBUSMONITOR_SETTINGS]";

// A settings file of data lines, each "Name;Start;Type;Registry;Access;".
QByteArray SettingsFile(const QList<QByteArray> &Lines)
{
    // The count line is the number of data lines plus one, e.g. two lines give "3". The history
    // tests expect the page to write the same form.
    QByteArray file = Bom + Header + "\r\n" + QByteArray::number(Lines.size() + 1) + "\r\n";
    for (const QByteArray &l : Lines)
        file += l + "\r\n";
    return file;
}

bool WriteFile(const QString &Path, const QByteArray &Content)
{
    QFile f(Path);
    // Succeeds only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(Content) == Content.size();
}

QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    // A file that cannot be opened reads as "<missing>", so a failed comparison shows that the
    // file was absent rather than empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestMonitorPage : public QObject
{
    Q_OBJECT
private:
    // Per-test user folders, so the history, documents and stored settings of one test never reach
    // the next. init creates them and cleanup drops them last.
    std::unique_ptr<ScopedUserFolders> FFolders;
    std::unique_ptr<PeerHost> FPeer;
    std::unique_ptr<QProcess> FSlave;
    // A QPointer becomes null when the dialog is deleted. Close and the end-of-program tests use
    // this to see that the dialog was destroyed.
    QPointer<TdlgCommand> D;

    TCommanderMonitorPage *M() const { return D->Monitor(); }
    QTableWidget *T() const { return M()->sgMODBUSMonitor; }
    QString HistoryFile() const { return FFolders->DataHome() + "/BR/Tallyport/MODBUSMonior.hst"; }

    // Opens a new commander and switches to tab 2, the tab whose monitor page these tests drive.
    // It then waits until the window is active so that key clicks reach it.
    void Open()
    {
        D = new TdlgCommand;
        QVERIFY(D->ShowEx());
        D->CmdMODBUSMenu->setCurrentIndex(2);
        D->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(D));
    }
    void Close()
    {
        // close must be accepted; the dialog is then deleted, which QTRY_VERIFY waits for.
        QVERIFY(D->close());
        QTRY_VERIFY(D.isNull());
    }
    // The table's rows as "x|Name|Start|Type|Registry|Access|Value", x for a checked row.
    QStringList Rows() const
    {
        QStringList rows;
        for (const MonitorRow &r : M()->TableRows())
            rows << RowText(r);
        return rows;
    }
    void LoadRows(const QList<QByteArray> &Lines)
    {
        // Writes the rows as a settings file under the test root and loads it through the page's
        // own loader.
        const QString file = FFolders->Root() + "/rows.sto";
        QVERIFY(WriteFile(file, SettingsFile(Lines)));
        M()->LoadMonitorTable(file);
    }
    void ClickCheckBox(int Row)
    {
        // Clicks the centre of the check cell as a mouse user does, so the page's own click
        // handling updates CheckedRowCount.
        const QRect cell = T()->visualItemRect(T()->item(Row, CheckColumn));
        QTest::mouseClick(T()->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Opens the editor of a cell with F2, as from the keyboard; the editor, or none.
    QWidget *EditCell(int Row, int Column)
    {
        // Key clicks go to D's window. If a message box or dialog still had the keyboard, F2 would
        // land elsewhere.
        if (!D->isActiveWindow()) { // a modal dialog had the keyboard
            D->activateWindow();
            if (!QTest::qWaitForWindowActive(D))
                return nullptr;
        }
        T()->setFocus();
        T()->setCurrentCell(Row, Column);
        QTest::keyClick(D->windowHandle(), Qt::Key_F2);
        // F2 on a cell that allows editing moves focus to its editor. If focus stays on the table,
        // the cell has no editor and nullptr is returned; tests use this to show that a cell is
        // read-only.
        QWidget *focused = QApplication::focusWidget();
        return focused != T() ? focused : nullptr;
    }
    // Picks Text in the drop-down list of a cell with the arrow keys and commits it with Enter.
    void Choose(int Row, int Column, const QString &Text)
    {
        auto *list = qobject_cast<QComboBox *>(EditCell(Row, Column));
        QVERIFY(list);
        // Home selects the first entry, then Down is pressed at most count times until Text is
        // current. A missing entry therefore ends with the comparison failing rather than looping.
        QTest::keyClick(D->windowHandle(), Qt::Key_Home);
        for (int i = 0; i < list->count() && list->currentText() != Text; ++i)
            QTest::keyClick(D->windowHandle(), Qt::Key_Down);
        QCOMPARE(list->currentText(), Text);
        QTest::keyClick(D->windowHandle(), Qt::Key_Return);
    }
    void Type(int Row, int Column, const QString &Text)
    {
        QVERIFY(EditCell(Row, Column));
        // Ctrl+A selects what the editor holds, so the typed text replaces it rather than adding
        // to it.
        QTest::keyClick(D->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (QChar c : Text) // any script, which QTest's ASCII helpers cannot type
            QTest::sendKeyEvent(QTest::Click, D->windowHandle(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        QTest::keyClick(D->windowHandle(), Qt::Key_Return);
    }

    // Returns false when no second host is ready or the slave did not come up, and the tests turn
    // this into a skip. The reason is printed as a warning.
    bool StartSlave(const char *Script, const QStringList &Arguments = {})
    {
        FPeer = std::make_unique<PeerHost>();
        if (!FPeer->Ready())
            return false;
        QString failed;
        FSlave = StartMonitorSlave(
            *FPeer, Script, QStringList{QString::number(SlavePort)} + Arguments, SlavePort, failed);
        if (!failed.isEmpty())
            qWarning("%s", qPrintable(failed));
        return failed.isEmpty();
    }
    void Aim(const QString &Host, int PeriodMs = 100)
    {
        // Sets the slave address, port 5020, unit 1 and the polling period in milliseconds on the
        // page before Start.
        M()->eMBSlaveIP->setText(Host);
        M()->ceMBSlavePort->setValue(SlavePort);
        M()->ceMBSlaveUnitID->setValue(1);
        M()->ceMonitorPeriod->setValue(PeriodMs);
    }
    void ClickStart() { QTest::mouseClick(M()->bStartMonitoring, Qt::LeftButton); }

private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup()
    {
        // Deleting a null pointer does nothing, so this also covers tests whose dialog is already
        // closed.
        delete D.data();
        // MonitorRunning is shared by all pages, so a test that ends early must not leave the next
        // one seeing a running monitor.
        MonitorRunning = false;
        if (FSlave) {
            FSlave->kill();
            FSlave->waitForFinished();
        }
        FSlave.reset();
        FPeer.reset();
        FFolders.reset();
        // Every one-shot timer must be gone once the dialog is deleted, so no pass stays armed
        // beyond a test.
        QTRY_VERIFY(OneShotTimer::OSTTimers().isEmpty());
    }

    // ---- the table ------------------------------------------------------------------------

    void firstOpeningShowsSixEmptyRows()
    {
        Open();
        // A first opening without history gives six empty rows, each shown as a space for the
        // unchecked box followed by six empty cells.
        QCOMPARE(Rows(), QStringList(6, " ||||||"));
        QCOMPARE(T()->columnCount(), 7);
        for (int c = 0; c < ColumnCount; ++c) {
            QCOMPARE(T()->horizontalHeaderItem(c)->text(), Headers()[c]);
            QCOMPARE(T()->columnWidth(c), ColumnWidths()[c]);
        }
        QVERIFY(T()->horizontalHeader()->font().bold());
        QCOMPARE(int(T()->horizontalHeader()->defaultAlignment()), int(Qt::AlignCenter));
        // The value cell alone is grey, 245 in each channel; the other cells have no brush.
        QCOMPARE(T()->item(0, ValueColumn)->background().color(), QColor(245, 245, 245));
        QCOMPARE(T()->item(0, NameColumn)->background().style(), Qt::NoBrush);
        QCOMPARE(T()->item(3, StartColumn)->textAlignment(),
                 int(Qt::AlignRight | Qt::AlignVCenter));
        QVERIFY(!M()->sbDeleteRow->isEnabled());
        QCOMPARE(M()->sbAddRow->toolTip(), QStringLiteral("Add new row"));
        QCOMPARE(M()->sbDeleteRow->toolTip(), QStringLiteral("Delete selected rows"));
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("Start"));
        // Image 0 of PngilSlaveState marks the stopped state; monitoringAgainstAPymodbusSlave
        // checks image 1 while running.
        QVERIFY(M()->imgMonitoringState->pixmap().toImage() == M()->PngilSlaveState[0].toImage());
    }

    void editorsOfferWhatTheRowAllows()
    {
        Open();
        Type(0, NameColumn, "Pump");
        Type(0, StartColumn, "1234");
        Choose(0, TypeColumn, "BIT");
        auto *list = qobject_cast<QComboBox *>(EditCell(0, RegistryColumn));
        QVERIFY(list);
        // With BIT chosen, the registry list offers two areas, COILS (1) first.
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->itemText(0), QStringLiteral("COILS (1)"));
        // Escape closes the inspected list without committing it, so only Choose changes a cell.
        QTest::keyClick(D->windowHandle(), Qt::Key_Escape);
        Choose(0, RegistryColumn, "BITS (2)");
        list = qobject_cast<QComboBox *>(EditCell(0, AccessColumn));
        QVERIFY(list);
        // BITS (2) allows only READ, so the access list has that single entry.
        QCOMPARE(list->count(), 1); // a read-only area
        QTest::keyClick(D->windowHandle(), Qt::Key_Escape);
        Choose(0, AccessColumn, "READ");
        QCOMPARE(Rows()[0], QStringLiteral(" |Pump|1234|BIT|BITS (2)|READ|"));
        // The value of a READ row has no editor, so EditCell returns nullptr.
        QVERIFY(!EditCell(0, ValueColumn)); // a read row's value is the slave's

        // The pair is kept: an area for registers empties BIT, BIT empties a register area.
        Choose(0, RegistryColumn, "COILS (1)");
        // With COILS (1) as the area, choosing REAL empties the area cell while Access keeps READ.
        // The next pair shows the same rule from the register side.
        Choose(0, TypeColumn, "REAL");
        QCOMPARE(Rows()[0], QStringLiteral(" |Pump|1234|REAL||READ|"));
        Choose(0, RegistryColumn, "INPUT REG. (4)");
        Choose(0, TypeColumn, "BIT");
        QCOMPARE(Rows()[0], QStringLiteral(" |Pump|1234|BIT||READ|"));
        Choose(0, RegistryColumn, "COILS (1)");
        Choose(0, AccessColumn, "WRITE");
        // Once the row is COILS (1) with WRITE, the value cell gets an editor.
        Type(0, ValueColumn, "TRUE"); // a write row's value is the user's
        QCOMPARE(Rows()[0], QStringLiteral(" |Pump|1234|BIT|COILS (1)|WRITE|TRUE"));
        Choose(0, RegistryColumn, "COILS (1)"); // the same area again changes nothing
        QCOMPARE(Rows()[0], QStringLiteral(" |Pump|1234|BIT|COILS (1)|WRITE|TRUE"));
    }

    void checkBoxesAddingAndDeleting_data()
    {
        QTest::addColumn<QList<int>>("checked");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("after");
        // Each row gives the rows to check, whether the question is answered Y or N, and the
        // question expected, which is singular for one row and plural for more. The last column is
        // the table afterwards.
        QTest::newRow("one row, yes")
            << QList<int>{1} << true << "Are you sure you want to remove selected row?"
            << QStringList{" |A|1|INT|HOLDING REG. (3)|READ|", " |C|3|INT|HOLDING REG. (3)|READ|"};
        QTest::newRow("two rows, no")
            << QList<int>{0, 2} << false << "Are you sure you want to remove selected rows?"
            << QStringList{"x|A|1|INT|HOLDING REG. (3)|READ|", " |B|2|INT|HOLDING REG. (3)|READ|",
                           "x|C|3|INT|HOLDING REG. (3)|READ|"};
        // Deleting every row leaves one empty row, so the table never ends up with no rows.
        QTest::newRow("every row, yes")
            << QList<int>{0, 1, 2} << true << "Are you sure you want to remove selected rows?"
            << QStringList{" ||||||"};
    }
    void checkBoxesAddingAndDeleting()
    {
        QFETCH(QList<int>, checked);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        QFETCH(QStringList, after);
        Open();
        LoadRows({"A;1;INT;HOLDING REG. (3);READ;", "B;2;INT;HOLDING REG. (3);READ;"});
        // The added third row is filled through the editors, and it must get the same grey value
        // cell as loaded rows.
        QTest::mouseClick(M()->sbAddRow, Qt::LeftButton);
        Type(2, NameColumn, "C");
        Type(2, StartColumn, "3");
        Choose(2, TypeColumn, "INT");
        Choose(2, RegistryColumn, "HOLDING REG. (3)");
        Choose(2, AccessColumn, "READ");
        QCOMPARE(T()->item(2, ValueColumn)->background().color(), QColor(245, 245, 245));
        for (int r : checked) {
            ClickCheckBox(r);
            QVERIFY(M()->sbDeleteRow->isEnabled()); // follows every click
        }
        QCOMPARE(M()->CheckedRowCount, checked.size());
        // Unchecking one row lowers CheckedRowCount by one, and Delete stays enabled only while
        // another row is still checked. The click after the comparison restores the selection
        // before deleting.
        ClickCheckBox(checked.first()); // off and on again
        QCOMPARE(M()->CheckedRowCount, checked.size() - 1);
        QCOMPARE(M()->sbDeleteRow->isEnabled(), checked.size() > 1);
        ClickCheckBox(checked.first());

        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen,
                      [yes](QMessageBox *b) { QTest::keyClick(b, yes ? Qt::Key_Y : Qt::Key_N); });
        // The confirmation opens from this click. The handler given to AnswerNextBox presses Y or
        // N on it, and its text, title and default button are recorded in seen.
        QTest::mouseClick(M()->sbDeleteRow, Qt::LeftButton);
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Text, question);
        QCOMPARE(seen.Title, QStringLiteral("Dotaz"));
        // No is the default button, so pressing Enter on the box would keep the rows.
        QCOMPARE(seen.DefaultButton, QStringLiteral("&No"));
        QCOMPARE(Rows(), after);
        // After yes no checked row remains, so Delete is disabled; after no the checks stay and
        // Delete stays enabled.
        QCOMPARE(M()->sbDeleteRow->isEnabled(), !yes);
        QCOMPARE(T()->item(T()->rowCount() - 1, ValueColumn)->background().color(),
                 QColor(245, 245, 245));
    }

    // ---- files and the history ------------------------------------------------------------

    void historyAtOpeningAndClosing_data()
    {
        QTest::addColumn<QByteArray>("history"); // "-" for none
        QTest::addColumn<QStringList>("rows");
        // "-" means no history file is written; any other value is written as the history before
        // the commander opens.
        QTest::newRow("none") << QByteArray("-") << QStringList(6, " ||||||");
        QTest::newRow("two rows") << SettingsFile({"Temp;100;REAL;HOLDING REG. (3);READ;",
                                                   "Pump;7;BIT;COILS (1);WRITE;"})
                                  << QStringList{" |Temp|100|REAL|HOLDING REG. (3)|READ|",
                                                 " |Pump|7|BIT|COILS (1)|WRITE|"};
        // A file with another header loads none of its lines and shows one empty row.
        QTest::newRow("another header")
            << QByteArray("[OTHER]\r\n3\r\n;;;;;\r\n") << QStringList{" ||||||"};
        QTest::newRow("only the header") << Header + "\r\n" << QStringList{" ||||||"};
    }
    void historyAtOpeningAndClosing()
    {
        QFETCH(QByteArray, history);
        QFETCH(QStringList, rows);
        if (history != "-") {
            QDir().mkpath(QFileInfo(HistoryFile()).absolutePath());
            QVERIFY(WriteFile(HistoryFile(), history));
        }
        Open();
        QCOMPARE(Rows(), rows);
        QVERIFY(!M()->sbDeleteRow->isEnabled());
        // A name outside ASCII checks that the history is written as UTF-8.
        Type(0, NameColumn, QString::fromUtf8("Čerpadlo"));
        // The expected history is built from the rows. The count line is the row count plus one,
        // and each row becomes cells 1 to 5 joined with ';' and ended with ';', without the value.
        // E.g. " |Temp|100|REAL|HOLDING REG. (3)|READ|", with the name replaced, becomes
        // "Čerpadlo;100;REAL;HOLDING REG. (3);READ;", and an empty row becomes ";;;;;".
        QByteArray expected = Bom + Header + "\r\n" + QByteArray::number(rows.size() + 1) + "\r\n";
        for (int r = 0; r < rows.size(); ++r) {
            QStringList cells = rows[r].split(u'|').mid(1, 5);
            if (r == 0)
                cells[0] = QString::fromUtf8("Čerpadlo");
            expected += (cells.join(u';') + u';').toUtf8() + "\r\n";
        }
        // Closing writes the history from the table, whatever the file held at opening.
        Close();
        QCOMPARE(ReadFile(HistoryFile()), expected);
    }

    void aMalformedHistoryIsReportedAtOpening()
    {
        QDir().mkpath(QFileInfo(HistoryFile()).absolutePath());
        // "seven" stands where the count belongs and cannot be read as a number. Open therefore
        // reports the file in an error box and shows one empty row.
        QVERIFY(WriteFile(HistoryFile(), Header + "\r\nseven\r\n"));
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        Open();
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Text,
                 QStringLiteral("Settings file cannot be loaded! Check the input file."));
        QCOMPARE(seen.Title, QStringLiteral("Chyba"));
        QCOMPARE(Rows(), QStringList{" ||||||"});
    }

    void theProgramsEndStoresTheHistory()
    {
        auto *w = new TfrmServer;
        // Clicking bMODBUSTCP makes the server window create the commander as its child, so
        // findChild finds it.
        QTest::mouseClick(w->bMODBUSTCP, Qt::LeftButton);
        D = w->findChild<TdlgCommand *>();
        QVERIFY(D);
        LoadRows({"Kept;5;INT;INPUT REG. (4);READ;"});
        // Deleting the server window deletes the commander, and the history must be written on
        // this path too.
        delete w;
        QVERIFY(D.isNull());
        QCOMPARE(ReadFile(HistoryFile()), SettingsFile({"Kept;5;INT;INPUT REG. (4);READ;"}));
    }

    // Text typed into a cell whose editor is still open is in the history after the commander
    // closes and after the program ends.
    void anOpenEditorIsStoredAtClosing_data()
    {
        QTest::addColumn<bool>("quit");
        QTest::newRow("commander closed") << false;
        QTest::newRow("program ends") << true;
    }
    void anOpenEditorIsStoredAtClosing()
    {
        QFETCH(bool, quit);
        auto *w = new TfrmServer;
        QTest::mouseClick(w->bMODBUSTCP, Qt::LeftButton);
        D = w->findChild<TdlgCommand *>();
        QVERIFY(D);
        D->CmdMODBUSMenu->setCurrentIndex(2);
        D->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(D));
        LoadRows({"Old;5;INT;INPUT REG. (4);READ;"});
        // The editor stays open with uncommitted text when the commander closes or the program
        // ends, and both paths must commit that text into the history.
        QVERIFY(EditCell(0, NameColumn));
        QTest::keyClick(D->windowHandle(), Qt::Key_A, Qt::ControlModifier);
        for (QChar c : QStringLiteral("Edited"))
            QTest::sendKeyEvent(QTest::Click, D->windowHandle(), Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        if (quit) {
            delete w;
        } else {
            Close();
            delete w;
        }
        QVERIFY(D.isNull());
        QCOMPARE(ReadFile(HistoryFile()), SettingsFile({"Edited;5;INT;INPUT REG. (4);READ;"}));
    }

    void anUnwritableHistoryIsToldAfterClosing()
    {
        // A folder at the history file's path makes writing the file fail.
        QVERIFY(QDir().mkpath(HistoryFile())); // a folder where the file belongs
        Open();
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        // Closing still succeeds. The failure is reported in a box whose text begins with the
        // history path, and the dialog is deleted afterwards.
        QVERIFY(D->close());
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.startsWith(HistoryFile()), qPrintable(seen.Text));
        QTRY_VERIFY(D.isNull());
    }

    void saveAndLoadThroughTheirDialogs()
    {
        Open();
        LoadRows({"Temp;100;REAL;HOLDING REG. (3);READ;", "Pump;7;BIT;COILS (1);WRITE;"});
        // A value and a checked row are set before saving, so the saved file can be shown to leave
        // both out.
        T()->item(1, ValueColumn)->setText("TRUE");
        ClickCheckBox(1);
        const QString documents = Folders::Documents();
        QVERIFY(QDir().mkpath(documents));
        const QString folder = FFolders->Root() + "/tables";
        QVERIFY(QDir().mkpath(folder));
        ModalWatchdog watchdog;

        // What a file dialog showed: its title, starting folder, filters and file mode.
        struct Seen
        {
            QString Title, Directory;
            QStringList Filters;
            int Mode = -1;
        } save, load;
        // Registers a handler for the next file dialog. The handler records what the dialog shows
        // into Into, then cancels when Name is empty, or else types Name into the file name field
        // and accepts.
        const auto answer = [](Seen &Into, const QString &Name) {
            AnswerNextModal<QFileDialog>([&Into, Name](QFileDialog *d) {
                Into = {d->windowTitle(), d->directory().absolutePath(), d->nameFilters(),
                        int(d->fileMode())};
                if (Name.isEmpty()) {
                    d->reject();
                    return;
                }
                d->findChild<QLineEdit *>("fileNameEdit")->setText(Name);
                static_cast<QDialog *>(d)->accept();
            });
        };
        // With no stored path, the first save starts in Documents, and a name without an extension
        // gets ".sto".
        answer(save, folder + "/table");
        QTest::mouseClick(M()->sbSaveTable, Qt::LeftButton);
        QTRY_COMPARE(save.Title, QStringLiteral("Save MODBUS Monitor Settings to File"));
        QCOMPARE(save.Directory, documents);
        QCOMPARE(save.Filters, (QStringList{"STO File (*.sto)", "All Files (*)"}));
        const QByteArray saved =
            SettingsFile({"Temp;100;REAL;HOLDING REG. (3);READ;", "Pump;7;BIT;COILS (1);WRITE;"});
        // The saved file holds the rows without their values or check states, in the same form as
        // the history.
        QCOMPARE(ReadFile(folder + "/table.sto"), saved);
        RegistryKey registry;
        QVERIFY(registry.OpenKeyReadOnly(CommanderSettings::KeyPath));
        // The folder of the saved file is stored with a trailing slash under
        // MODBUS_MONITOR_STOREPATH.
        QCOMPARE(registry.ReadString("MODBUS_MONITOR_STOREPATH", ""), folder + "/");

        answer(save, folder + "/table.txt"); // an extension of its own stays
        QTest::mouseClick(M()->sbSaveTable, Qt::LeftButton);
        QTRY_COMPARE(save.Directory, folder); // the next save starts where the last went
        QCOMPARE(ReadFile(folder + "/table.txt"), saved);
        answer(save, QString()); // cancelled: nothing written, nothing stored
        QTest::mouseClick(M()->sbSaveTable, Qt::LeftButton);
        // The cancelled dialog also opened in folder. The stored path checked after Close shows
        // that cancelling left it unchanged.
        QTRY_COMPARE(save.Directory, folder);

        // Renames a row so that the load below visibly restores the file's rows.
        Type(0, NameColumn, "Changed");
        answer(load, folder + "/table.sto");
        QTest::mouseClick(M()->sbLoadTable, Qt::LeftButton);
        QTRY_COMPARE(load.Title, QStringLiteral("Load MODBUS Monitor Settings from File"));
        // Loading keeps its own stored folder, still unset, so it starts in Documents even though
        // the save went to folder.
        QCOMPARE(load.Directory, documents);
        QCOMPARE(load.Mode, int(QFileDialog::ExistingFile));
        QCOMPARE(load.Filters, QStringList{"All Files (*)"}); // no filter of its own
        QCOMPARE(Rows(), (QStringList{" |Temp|100|REAL|HOLDING REG. (3)|READ|",
                                      " |Pump|7|BIT|COILS (1)|WRITE|"}));
        // A load clears the check boxes, so Delete is disabled.
        QVERIFY(!M()->sbDeleteRow->isEnabled());
        answer(load, QString());
        QTest::mouseClick(M()->sbLoadTable, Qt::LeftButton);
        // After the load, the next load dialog opens in the folder the file came from.
        QTRY_COMPARE(load.Directory, folder);

        // Kept in the commander's settings beyond this window.
        Close();
        RegistryKey after;
        QVERIFY(after.OpenKeyReadOnly(CommanderSettings::KeyPath));
        QCOMPARE(after.ReadString("MODBUS_MONITOR_LOADPATH", ""), folder + "/");
        QCOMPARE(after.ReadString("MODBUS_MONITOR_STOREPATH", ""), folder + "/");
    }

    void unreadableAndUnwritableFiles()
    {
        Open();
        LoadRows({"Temp;100;REAL;HOLDING REG. (3);READ;"});
        const QStringList before = Rows();
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        const QString missing = FFolders->Root() + "/gone.sto";
        // Guard runs the call and shows what it raises in a message box, which seen records; the
        // text begins with the missing path.
        VeloxApplication::Guard([&] { M()->LoadMonitorTable(missing); });
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.startsWith(missing), qPrintable(seen.Text));
        QCOMPARE(Rows(), before); // a file that cannot be read changes nothing

        seen = {};
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        const QString nowhere = FFolders->Root() + "/no/such/folder/t.sto";
        VeloxApplication::Guard([&] { M()->SaveMonitorTable(nowhere); });
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.startsWith(nowhere), qPrintable(seen.Text));

        seen = {};
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        LoadRows({}); // row count 1
        QVERIFY(!seen.Shown);
        const QString bad = FFolders->Root() + "/bad.sto";
        // "x" as the count is not a number. The box reports it, and the table keeps the one row
        // from the empty load.
        QVERIFY(WriteFile(bad, Header + "\r\nx\r\nA;1;\r\n"));
        M()->LoadMonitorTable(bad);
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Text,
                 QStringLiteral("Settings file cannot be loaded! Check the input file."));
        QCOMPARE(T()->rowCount(), 1);
    }

    // ---- Start and Stop -------------------------------------------------------------------

    void monitoringAgainstAPymodbusSlave()
    {
        // The pymodbus slave runs on the second host; without one, the test is skipped rather than
        // failed.
        if (!StartSlave(MonitorPymodbusSlave))
            QSKIP("no second host or slave");
        Open();
        // The five rows cover a double-word read, a coil read, a write, a read at 5000 and a row
        // without name or start.
        LoadRows({"D;0;DINT;HOLDING REG. (3);READ;", "C;7;BIT;COILS (1);READ;",
                  "W;300;INT;HOLDING REG. (3);WRITE;", "X;5000;INT;HOLDING REG. (3);READ;",
                  ";;INT;HOLDING REG. (3);READ;"});
        // The values are set directly in the cells before Start, as their editors would set them.
        T()->item(2, ValueColumn)->setText("17");
        // The row without a start must keep its text "kept" after the pass.
        T()->item(4, ValueColumn)->setText("kept");
        Aim(FPeer->PeerAddress());
        D->eIPAddr->setText(FPeer->PeerAddress());
        // Waiting for PassEnded waits for the page to finish a pass over the rows.
        QSignalSpy passes(M(), &TCommanderMonitorPage::PassEnded);
        ClickStart();
        QVERIFY(MonitorRunning);
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("STOP"));
        QVERIFY(M()->imgMonitoringState->pixmap().toImage() == M()->PngilSlaveState[1].toImage());
        // While running, every control that would change the table or the target is disabled, as
        // is the master page's holding-register read. Read Slave ID on the master page stays
        // enabled.
        for (QWidget *w : std::initializer_list<QWidget *>{
                 M()->sbAddRow, M()->sbDeleteRow, M()->sbSaveTable, M()->sbLoadTable,
                 M()->eMBSlaveIP, M()->ceMBSlavePort, M()->ceMBSlaveUnitID, M()->cbByteOrder,
                 M()->ceMonitorPeriod, M()->lMonitorSlaveIP, M()->lPeriodUnit,
                 D->Master()->bReadHolding})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        QVERIFY(D->Master()->bReadSlaveID->isEnabled());

        QVERIFY(passes.wait(10000));
        // The row at 5000 shows ERROR, while the other rows still get their values in the same
        // pass.
        QCOMPARE(Rows(), (QStringList{" |D|0|DINT|HOLDING REG. (3)|READ|305419896",
                                      " |C|7|BIT|COILS (1)|READ|TRUE",
                                      " |W|300|INT|HOLDING REG. (3)|WRITE|17",
                                      " |X|5000|INT|HOLDING REG. (3)|READ|ERROR",
                                      " |||INT|HOLDING REG. (3)|READ|kept"}));
        // A separate client reads register 300 from the slave to show that the WRITE row's 17 was
        // sent.
        TModbusClient check;
        check.Host = FPeer->PeerAddress();
        check.Port = SlavePort;
        check.BaseRegister = 0;
        TModbusClient::Words words{};
        QVERIFY(check.ReadHoldingRegisters(300, 1, words));
        QCOMPARE(words[0], quint16(17));

        // Showing the commander again leaves the polled slave's fields as they are polled.
        {
            // Other stored settings, an address and a period, are written before ShowEx; the
            // running monitor must keep its own address and its 100 ms.
            RegistryKey stored;
            QVERIFY(stored.OpenKey(CommanderSettings::KeyPath, true));
            stored.WriteString("MODBUS_MONITOR_IP", "10.9.9.9");
            stored.WriteInteger("MODBUS_MONITOR_MONITORPERIOD", 5000);
        }
        QVERIFY(D->ShowEx());
        QCOMPARE(M()->eMBSlaveIP->text(), FPeer->PeerAddress());
        QCOMPARE(M()->ceMonitorPeriod->value(), 100);

        // While running only a write row's value can be edited; the next pass sends it.
        QVERIFY(!EditCell(0, NameColumn));
        QVERIFY(!EditCell(2, StartColumn));
        Type(2, ValueColumn, "-5");
        // -5 in an unsigned 16-bit register is 65531. The loop waits until a later pass has
        // written it.
        QTRY_VERIFY(check.ReadHoldingRegisters(300, 1, words) && words[0] == quint16(-5));

        ClickStart(); // Stop
        QVERIFY(!MonitorRunning);
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("Start"));
        QVERIFY(M()->eMBSlaveIP->isEnabled() && M()->sbLoadTable->isEnabled());
        QVERIFY(D->Master()->bReadHolding->isEnabled());
        const int ended = int(passes.size());
        QTest::qWait(400);
        // The pass already armed when Stop was clicked must not run, so PassEnded stays at its
        // count for 400 ms.
        QCOMPARE(int(passes.size()), ended); // the pass armed before Stop did nothing
        QCOMPARE(Rows()[0], QStringLiteral(" |D|0|DINT|HOLDING REG. (3)|READ|305419896"));
        // After Stop the table can be edited again.
        QVERIFY(EditCell(0, NameColumn));
    }

    // A failed connect: the hourglass while it is tried, the window answering, then the
    // message naming the address typed, and everything back as before Start.
    void aConnectionThatFails()
    {
        FPeer = std::make_unique<PeerHost>();
        SKIP_WITHOUT_PEER(*FPeer);
        Open();
        Aim("10.77.0.3"); // on the second host's network, but nobody there answers
        D->eIPAddr->setText("10.77.0.3");
        ModalWatchdog watchdog;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        ClickStart();
        // The wait cursor and the STOP text show that Start took effect while the connect is still
        // being tried.
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("STOP"));
        QVERIFY(!D->Master()->bReadHolding->isEnabled());
        // A click on the first tab is handled at once, so the connect attempt does not block the
        // event loop.
        QTest::mouseClick(D->CmdMODBUSMenu->tabBar(), Qt::LeftButton, {},
                          D->CmdMODBUSMenu->tabBar()->tabRect(0).center());
        QCOMPARE(D->CmdMODBUSMenu->currentIndex(), 0); // the window answers meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(seen.Shown, 10000);
        // Once the connect gives up, the box names the address typed. The cursor is restored and
        // every control is back as it was before Start.
        QCOMPARE(seen.Text, QStringLiteral("IP: 10.77.0.3\r\nNo response from remote device! "
                                           "\r\nCannot read online values from remote device. "
                                           "Process stopped."));
        QCOMPARE(seen.Title, QStringLiteral("Chyba"));
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!MonitorRunning);
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("Start"));
        QVERIFY(M()->eMBSlaveIP->isEnabled());
        QVERIFY(D->Master()->bReadHolding->isEnabled());

        // Stop while connecting: no message follows.
        bool boxShown = false;
        // Every 10 ms this timer closes any modal widget and notes that one appeared, so a box
        // shown after Stop is caught and cannot block the test.
        QTimer boxes;
        connect(&boxes, &QTimer::timeout, [&boxShown] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                boxShown = true;
                box->close();
            }
        });
        boxes.start(10);
        // Start and then Stop at once: the wait cursor must go with Stop, and no box may appear
        // from the abandoned connect for 3 s.
        ClickStart();
        QVERIFY(QApplication::overrideCursor());
        ClickStart();
        QVERIFY(!QApplication::overrideCursor());
        QTest::qWait(3000);
        QVERIFY(!boxShown);
        QVERIFY(!MonitorRunning);
    }

    // The fault the blocking requests had: against a slave that falls silent the window goes on
    // answering, Stop takes effect at once and no later row is sent; Start works again.
    void stopAgainstASilentSlave()
    {
        if (!StartSlave(MonitorTimingSlave, {"0", "0", "1"}))
            QSKIP("no second host or slave");
        // SlaveLog collects the slave's output lines, which the test counts and searches.
        SlaveLog log(*FSlave);
        Open();
        QList<QByteArray> lines;
        // Twenty rows keep the pass going while it waits on the slave, so Stop comes in the middle
        // of a pass.
        for (int a = 0; a < 20; ++a)
            lines << "R;" + QByteArray::number(a) + ";INT;HOLDING REG. (3);READ;";
        LoadRows(lines);
        Aim(FPeer->PeerAddress());
        ClickStart();
        QTRY_COMPARE(log.Count("request"), 2); // the second is never answered
        // The first request was answered and filled row 0; the page now waits on the second.
        QTRY_COMPARE(T()->item(0, ValueColumn)->text(), QStringLiteral("0"));
        // The tab click is handled while the request waits, so the window is not blocked. The
        // monitor tab is selected again before Stop is clicked.
        QTest::mouseClick(D->CmdMODBUSMenu->tabBar(), Qt::LeftButton, {},
                          D->CmdMODBUSMenu->tabBar()->tabRect(0).center());
        QCOMPARE(D->CmdMODBUSMenu->currentIndex(), 0);
        D->CmdMODBUSMenu->setCurrentIndex(2);
        ClickStart(); // Stop
        QCOMPARE(M()->bStartMonitoring->text(), QStringLiteral("Start"));
        QVERIFY(!MonitorRunning);
        // Stop closes the connection, which the slave logs. Afterwards no further request may
        // arrive, and row 1, never answered, stays empty.
        QTRY_VERIFY(log.Lines().contains("closed 2"));
        QTest::qWait(300);
        QCOMPARE(log.Count("request"), 2);
        QCOMPARE(T()->item(1, ValueColumn)->text(), QString());

        QSignalSpy passes(M(), &TCommanderMonitorPage::PassEnded);
        // Start opens a new connection, and one full pass fills all 20 rows, ending with "19" in
        // row 19.
        ClickStart(); // a new connection is answered
        QVERIFY(passes.wait(10000));
        QCOMPARE(T()->item(19, ValueColumn)->text(), QStringLiteral("19"));
    }

    void closingWhileARequestWaits_data()
    {
        QTest::addColumn<bool>("inFlight"); // else between passes
        QTest::newRow("request in flight") << true;
        QTest::newRow("next pass armed") << false;
    }
    void closingWhileARequestWaits()
    {
        QFETCH(bool, inFlight);
        // Only the third argument differs between the cases. With 1, as in
        // stopAgainstASilentSlave, the second request stays unanswered; with 0 the pass ends and
        // the next one is armed.
        if (!StartSlave(MonitorTimingSlave, {"0", "0", inFlight ? "1" : "0"}))
            QSKIP("no second host or slave");
        SlaveLog log(*FSlave);
        Open();
        LoadRows({"A;1;INT;HOLDING REG. (3);READ;", "B;2;INT;HOLDING REG. (3);READ;"});
        Aim(FPeer->PeerAddress(), 300);
        QSignalSpy passes(M(), &TCommanderMonitorPage::PassEnded);
        ClickStart();
        if (inFlight) {
            QTRY_COMPARE(log.Count("request"), 2);
        } else {
            QVERIFY(passes.wait(10000));
            // Between passes exactly one one-shot timer is armed, the one for the next pass.
            QCOMPARE(OneShotTimer::OSTTimers().size(), 1);
        }
        // Closing must end monitoring, drop any armed timer and close the connection, and it must
        // still store both rows as history.
        Close();
        QVERIFY(!MonitorRunning);
        QVERIFY(OneShotTimer::OSTTimers().isEmpty()); // nothing can reach the closed window
        QTRY_VERIFY(log.Lines().contains("closed 2"));
        QCOMPARE(ReadFile(HistoryFile()), SettingsFile({"A;1;INT;HOLDING REG. (3);READ;",
                                                        "B;2;INT;HOLDING REG. (3);READ;"}));
        // No request may arrive after closing. The check lasts 700 ms, more than two 300 ms
        // periods.
        const int requests = log.Count("request");
        QTest::qWait(700);
        QCOMPARE(log.Count("request"), requests);
    }

    // Stop and Start within one reading period leave one chain of passes, not two.
    void aRestartWithinAPeriodRunsOneChain()
    {
        if (!StartSlave(MonitorTimingSlave, {"0", "0", "0"}))
            QSKIP("no second host or slave");
        Open();
        LoadRows({"A;1;INT;HOLDING REG. (3);READ;"});
        // A 400 ms period leaves time to press Stop and Start while the next pass is armed.
        Aim(FPeer->PeerAddress(), 400);
        QSignalSpy passes(M(), &TCommanderMonitorPage::PassEnded);
        ClickStart();
        QVERIFY(passes.wait(10000));
        ClickStart(); // Stop, with the next pass armed
        ClickStart(); // Start again at once
        QVERIFY(passes.wait(10000));
        passes.clear();
        // In 2400 ms one chain at 400 ms makes about 6 passes, so at most 7 are allowed; two
        // chains would make about 12. At least 2 shows that the restarted chain runs.
        QTest::qWait(2400);
        // One chain makes a pass every 400 ms and a little; two would make twice as many.
        QVERIFY2(passes.size() <= 7, qPrintable(QString::number(passes.size())));
        QVERIFY(passes.size() >= 2);
    }

    // A value typed while a pass waits for the slave goes out with the next pass.
    void editsDuringAPassLandInTheNext()
    {
        if (!StartSlave(MonitorTimingSlave, {"1", "1.5", "0"}))
            QSKIP("no second host or slave");
        SlaveLog log(*FSlave);
        Open();
        // Row B writes its value to register 50 in each pass, starting with 1.
        LoadRows({"A;0;INT;HOLDING REG. (3);READ;", "B;50;INT;HOLDING REG. (3);WRITE;"});
        T()->item(1, ValueColumn)->setText("1");
        // A 50 ms period makes the next pass follow soon after the late answer.
        Aim(FPeer->PeerAddress(), 50);
        QSignalSpy passes(M(), &TCommanderMonitorPage::PassEnded);
        ClickStart();
        // The slave answers the first request late, so the value typed now arrives while that pass
        // is still waiting.
        QTRY_COMPARE(log.Count("request"), 1); // answered late
        Type(1, ValueColumn, "2");
        QVERIFY(passes.wait(10000));
        QVERIFY(passes.wait(10000));
        const QStringList lines = log.Lines();
        QStringList writes;
        // Keeps, from each request line, the PDU in the third field when it starts with function
        // 0x10.
        for (const QString &l : lines)
            if (l.startsWith("request") && l.section(u' ', 2).startsWith("10"))
                writes << l.section(u' ', 2);
        QVERIFY(writes.size() >= 2);
        // Each write PDU is function 0x10, address 0x0032 (50), count 1, byte count 2 and then the
        // value: 1 in the pass that was waiting, 2 in the next one.
        QCOMPARE(writes[0], QStringLiteral("10003200010200") + "01");
        QCOMPARE(writes[1], QStringLiteral("10003200010200") + "02");
    }
};

// The widgets and dialogs need a full QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestMonitorPage)
#include "tst_monitorpage.moc"
