// The commander dialog: settings, the slave page served to real masters, the master page
// against a pymodbus server, and the lock against the monitored slave.
#include "app/uPLCVirtualize.h"
#include "modbus/CommandDlg.h"
#include "modbus/CommanderMasterPage.h"
#include "modbus/CommanderMonitorPage.h"
#include "modbus/CommanderSettings.h"
#include "modbus/CommanderSlavePage.h"
#include "modbus/ModbusBytes.h"
#include "modbus/ModbusServer.h"
#include "modbus/MonitorRunning.h"
#include "platform/RegistryKey.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns the text of the item at row and col, or an empty string where the table has no item
// there. A missing cell then compares unequal to any value a test expects instead of crashing the
// test.
QString Cell(QTableWidget *t, int row, int col)
{
    const QTableWidgetItem *i = t->item(row, col);
    return i ? i->text() : QString();
}

// Returns the foreground colour of a cell's text. The caller must name a cell that has an item,
// because the item is dereferenced without a check.
QColor CellColour(QTableWidget *t, int row, int col)
{
    return t->item(row, col)->foreground().color();
}

// QPixmap has no equality operator, so both pictures are converted to QImage and compared pixel by
// pixel. A label without a pixmap matches only a null image.
bool Shows(QLabel *picture, const QPixmap &image)
{
    return picture->pixmap().toImage() == image.toImage();
}

// Writes test values under the commander's settings key. Each value's kind comes from its QVariant
// type: QString is written as text, QByteArray as binary data, and anything else as an integer
// through toInt. An entry with a name used earlier in the list overwrites the earlier one.
void Store(const QList<QPair<QString, QVariant>> &values)
{
    RegistryKey r;
    r.OpenKey(CommanderSettings::KeyPath, true);
    for (const auto &[name, value] : values) {
        if (value.metaType().id() == QMetaType::QString)
            r.WriteString(name, value.toString());
        else if (value.metaType().id() == QMetaType::QByteArray)
            r.WriteBinaryData(name, value.toByteArray());
        else
            r.WriteInteger(name, value.toInt());
    }
}

// Packs a window rectangle as the commander stores it: four ints back to back, 16 bytes in all.
// For example, Bounds(20, 30, 0, 0).left(4) keeps only the bytes of left.
QByteArray Bounds(int left, int top, int width, int height)
{
    QByteArray b(16, '\0');
    const int v[] = {left, top, width, height};
    std::memcpy(b.data(), v, 16); // little-endian machine
    return b;
}

// A MODBUS/TCP master that keeps one connection open and speaks raw MBAP frames over a blocking
// socket, so that several of them run at once, each on a thread of its own.
class RawMaster
{
public:
    RawMaster() = default;
    // Copying is deleted because two copies would close the same descriptor.
    RawMaster(const RawMaster &) = delete;
    RawMaster &operator=(const RawMaster &) = delete;
    ~RawMaster() { Close(); }

    bool Connected() const { return FFd >= 0; }
    // Opens a fresh loopback connection, dropping any earlier one first. When connect fails, for
    // instance while the slave is stopped, the master is left closed and the call returns false.
    bool Connect(quint16 port = 502)
    {
        Close();
        FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A five-second SO_RCVTIMEO makes recv on a silent server end with an error. Receive then
        // returns false instead of blocking its thread forever.
        const timeval wait{5, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // TCP_NODELAY sends each small frame at once rather than holding it back for Nagle's
        // algorithm, which would slow the tens of thousands of write/read round trips below.
        const int one = 1;
        ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the descriptor is released, so Connected reports false.
        if (::connect(FFd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            Close();
        return Connected();
    }
    void Close()
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }
    // Function 6; true for the echo of the request.
    bool WriteRegister(quint16 reg, quint16 value)
    {
        // A function 6 answer echoes the request PDU byte for byte, so any difference, or an empty
        // result, counts as failure.
        const QByteArray pdu = Pdu(6, reg, value);
        return Exchange(pdu) == pdu;
    }
    // Function 3 for one register.
    std::optional<quint16> ReadRegister(quint16 reg)
    {
        // A one-register function 3 answer is four bytes: function 3, a byte count of 2, then the
        // word. An exception answer or any other shape gives nullopt.
        const QByteArray a = Exchange(Pdu(3, reg, 1));
        if (a.size() != 4 || a[0] != 3 || a[1] != 2)
            return std::nullopt;
        return ModbusBytes::Word(a, 2);
    }

private:
    // Builds one function byte followed by two words, the request layout shared by functions 3 and
    // 6.
    static QByteArray Pdu(quint8 function, quint16 a, quint16 b)
    {
        QByteArray pdu(1, char(function));
        ModbusBytes::PutWord(pdu, a);
        ModbusBytes::PutWord(pdu, b);
        return pdu;
    }
    // Reads exactly n bytes, looping because recv may return fewer. It returns false on end of
    // stream, on error or on the receive timeout.
    bool Receive(char *to, qsizetype n)
    {
        while (n > 0) {
            const ssize_t got = ::recv(FFd, to, size_t(n), 0);
            if (got <= 0)
                return false;
            to += got;
            n -= got;
        }
        return true;
    }
    // The answer's PDU, or nothing when the connection fails or the header does not match.
    QByteArray Exchange(const QByteArray &pdu)
    {
        // A closed master sends nothing and answers with an empty PDU, which every caller treats
        // as failure.
        if (FFd < 0)
            return {};
        const QByteArray frame = ModbusBytes::Frame(++FTransaction, 0, pdu);
        // MSG_NOSIGNAL turns a send on a connection the slave has dropped into an error return
        // instead of SIGPIPE. A signal would end the whole test process when the slave stops under
        // remoteWritesShowAfterStopAndStart.
        if (::send(FFd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            return {};
        // The MBAP header is seven bytes: transaction id, protocol id, length and unit id. The
        // length counts the unit id together with the PDU.
        char header[7];
        if (!Receive(header, 7))
            return {};
        const int tid = ModbusBytes::Word(header);
        const int answerLength = ModbusBytes::Word(header + 4);
        // The answer must carry the same transaction id and protocol id zero. Its length must
        // cover the unit id plus at least a function byte. The unit id byte itself is not checked.
        if (tid != FTransaction || header[2] != 0 || header[3] != 0 || answerLength < 2)
            return {};
        // Subtracting one drops the unit id already read. For example, a one-register function 3
        // answer has length 5 and a 4-byte PDU.
        QByteArray answer(answerLength - 1, '\0');
        if (!Receive(answer.data(), answer.size()))
            return {};
        return answer;
    }

    // Socket descriptor, -1 while closed. Connected and Exchange both test it.
    int FFd = -1;
    // Id of the last frame sent. It is incremented before each request, wraps after 65535, and the
    // answer's id must equal it.
    quint16 FTransaction = 0;
};

// Types Text into the focused control of Window key by key, as a keyboard does: characters of
// any script, which QTest's ASCII helpers cannot type.
void TypeText(QWidget *Window, const QString &Text)
{
    // Sending Key_unknown with the character as the event text makes the widget insert exactly
    // that character. This covers digits of other scripts, such as those of ar_EG.
    for (QChar c : Text)
        QTest::sendKeyEvent(QTest::Click, Window->windowHandle(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
}

// Focuses Field and replaces its text by Text typed through the window.
void RetypeField(QWidget *Window, QWidget *Field, const QString &Text)
{
    Field->setFocus();
    // Focus arrives through the window system, so the check waits for it before any key is sent.
    QTRY_COMPARE(QApplication::focusWidget(), Field);
    // Ctrl+A selects the whole text and Backspace removes it, so the typed text replaces the old
    // value rather than joining it.
    QTest::keyClick(Window->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Window->windowHandle(), Qt::Key_Backspace);
    TypeText(Window, Text);
}

} // namespace

class TestCommander : public QObject
{
    Q_OBJECT
private:
    // Created in init and dropped in cleanup, so it spans exactly one test function.
    std::unique_ptr<ScopedUserFolders> FFolders;
    // The QPointer becomes null once the dialog is deleted. Close and several tests rely on that
    // to see that the dialog went away.
    QPointer<TdlgCommand> D;

    void Open()
    {
        D = new TdlgCommand;
        QVERIFY(D->ShowEx());
    }
    void Close()
    {
        // The dialog is expected to delete itself after closing, and QTRY_VERIFY waits until the
        // deletion has gone through.
        QVERIFY(D->close());
        QTRY_VERIFY(D.isNull());
    }
    void StartSlave(int first, int last)
    {
        // Tab 1 is the slave page. The start button toggles the server, so this helper must be
        // called while the slave is stopped.
        D->CmdMODBUSMenu->setCurrentIndex(1);
        D->Slave()->ceSlaveRegStart->setValue(first);
        D->Slave()->ceSlaveRegEnd->setValue(last);
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(D->Slave()->SlaveRunning());
    }
    // Builds a client for unit 0 and relies on TModbusClient's other defaults to reach the
    // commander's own slave. Register numbers are then the ones the slave table shows.
    static TModbusClient LocalMaster(quint8 unit = 0)
    {
        TModbusClient m;
        m.UnitID = unit;
        m.BaseRegister = 0;
        return m;
    }

private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup()
    {
        // Deleting a null pointer does nothing, so this also covers tests that already closed the
        // dialog.
        delete D.data();
        // MonitorRunning is process-wide. masterLocksAgainstTheMonitoredSlave sets it, and left
        // true it would lock master controls in every later test.
        MonitorRunning = false;
        FFolders.reset();
    }

    // With no stored settings, the dialog is expected to show its built-in values, including the
    // window rectangle and six empty monitor rows.
    void firstUse()
    {
        Open();
        QCOMPARE(D->windowTitle(), QStringLiteral("MODBUS TCP/IP Commander"));
        QCOMPARE(D->eIPAddr->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->Monitor()->eMBSlaveIP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->ePortNr->value(), 502);
        QCOMPARE(D->Monitor()->ceMBSlavePort->value(), 502);
        QCOMPARE(D->Monitor()->ceMBSlaveUnitID->value(), 1);
        QCOMPARE(D->Monitor()->ceMonitorPeriod->value(), 100);
        QCOMPARE(D->Slave()->ceSlaveRegStart->value(), 0);
        QCOMPARE(D->Slave()->ceSlaveRegEnd->value(), 500);
        for (QSpinBox *count : {D->Master()->ceReadRegCnt, D->Master()->ceReadCoilCnt,
                                D->Master()->ceInputBitCnt, D->Master()->ceInputRegCnt})
            QCOMPARE(count->value(), 1);
        for (QSpinBox *zero :
             {D->Master()->ceReadRegStart, D->Master()->ceWriteRegStart, D->Master()->ceWriteRegVal,
              D->Master()->ceReadCoilStart, D->Master()->ceInputBitStart,
              D->Master()->ceWriteCoilStart, D->Master()->ceWriteCoilValue,
              D->Master()->ceInputRegStart, D->Master()->ceWriteHoldRegsStart})
            QCOMPARE(zero->value(), 0);
        QCOMPARE(D->Monitor()->cbByteOrder->currentText(), QStringLiteral("Little Endian"));
        QCOMPARE(D->eUnitIDNr->value(), 1);
        QCOMPARE(D->Master()->ceWriteCoilsMultipleStart->value(), 1000);
        QCOMPARE(D->geometry(), QRect(355, 252, 722, 582));
        QCOMPARE(D->CmdMODBUSMenu->currentIndex(), 0);
        QCOMPARE(D->Master()->pcMODBUSMasterMode->tabText(
                     D->Master()->pcMODBUSMasterMode->currentIndex()),
                 QStringLiteral("COILS"));
        QCOMPARE(D->CmdMODBUSMenu->tabText(1), QStringLiteral("  TCP/IP SLAVE"));
        QCOMPARE(D->Monitor()->sgMODBUSMonitor->columnCount(), 7);
        QCOMPARE(D->Monitor()->sgMODBUSMonitor->rowCount(), 6); // no history yet: six empty rows
        QVERIFY(!D->Monitor()->sbDeleteRow->isEnabled());
    }

    void storedSettingsAndTheirLimits()
    {
        // Each entry probes one loading rule. An empty IP stays empty, a string under PLC_PORT
        // falls back to 502, and 999 coils come back as 250. Endianness 1 selects Big Endian, and
        // a negative left edge is ignored while top, width and height are taken.
        Store({{"PLC_IP", QString("")},
               {"PLC_PORT", QString("5020")}, // a text where a number belongs
               {"READ_COIL_CNT", 999},
               {"MODBUS_MONITOR_ENDIANITY", 1},
               {"MODBUS_MONITOR_IP", QString("10.1.2.3")},
               {"CommandDlg", Bounds(-8, 100, 700, 600)}});
        Open();
        QCOMPARE(D->eIPAddr->text(), QString());
        QCOMPARE(D->ePortNr->value(), 502);
        QCOMPARE(D->Master()->ceReadCoilCnt->value(), 250);
        QCOMPARE(D->Monitor()->cbByteOrder->currentText(), QStringLiteral("Big Endian"));
        QCOMPARE(D->Monitor()->eMBSlaveIP->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(D->geometry(), QRect(355, 100, 700, 600)); // the negative Left is skipped
        // Set to 7 so that reopening, expected to show 1, proves the unit id is not stored.
        D->eUnitIDNr->setValue(7);
        Close();

        // Closing rewrote the settings from the controls: the clamped count, the port as an
        // integer, and the rectangle with its skipped left replaced by 355.
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(CommanderSettings::KeyPath));
        QCOMPARE(r.ReadInteger("READ_COIL_CNT", 0), 250);
        QCOMPARE(r.ReadInteger("PLC_PORT", 0), 502);
        QCOMPARE(r.ReadString("PLC_IP", "x"), QString());
        QCOMPARE(r.ReadBinaryData("CommandDlg").value(), Bounds(355, 100, 700, 600));
        Open();
        QCOMPARE(D->eUnitIDNr->value(), 1); // never stored
    }

    // Each settings row feeds the control it names, with that control's range, and closing
    // stores what the control then holds.
    void everySettingRowRoundTrips()
    {
        // Text settings get distinct IP-like strings numbered by position, and numeric settings
        // get their row's Maximum. Each control's range and the loading of a value at its upper
        // limit are thus checked together.
        QList<QPair<QString, QVariant>> stored;
        for (const CommanderSettings::Row &row : CommanderSettings::Rows()) {
            const bool text = row.Default.metaType().id() == QMetaType::QString;
            stored.append({row.Name, text ? QVariant(QString("10.0.0.%1").arg(stored.size()))
                                          : QVariant(row.Maximum)});
        }
        Store(stored);
        Open();
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const CommanderSettings::Row &row = CommanderSettings::Rows()[size_t(i)];
            auto *control = D->findChild<QWidget *>(row.Control);
            QVERIFY2(control, row.Control);
            // A spin box must carry the row's range. A combo box takes the number as its index.
            // Any other control is expected to be a line edit holding the stored text.
            if (auto *number = qobject_cast<QSpinBox *>(control)) {
                QCOMPARE(number->minimum(), row.Minimum);
                QCOMPARE(number->maximum(), row.Maximum);
                QCOMPARE(number->value(), row.Maximum);
            } else if (auto *choice = qobject_cast<QComboBox *>(control)) {
                QCOMPARE(choice->currentIndex(), row.Maximum);
            } else {
                QCOMPARE(qobject_cast<QLineEdit *>(control)->text(), stored[i].second.toString());
            }
        }
        // The store is blanked while the dialog is still open, so the values read after closing
        // can only have come from the controls.
        for (const auto &[name, value] : stored)
            Store({{name, value.metaType().id() == QMetaType::QString ? QVariant("") : 0}});
        Close();
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(CommanderSettings::KeyPath));
        for (const auto &[name, value] : stored) {
            if (value.metaType().id() == QMetaType::QString)
                QCOMPARE(r.ReadString(name, {}), value.toString());
            else
                QCOMPARE(r.ReadInteger(name, -1), value.toInt());
        }
    }

    void shortBoundsReplaceOnlyTheirBytes()
    {
        // Only the four bytes of left are stored. The test expects left 20 with the default top,
        // width and height.
        Store({{"CommandDlg", Bounds(20, 30, 0, 0).left(4)}});
        Open();
        QCOMPARE(D->geometry(), QRect(20, 252, 722, 582));
    }

    void maximisedWindowForgetsItsBounds()
    {
        Open();
        D->showMaximized();
        QTRY_VERIFY(D->isMaximized());
        Close();
        RegistryKey r;
        r.OpenKeyReadOnly(CommanderSettings::KeyPath);
        // A maximised window stores -1 in all four fields, and reopening then falls back to the
        // default rectangle.
        QCOMPARE(r.ReadBinaryData("CommandDlg").value(), Bounds(-1, -1, -1, -1));
        Open();
        QCOMPARE(D->geometry(), QRect(355, 252, 722, 582));
    }

    // The main window's MODBUS button creates the commander as its child. A second click must
    // reuse it, reloading stored settings over unsaved edits and returning to the first master
    // tab.
    void showExReloadsAndTheMainWindowOpensOne()
    {
        TfrmServer w;
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        QList<TdlgCommand *> open = w.findChildren<TdlgCommand *>();
        QCOMPARE(open.size(), 1);
        D = open.first();
        D->eIPAddr->setText("10.9.9.9");
        D->Master()->pcMODBUSMasterMode->setCurrentIndex(3);
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        QCOMPARE(w.findChildren<TdlgCommand *>().size(), 1);
        QCOMPARE(D->eIPAddr->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->Master()->pcMODBUSMasterMode->currentIndex(), 0);
    }

    void slaveServesItsTable()
    {
        Open();
        StartSlave(10, 12);
        QTableWidget *t = D->Slave()->sgMODBUSSlaveRegistry;
        // There is one row per register from first to last inclusive, 12 - 10 + 1 = 3, with the
        // address shown as four decimal digits.
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(Cell(t, 0, 0), QStringLiteral("0010"));
        QCOMPARE(Cell(t, 2, 0), QStringLiteral("0012"));
        QVERIFY(!D->Slave()->ceSlaveRegStart->isEnabled() &&
                !D->Slave()->lSlaveRegEnd->isEnabled());
        QCOMPARE(D->Slave()->bStartMODBUSSlave->text(), QStringLiteral("STOP"));
        QVERIFY(Shows(D->Slave()->imgSlaveState, D->Slave()->PngilSlaveState[1]));

        // The decimal and hex columns must both match the served words. The slave's initial values
        // are expected never to reach 65535.
        TModbusClient m = LocalMaster();
        TModbusClient::Words words{};
        QVERIFY(m.ReadHoldingRegisters(10, 3, words));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QString::number(words[size_t(i)]), Cell(t, i, 1));
            QCOMPARE(QString::asprintf("%04X", words[size_t(i)]), Cell(t, i, 2));
            QVERIFY(words[size_t(i)] <= 65534);
        }
        // Registers 12 to 13 reach past the served end, register 9 lies before the start, and unit
        // 1 is refused. All three requests must fail while unit 0 succeeds.
        QVERIFY(!m.ReadHoldingRegisters(12, 2, words));
        QVERIFY(!m.ReadHoldingRegisters(9, 1, words));
        TModbusClient unitOne = LocalMaster(1);
        QVERIFY(!unitOne.ReadHoldingRegisters(10, 1, words));

        // 0x1234 is 4660 in decimal. The table catches up asynchronously, hence QTRY_COMPARE.
        QVERIFY(m.WriteRegister(11, 0x1234));
        QTRY_COMPARE(Cell(t, 1, 1), QStringLiteral("4660"));
        QCOMPARE(Cell(t, 1, 2), QStringLiteral("1234"));
        QVERIFY(m.ReadHoldingRegisters(11, 1, words));
        QCOMPARE(words[0], quint16(4660));
        // A function 5 write of ON carries 0xFF00, and register 11 then holds that word, shown as
        // 65280.
        QVERIFY(m.WriteCoil(11, true));
        QTRY_COMPARE(Cell(t, 1, 1), QStringLiteral("65280"));
        QCOMPARE(Cell(t, 1, 2), QStringLiteral("FF00"));

        // A burst of writes lands in full, however the window coalesces it.
        for (int i = 0; i < 300; ++i)
            QVERIFY(m.WriteRegisters(10, {quint16(i), quint16(i + 1), quint16(i + 2)}));
        // The last burst write, i = 299, puts 299, 300 and 301 into registers 10 to 12.
        QTRY_COMPARE(Cell(t, 0, 1), QStringLiteral("299"));
        QCOMPARE(Cell(t, 2, 1), QStringLiteral("301"));
    }

    // Each row gives the column edited (1 for decimal, 2 for hex), the text committed, and the
    // decimal and hex the row must then show. Hex "ab" is 171.
    void handEditsOfTheValueCells_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("decimal");
        QTest::addColumn<QString>("hex");
        QTest::newRow("too large") << 1 << "70000"
                                   << "65535"
                                   << "FFFF";
        QTest::newRow("empty decimal") << 1 << ""
                                       << "0"
                                       << "0000";
        QTest::newRow("minus one") << 1 << "-1"
                                   << "65535"
                                   << "FFFF";
        QTest::newRow("lone minus") << 1 << "-"
                                    << "0"
                                    << "0000";
        QTest::newRow("hex digits") << 2 << "ab"
                                    << "171"
                                    << "00AB";
        QTest::newRow("empty hex") << 2 << ""
                                   << "0"
                                   << "0000";
    }
    void handEditsOfTheValueCells()
    {
        QFETCH(int, column);
        QFETCH(QString, typed);
        QFETCH(QString, decimal);
        QFETCH(QString, hex);
        Open();
        StartSlave(0, 0);
        QTableWidget *t = D->Slave()->sgMODBUSSlaveRegistry;
        // Only the value columns are editable; the address column is not.
        QVERIFY(t->item(0, column)->flags() & Qt::ItemIsEditable);
        QVERIFY(!(t->item(0, 0)->flags() & Qt::ItemIsEditable));
        t->item(0, column)->setText(typed); // as an editor commits it
        QCOMPARE(Cell(t, 0, 1), decimal);
        QCOMPARE(Cell(t, 0, 2), hex);
        // The served register must agree with the table, proving the edit reached the slave and
        // not only the cell.
        QCOMPARE(QString::number(D->Slave()->GetSlaveRegister(0)), decimal);
    }

    void invalidBoundsChangeNothing()
    {
        Open();
        D->Slave()->ceSlaveRegStart->setValue(5);
        D->Slave()->ceSlaveRegEnd->setValue(4);
        // AnswerNextBox accepts the box the click opens and records its text and title, so the
        // modal box cannot block the test.
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QCOMPARE(seen.Text, QStringLiteral("Invalid registry bounds!"));
        QCOMPARE(seen.Title, QStringLiteral("Chyba"));
        // A refused start leaves the server stopped and the button reading Start.
        QVERIFY(!D->Slave()->SlaveRunning());
        QCOMPARE(D->Slave()->bStartMODBUSSlave->text(), QStringLiteral("Start"));
    }

    void stoppingClearsAndRestartingRefills()
    {
        Open();
        StartSlave(0, 49);
        QStringList before;
        for (int r = 0; r < 50; ++r)
            before << Cell(D->Slave()->sgMODBUSSlaveRegistry, r, 1);
        // The second click stops the server. One row is left, selection is off and the bound
        // fields are editable again.
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(!D->Slave()->SlaveRunning());
        QCOMPARE(D->Slave()->sgMODBUSSlaveRegistry->rowCount(), 1);
        QCOMPARE(D->Slave()->sgMODBUSSlaveRegistry->selectionMode(),
                 QAbstractItemView::NoSelection);
        QVERIFY(D->Slave()->ceSlaveRegStart->isEnabled());
        TModbusClient::Words words{};
        QVERIFY(!LocalMaster().ReadHoldingRegisters(0, 1, words)); // nobody listens now
        // Restarting fills fresh values. With 50 rows, the test expects at least one to differ
        // from the first fill.
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QStringList after;
        for (int r = 0; r < 50; ++r)
            after << Cell(D->Slave()->sgMODBUSSlaveRegistry, r, 1);
        QVERIFY(before != after);

        D->CmdMODBUSMenu->setCurrentIndex(0);
        D->Slave()->bStartMODBUSSlave->setText(
            "?"); // the page follows the server when it is selected
        D->CmdMODBUSMenu->setCurrentIndex(1);
        QCOMPARE(D->Slave()->bStartMODBUSSlave->text(), QStringLiteral("STOP"));
        Close(); // the server goes with the window
        // Listening on 502 succeeds only once the closed dialog's server has released the port.
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::AnyIPv4, 502));
    }

    void masterRequestsShowTheirResults()
    {
        QProcess peer;
        peer.start(PeerPython, {"-c", PymodbusServer, "5020"});
        // WaitUntilReady returns an error text, which QVERIFY2 requires to be empty before the
        // dialog is opened.
        const QString failed = WaitUntilReady(peer, 5020);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Open();
        D->ePortNr->setValue(5020);
        // Coils 7 to 9 are read. The values and colours expected below come from the peer script's
        // data.
        D->Master()->ceReadCoilStart->setValue(7);
        D->Master()->ceReadCoilCnt->setValue(3);
        QTest::mouseClick(D->Master()->bReadCoils, Qt::LeftButton);
        QTableWidget *coils = D->Master()->sgMODBUSCoilsRead;
        QCOMPARE(coils->rowCount(), 3);
        QCOMPARE(Cell(coils, 0, 0), QStringLiteral("0007"));
        QCOMPARE(Cell(coils, 0, 1), QStringLiteral("TRUE"));
        QCOMPARE(CellColour(coils, 0, 1), QColor(0, 128, 0));
        QCOMPARE(Cell(coils, 1, 1), QStringLiteral("FALSE"));
        QCOMPARE(CellColour(coils, 1, 1), QColor(255, 0, 0));
        // PNGilState[1] marks the successful request. The running timer is expected to clear the
        // image within four seconds.
        QVERIFY(Shows(D->Master()->imgReadCoils, D->Master()->PNGilState[1]));
        QVERIFY(D->Master()->tmrReadCoils->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(D->Master()->imgReadCoils->pixmap().isNull(), 4000);

        D->Master()->ceReadRegStart->setValue(100);
        D->Master()->ceReadRegCnt->setValue(2);
        QTest::mouseClick(D->Master()->bReadHolding, Qt::LeftButton);
        QTableWidget *holding = D->Master()->sgMODBUSHoldingRegistryRead;
        QCOMPARE((QStringList{Cell(holding, 0, 0), Cell(holding, 0, 1), Cell(holding, 0, 2)}),
                 (QStringList{"0100", "4660", "1234"}));
        QCOMPARE((QStringList{Cell(holding, 1, 0), Cell(holding, 1, 1), Cell(holding, 1, 2)}),
                 (QStringList{"0101", "65535", "FFFF"}));
        D->Master()->ceReadRegCnt->setValue(0); // nothing sent, table untouched, red circle
        QTest::mouseClick(D->Master()->bReadHolding, Qt::LeftButton);
        QCOMPARE(holding->rowCount(), 2);
        QVERIFY(Shows(D->Master()->imgReadHolding, D->Master()->PNGilState[0]));

        // The coils are written from the default start 1000 on the peer. The check client reads
        // them back with unit 1, the commander's default unit id, on the peer's port.
        QTest::keyClicks(D->Master()->eWriteCoilsBinStr, "1011");
        QTest::mouseClick(D->Master()->bWriteCoils, Qt::LeftButton);
        QVERIFY(D->Master()->eWriteCoilsBinStr->text().isEmpty());
        QVERIFY(Shows(D->Master()->imgWriteCoils, D->Master()->PNGilState[1]));
        TModbusClient check = LocalMaster(1);
        check.Port = 5020;
        TModbusClient::Bits bits{};
        QVERIFY(check.ReadCoils(1000, 4, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2], bits[3]}),
                 (QList<bool>{true, false, true, true}));

        D->Master()->ceWriteHoldRegsStart->setValue(10);
        // An empty text, and texts whose length is not a multiple of four hex digits, are refused.
        // No image is shown and the text stays as typed.
        for (const char *nothing : {"", "123", "12345"}) {
            D->Master()->eWriteHoldRegsHexStr->setText(nothing);
            QTest::mouseClick(D->Master()->bWriteHoldRegistry, Qt::LeftButton);
            QVERIFY(D->Master()->imgWriteHoldRegistry->pixmap().isNull());
            QCOMPARE(D->Master()->eWriteHoldRegsHexStr->text(), QString::fromLatin1(nothing));
        }
        // "00ff1234" splits into 0x00FF = 255 and 0x1234 = 4660, for registers 10 and 11.
        D->Master()->eWriteHoldRegsHexStr->setText("00ff1234");
        QTest::mouseClick(D->Master()->bWriteHoldRegistry, Qt::LeftButton);
        TModbusClient::Words words{};
        QVERIFY(check.ReadHoldingRegisters(10, 2, words));
        QCOMPARE(words[0], quint16(255));
        QCOMPARE(words[1], quint16(4660));

        QTest::mouseClick(D->Master()->bReadSlaveID, Qt::LeftButton);
        QTableWidget *id = D->Master()->sgMODBUSSlaveIDRead;
        // The slave id table is expected to have 246 rows numbered 0001 to 0246, with the last
        // holding 0 and the first not.
        QCOMPARE(id->rowCount(), 246);
        QCOMPARE(Cell(id, 0, 0), QStringLiteral("0001"));
        QCOMPARE(Cell(id, 245, 0), QStringLiteral("0246"));
        QCOMPARE(Cell(id, 245, 1), QStringLiteral("0"));
        QVERIFY(Cell(id, 0, 1) != "0");

        D->ePortNr->setValue(5029); // nothing listens there
        QTest::mouseClick(D->Master()->bReadInputBits, Qt::LeftButton);
        // A failed connection shows PNGilState[0] and leaves the table at one row.
        QVERIFY(Shows(D->Master()->imgReadInputBits, D->Master()->PNGilState[0]));
        QCOMPARE(D->Master()->sgMODBUSInputBitsRead->rowCount(), 1);
        peer.kill();
        peer.waitForFinished();
    }

    void masterLocksAgainstTheMonitoredSlave()
    {
        Open();
        // MonitorRunning is set directly, with no monitor connection. cleanup clears it again.
        MonitorRunning = true;
        D->Monitor()->eMBSlaveIP->setText("127.0.0.1");
        // A different IP leaves the master free. The matching IP must disable the read and write
        // controls, show PNGilState[2] with a tooltip, and disable the monitor's IP field.
        D->eIPAddr->setText("10.0.0.5");
        QVERIFY(D->Master()->bReadCoils->isEnabled());
        D->eIPAddr->setText("127.0.0.1");
        for (QWidget *w : {static_cast<QWidget *>(D->Master()->bReadCoils),
                           static_cast<QWidget *>(D->Master()->ceReadCoilCnt),
                           static_cast<QWidget *>(D->Master()->bWriteHoldRegistry),
                           static_cast<QWidget *>(D->Master()->eWriteHoldRegsHexStr),
                           static_cast<QWidget *>(D->Master()->bReadInputReg)})
            QVERIFY(!w->isEnabled());
        QVERIFY(Shows(D->Master()->imgReadHolding, D->Master()->PNGilState[2]));
        QCOMPARE(D->Master()->imgReadHolding->toolTip(),
                 QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access "
                                "Holding Registry!"));
        QCOMPARE(D->Master()->imgReadInputReg->toolTip(),
                 QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access "
                                "Input Bits!"));
        // Slave id reads and the binary coil text stay enabled under the lock.
        QVERIFY(D->Master()->bReadSlaveID->isEnabled());
        QVERIFY(D->Master()->eWriteCoilsBinStr->isEnabled());
        QVERIFY(!D->Monitor()->eMBSlaveIP->isEnabled());
        QCOMPARE(D->Monitor()->bStartMonitoring->text(), QStringLiteral("STOP"));
        D->eIPAddr->setText("127.0.0.10");
        QVERIFY(D->Master()->bReadCoils->isEnabled());
        QVERIFY(D->Master()->imgReadCoils->pixmap().isNull());
        QVERIFY(D->Master()->imgReadCoils->toolTip().isEmpty());
        D->Monitor()->eMBSlaveIP->setText("plc.local");
        D->eIPAddr->setText("other.local"); // two host names both count as 255.255.255.255
        QVERIFY(!D->Master()->bReadCoils->isEnabled());
    }

    void keyFilters()
    {
        Open();
        D->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(D));
        QWindow *window = D->windowHandle();
        D->Master()->eWriteCoilsBinStr->setFocus();
        // The binary text accepts only 0 and 1, so "10a2x1" leaves "101". Backspace, Home and
        // Delete still edit normally.
        for (char c : QByteArray("10a2x1"))
            QTest::keyClick(window, c);
        QCOMPARE(D->Master()->eWriteCoilsBinStr->text(), QStringLiteral("101"));
        QTest::keyClick(window, Qt::Key_Backspace);
        QCOMPARE(D->Master()->eWriteCoilsBinStr->text(), QStringLiteral("10"));
        QTest::keyClick(window, Qt::Key_Home);
        QTest::keyClick(window, Qt::Key_Delete);
        QCOMPARE(D->Master()->eWriteCoilsBinStr->text(), QStringLiteral("0"));
        QGuiApplication::clipboard()->setText("1x1"); // pasting inserts the text unfiltered
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        // The paste lands at the cursor, which Home left at the start, giving "1x10".
        QCOMPARE(D->Master()->eWriteCoilsBinStr->text(), QStringLiteral("1x10"));

        // The hex field sits on the holding page, which must be current for the field to take
        // focus. Only hex digits of either case are kept, so "0fG1z:A" gives "0f1A".
        D->Master()->pcMODBUSMasterMode->setCurrentWidget(D->Master()->shMasterReadHolding);
        D->Master()->eWriteHoldRegsHexStr->setFocus();
        for (char c : QByteArray("0fG1z:A"))
            QTest::keyClick(window, c);
        QCOMPARE(D->Master()->eWriteHoldRegsHexStr->text(), QStringLiteral("0f1A"));
    }

    // Tab and Shift+Tab take a keyboard user into and out of the filtered texts.
    void keyboardLeavesTheDataTexts_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("tab");
        // Each row names a filtered text and the master tab that holds it.
        QTest::newRow("binary") << "eWriteCoilsBinStr"
                                << "shMasterReadCoils";
        QTest::newRow("hexadecimal") << "eWriteHoldRegsHexStr"
                                     << "shMasterReadHolding";
    }
    void keyboardLeavesTheDataTexts()
    {
        QFETCH(QString, field);
        QFETCH(QString, tab);
        Open();
        D->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(D));
        D->Master()->pcMODBUSMasterMode->setCurrentWidget(D->findChild<QWidget *>(tab));
        auto *text = D->findChild<QLineEdit *>(field);
        text->setFocus();
        QTRY_VERIFY(text->hasFocus());
        // Tab must leave the field rather than being filtered out or inserted. Backtab must return
        // to it, with the text still empty.
        QTest::keyClick(D->windowHandle(), Qt::Key_Tab);
        QVERIFY(!text->hasFocus());
        QTest::keyClick(D->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(text->hasFocus());
        QVERIFY(text->text().isEmpty());
    }

    // Remote writes show in the table after a STOP that left a write's notice behind.
    void remoteWritesShowAfterStopAndStart()
    {
        Open();
        StartSlave(0, 9);
        std::atomic<bool> stop{false};
        // The writer writes v into register v % 10 in a loop until stop. It sleeps 1 ms between
        // failed connects and reconnects whenever the slave drops it.
        std::thread writer([&stop] {
            RawMaster m;
            for (quint16 v = 0; !stop; ++v) {
                if (!m.Connected() && !m.Connect()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (!m.WriteRegister(v % 10, v))
                    m.Close(); // stopped: connect again once the slave is back
            }
        });
        // Ten STOP/Start rounds, 20 ms apart, stop the slave while writes are in flight.
        for (int round = 0; round < 10; ++round) {
            QTest::qWait(20);
            QTest::mouseClick(D->Slave()->bStartMODBUSSlave,
                              Qt::LeftButton); // STOP, writes in flight
            QVERIFY(!D->Slave()->SlaveRunning());
            QTest::qWait(20);
            QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
            QVERIFY(D->Slave()->SlaveRunning());
        }
        stop = true;
        writer.join();
        RawMaster m;
        QVERIFY(m.Connect());
        // XOR with the non-zero 0x5A5A always changes the value. The cell can therefore only show
        // it if this write reached the table.
        const quint16 value = D->Slave()->GetSlaveRegister(3) ^ 0x5A5A;
        QVERIFY(m.WriteRegister(3, value));
        QTRY_COMPARE(Cell(D->Slave()->sgMODBUSSlaveRegistry, 3, 1), QString::number(value));
        QCOMPARE(Cell(D->Slave()->sgMODBUSSlaveRegistry, 3, 2), QString::asprintf("%04X", value));
    }

    // Masters each write their own register and read it back while the window refreshes the
    // table from their writes: the refresh never stores a value, so no write is undone.
    void noRemoteWriteIsLostWhileTheTableRefreshes()
    {
        // Eight masters each own one register from 100 to 107. The value k * 8000 + i is unique
        // per write, and the largest, 7 * 8000 + 7999 = 63999, fits in 16 bits.
        constexpr int Masters = 8;
        constexpr int Writes = 8000; // 64000 writes in all, each value distinct
        Open();
        StartSlave(100, 100 + Masters - 1);
        std::atomic<int> finished{0}, failed{0}, lost{0};
        std::vector<std::thread> masters;
        for (int k = 0; k < Masters; ++k) {
            masters.emplace_back([k, &finished, &failed, &lost] {
                RawMaster m;
                if (m.Connect()) {
                    const quint16 reg = quint16(100 + k);
                    for (int i = 0; i < Writes; ++i) {
                        const quint16 value = quint16(k * Writes + i);
                        // Each write is read back at once. A failed write or read counts as failed
                        // and ends that master; a read of another value counts as lost.
                        const std::optional<quint16> back =
                            m.WriteRegister(reg, value) ? m.ReadRegister(reg) : std::nullopt;
                        if (!back) {
                            ++failed;
                            break;
                        }
                        if (*back != value)
                            ++lost;
                    }
                } else {
                    ++failed;
                }
                ++finished;
            });
        }
        // The main thread pumps events for at most 240 s so the table keeps refreshing while the
        // masters write.
        QDeadlineTimer deadline(240000);
        while (finished < Masters && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5); // the table refreshes
        for (std::thread &t : masters)
            t.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(lost.load(), 0);
        // Row k must end with that master's last value, for example 7999 for k = 0.
        for (int k = 0; k < Masters; ++k)
            QTRY_COMPARE(Cell(D->Slave()->sgMODBUSSlaveRegistry, k, 1),
                         QString::number(k * Writes + Writes - 1));
    }

    // A hexadecimal text of more registers than one request carries is refused as a whole.
    void hexTextBeyondOneRequest()
    {
        Open();
        StartSlave(0, 199);
        // Unit id 0, so the commander's own slave answers the accepted write.
        D->eUnitIDNr->setValue(0);
        D->Master()->ceWriteHoldRegsStart->setValue(0);
        // Builds four lowercase hex digits per register holding 1, 2, 3 and so on, so register r
        // receives r + 1.
        const auto text = [](int registers) {
            QString t;
            for (int i = 1; i <= registers; ++i)
                t += QString::asprintf("%04x", i);
            return t;
        };
        QTcpServer listener; // where the refused text would go
        QVERIFY(listener.listen(QHostAddress::LocalHost, 5021));
        D->ePortNr->setValue(5021);
        // 124 registers is one more than the test expects one request to carry. The box must name
        // both counts, no connection may reach the listener within 300 ms, and the text is kept.
        D->Master()->eWriteHoldRegsHexStr->setText(text(124));
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(D->Master()->bWriteHoldRegistry, Qt::LeftButton);
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.contains("124") && seen.Text.contains("123"), qPrintable(seen.Text));
        QVERIFY(!listener.waitForNewConnection(300));                   // nothing sent
        QCOMPARE(D->Master()->eWriteHoldRegsHexStr->text(), text(124)); // kept to be shortened
        QVERIFY(D->Master()->imgWriteHoldRegistry->pixmap().isNull());

        D->ePortNr->setValue(502); // the commander's own slave takes the largest write
        // Register 123 lies just past the 123 registers written and must keep its value.
        const quint16 untouched = D->Slave()->GetSlaveRegister(123);
        D->Master()->eWriteHoldRegsHexStr->setText(text(123));
        QTest::mouseClick(D->Master()->bWriteHoldRegistry, Qt::LeftButton);
        QVERIFY(Shows(D->Master()->imgWriteHoldRegistry, D->Master()->PNGilState[1]));
        QVERIFY(D->Master()->eWriteHoldRegsHexStr->text().isEmpty());
        for (int r = 0; r < 123; ++r)
            QCOMPARE(D->Slave()->GetSlaveRegister(r), quint16(r + 1));
        QCOMPARE(D->Slave()->GetSlaveRegister(123), untouched);
        QTRY_COMPARE(Cell(D->Slave()->sgMODBUSSlaveRegistry, 122, 1), QStringLiteral("123"));
    }

    // A binary text of more coils than one request carries is refused as a whole too.
    void coilTextBeyondOneRequest()
    {
        Open();
        StartSlave(1000, 1249); // the coils written from 1000 on
        D->eUnitIDNr->setValue(0);
        QTcpServer listener; // where the refused text would go
        QVERIFY(listener.listen(QHostAddress::LocalHost, 5021));
        D->ePortNr->setValue(5021);
        // 251 coils is one more than the 250 the test expects one request to take.
        D->Master()->eWriteCoilsBinStr->setText(QString(251, u'1'));
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(D->Master()->bWriteCoils, Qt::LeftButton);
        QVERIFY(seen.Shown);
        QVERIFY2(seen.Text.contains("251") && seen.Text.contains("250"), qPrintable(seen.Text));
        QVERIFY(!listener.waitForNewConnection(300)); // nothing sent
        QCOMPARE(D->Master()->eWriteCoilsBinStr->text(), QString(251, u'1'));
        QVERIFY(D->Master()->imgWriteCoils->pixmap().isNull());

        D->ePortNr->setValue(502); // the commander's own slave acknowledges the largest write
        // 250 coils from the default start 1000 fit the served range 1000 to 1249.
        D->Master()->eWriteCoilsBinStr->setText(QString(250, u'1'));
        QTest::mouseClick(D->Master()->bWriteCoils, Qt::LeftButton);
        QVERIFY(Shows(D->Master()->imgWriteCoils, D->Master()->PNGilState[1]));
        QVERIFY(D->Master()->eWriteCoilsBinStr->text().isEmpty());
    }

    // Pressing the main window's button again leaves a running slave's bounds as they are
    // served, even when the stored ones are invalid, so STOP still works.
    void showExLeavesARunningSlaveAlone()
    {
        TfrmServer w;
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        D = w.findChild<TdlgCommand *>();
        QVERIFY(D);
        StartSlave(10, 12);
        // Invalid bounds and a new IP are stored while the slave runs. The button's reload must
        // take the IP but keep the served bounds 10 to 12.
        Store({{"MODBUS_SLAVE_REGSTART", 5}, {"MODBUS_SLAVE_REGEND", 4}, {"PLC_IP", "10.1.1.1"}});
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        QCOMPARE(D->eIPAddr->text(), QStringLiteral("10.1.1.1")); // the rest is reloaded
        QCOMPARE(D->Slave()->ceSlaveRegStart->value(), 10);
        QCOMPARE(D->Slave()->ceSlaveRegEnd->value(), 12);
        QVERIFY(!D->Slave()->ceSlaveRegStart->isEnabled());
        TModbusClient::Words words{};
        QVERIFY(LocalMaster().ReadHoldingRegisters(10, 3, words));

        ModalWatchdog watchdog(3000); // an error box here would keep the slave running
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(!D->Slave()->SlaveRunning());
        QCOMPARE(D->Slave()->bStartMODBUSSlave->text(), QStringLiteral("Start"));
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::AnyIPv4, 502));
        again.close();

        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton); // stopped: the stored bounds come back
        QCOMPARE(D->Slave()->ceSlaveRegStart->value(), 5);
        QCOMPARE(D->Slave()->ceSlaveRegEnd->value(), 4);
    }

    // Ending the program with the commander open runs the commander's closing steps.
    void theProgramsEndClosesTheCommander_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("main window closed") << false;
        QTest::newRow("main window destroyed") << true;
    }
    void theProgramsEndClosesTheCommander()
    {
        QFETCH(bool, destroyed);
        // The main window is allocated on the heap so that each row can either close it or delete
        // it outright.
        auto *w = new TfrmServer;
        QTest::mouseClick(w->bMODBUSTCP, Qt::LeftButton);
        D = w->findChild<TdlgCommand *>();
        QVERIFY(D);
        StartSlave(10, 12);
        D->CmdMODBUSMenu->setCurrentIndex(0);
        D->Master()->ceReadRegStart->setValue(1234);
        D->setGeometry(100, 120, 700, 600);
        // In both paths the dialog must be gone, and it must have stored the master start, the
        // slave end and the rectangle set just before.
        if (destroyed) {
            delete w;
            QVERIFY(D.isNull());
        } else {
            QVERIFY(w->close());
            QTRY_VERIFY(D.isNull());
            delete w;
        }
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(CommanderSettings::KeyPath));
        QCOMPARE(r.ReadInteger("READ_REG_START", 0), 1234);
        QCOMPARE(r.ReadInteger("MODBUS_SLAVE_REGEND", 0), 12);
        QCOMPARE(r.ReadBinaryData("CommandDlg").value(), Bounds(100, 120, 700, 600));
        QTcpServer again; // the slave stopped and let its port go
        QVERIFY(again.listen(QHostAddress::AnyIPv4, 502));
    }

    // Numbers typed in the digits and separators the user's locale shows.
    void numbersAsTheUserSeesThem_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        // de_DE groups digits with a dot, and ar_EG writes Arabic-Indic digits.
        QTest::newRow("de_DE") << "de_DE";
        QTest::newRow("ar_EG") << "ar_EG";
    }
    void numbersAsTheUserSeesThem()
    {
        QFETCH(QString, locale);
        // The default locale is saved and restored by a scope guard, so a failing check does not
        // leave the changed locale to later rows.
        const QLocale saved;
        const QLocale user(locale);
        QLocale::setDefault(user);
        const auto restore = qScopeGuard([saved] { QLocale::setDefault(saved); });
        Open();
        D->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(D));

        // Numbers are retyped as the locale writes them, for example 1234 as "1.234" under de_DE.
        RetypeField(D, D->Master()->ceReadRegStart, user.toString(1234));
        QCOMPARE(D->Master()->ceReadRegStart->value(), 1234);
        D->CmdMODBUSMenu->setCurrentIndex(1);
        RetypeField(D, D->Slave()->ceSlaveRegStart, user.toString(1000));
        RetypeField(D, D->Slave()->ceSlaveRegEnd, user.toString(1002));
        QTest::mouseClick(D->Slave()->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(D->Slave()->SlaveRunning());
        QTableWidget *t = D->Slave()->sgMODBUSSlaveRegistry;
        QCOMPARE(Cell(t, 0, 0), QStringLiteral("1000"));
        QCOMPARE(Cell(t, 2, 0), QStringLiteral("1002"));

        // A hand edit typed in the locale's digits, group separator included.
        t->setFocus();
        // The cell is typed into directly. Return commits 70000, which must clamp to 65535 as in
        // the decimal edit rows.
        t->setCurrentCell(1, 1);
        TypeText(D, user.toString(70000));
        QTest::keyClick(D->windowHandle(), Qt::Key_Return);
        QCOMPARE(Cell(t, 1, 1), QStringLiteral("65535"));
        QCOMPARE(Cell(t, 1, 2), QStringLiteral("FFFF"));
        TModbusClient::Words words{};
        // The served word must hold the clamped value, and the untouched first row must still
        // match its register.
        QVERIFY(LocalMaster().ReadHoldingRegisters(1000, 3, words));
        QCOMPARE(words[1], quint16(65535));
        QCOMPARE(Cell(t, 0, 1), QString::number(words[0]));

        Close();
        RegistryKey r; // settings are numbers, whatever digits the fields showed
        QVERIFY(r.OpenKeyReadOnly(CommanderSettings::KeyPath));
        QCOMPARE(r.ReadInteger("READ_REG_START", 0), 1234);
        QCOMPARE(r.ReadInteger("MODBUS_SLAVE_REGSTART", 0), 1000);
        QCOMPARE(r.ReadInteger("MODBUS_SLAVE_REGEND", 0), 1002);
    }
};

// QTEST_MAIN creates the QApplication the widgets need and runs each private slot as a test, with
// init and cleanup around each one.
QTEST_MAIN(TestCommander)
#include "tst_commander.moc"
