// The commander dialog: settings, the slave page served to real masters, the master page
// against a pymodbus server, and the lock against the monitored slave.
#include "app/uPLCVirtualize.h"
#include "modbus/CommandDlg.h"
#include "modbus/CommanderSettings.h"
#include "modbus/ModbusServer.h"
#include "modbus/MonitorRunning.h"
#include "platform/RegistryKey.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

QString Cell(QTableWidget *t, int row, int col)
{
    const QTableWidgetItem *i = t->item(row, col);
    return i ? i->text() : QString();
}

QColor CellColour(QTableWidget *t, int row, int col)
{
    return t->item(row, col)->foreground().color();
}

bool Shows(QLabel *picture, const QPixmap &image)
{
    return picture->pixmap().toImage() == image.toImage();
}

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

QByteArray Bounds(int left, int top, int width, int height)
{
    QByteArray b(16, '\0');
    const int v[] = {left, top, width, height};
    std::memcpy(b.data(), v, 16); // little-endian machine
    return b;
}

} // namespace

class TestCommander : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<ScopedUserFolders> FFolders;
    QPointer<TdlgCommand> D;

    void Open()
    {
        D = new TdlgCommand;
        QVERIFY(D->ShowEx());
    }
    void Close()
    {
        QVERIFY(D->close());
        QTRY_VERIFY(D.isNull());
    }
    void StartSlave(int first, int last)
    {
        D->CmdMODBUSMenu->setCurrentIndex(1);
        D->ceSlaveRegStart->setValue(first);
        D->ceSlaveRegEnd->setValue(last);
        QTest::mouseClick(D->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(D->SlaveRunning());
    }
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
        delete D.data();
        MonitorRunning = false;
        FFolders.reset();
    }

    void firstUse()
    {
        Open();
        QCOMPARE(D->windowTitle(), QStringLiteral("MODBUS TCP/IP Commander"));
        QCOMPARE(D->eIPAddr->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->eMBSlaveIP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->ePortNr->value(), 502);
        QCOMPARE(D->ceMBSlavePort->value(), 502);
        QCOMPARE(D->ceMBSlaveUnitID->value(), 1);
        QCOMPARE(D->ceMonitorPeriod->value(), 100);
        QCOMPARE(D->ceSlaveRegStart->value(), 0);
        QCOMPARE(D->ceSlaveRegEnd->value(), 500);
        for (QSpinBox *count :
             {D->ceReadRegCnt, D->ceReadCoilCnt, D->ceInputBitCnt, D->ceInputRegCnt})
            QCOMPARE(count->value(), 1);
        for (QSpinBox *zero : {D->ceReadRegStart, D->ceWriteRegStart, D->ceWriteRegVal,
                               D->ceReadCoilStart, D->ceInputBitStart, D->ceWriteCoilStart,
                               D->ceWriteCoilValue, D->ceInputRegStart, D->ceWriteHoldRegsStart})
            QCOMPARE(zero->value(), 0);
        QCOMPARE(D->cbByteOrder->currentText(), QStringLiteral("Little Endian"));
        QCOMPARE(D->eUnitIDNr->value(), 1);
        QCOMPARE(D->ceWriteCoilsMultipleStart->value(), 1000);
        QCOMPARE(D->geometry(), QRect(355, 252, 722, 582));
        QCOMPARE(D->CmdMODBUSMenu->currentIndex(), 0);
        QCOMPARE(D->pcMODBUSMasterMode->tabText(D->pcMODBUSMasterMode->currentIndex()),
                 QStringLiteral("COILS"));
        QCOMPARE(D->CmdMODBUSMenu->tabText(1), QStringLiteral("  TCP/IP SLAVE"));
        QCOMPARE(D->sgMODBUSMonitor->columnCount(), 7);
        QCOMPARE(D->sgMODBUSMonitor->rowCount(), 1);
        QVERIFY(!D->sbDeleteRow->isEnabled());
    }

    void storedSettingsAndTheirLimits()
    {
        Store({{"PLC_IP", QString("")},
               {"PLC_PORT", QString("5020")}, // a text where a number belongs
               {"READ_COIL_CNT", 999},
               {"MODBUS_MONITOR_ENDIANITY", 1},
               {"MODBUS_MONITOR_IP", QString("10.1.2.3")},
               {"CommandDlg", Bounds(-8, 100, 700, 600)}});
        Open();
        QCOMPARE(D->eIPAddr->text(), QString());
        QCOMPARE(D->ePortNr->value(), 502);
        QCOMPARE(D->ceReadCoilCnt->value(), 250);
        QCOMPARE(D->cbByteOrder->currentText(), QStringLiteral("Big Endian"));
        QCOMPARE(D->eMBSlaveIP->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(D->geometry(), QRect(355, 100, 700, 600)); // the negative Left is skipped
        D->eUnitIDNr->setValue(7);
        Close();

        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(CommanderSettings::KeyPath));
        QCOMPARE(r.ReadInteger("READ_COIL_CNT", 0), 250);
        QCOMPARE(r.ReadInteger("PLC_PORT", 0), 502);
        QCOMPARE(r.ReadString("PLC_IP", "x"), QString());
        QCOMPARE(r.ReadBinaryData("CommandDlg").value(), Bounds(355, 100, 700, 600));
        Open();
        QCOMPARE(D->eUnitIDNr->value(), 1); // never stored
    }

    void shortBoundsReplaceOnlyTheirBytes()
    {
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
        QCOMPARE(r.ReadBinaryData("CommandDlg").value(), Bounds(-1, -1, -1, -1));
        Open();
        QCOMPARE(D->geometry(), QRect(355, 252, 722, 582));
    }

    void showExReloadsAndTheMainWindowOpensOne()
    {
        TfrmServer w;
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        QList<TdlgCommand *> open = w.findChildren<TdlgCommand *>();
        QCOMPARE(open.size(), 1);
        D = open.first();
        D->eIPAddr->setText("10.9.9.9");
        D->pcMODBUSMasterMode->setCurrentIndex(3);
        QTest::mouseClick(w.bMODBUSTCP, Qt::LeftButton);
        QCOMPARE(w.findChildren<TdlgCommand *>().size(), 1);
        QCOMPARE(D->eIPAddr->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(D->pcMODBUSMasterMode->currentIndex(), 0);
    }

    void slaveServesItsTable()
    {
        Open();
        StartSlave(10, 12);
        QTableWidget *t = D->sgMODBUSSlaveRegistry;
        QCOMPARE(t->rowCount(), 3);
        QCOMPARE(Cell(t, 0, 0), QStringLiteral("0010"));
        QCOMPARE(Cell(t, 2, 0), QStringLiteral("0012"));
        QVERIFY(!D->ceSlaveRegStart->isEnabled() && !D->lSlaveRegEnd->isEnabled());
        QCOMPARE(D->bStartMODBUSSlave->text(), QStringLiteral("STOP"));
        QVERIFY(Shows(D->imgSlaveState, D->PngilSlaveState[1]));

        TModbusClient m = LocalMaster();
        TModbusClient::Words words{};
        QVERIFY(m.ReadHoldingRegisters(10, 3, words));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QString::number(words[size_t(i)]), Cell(t, i, 1));
            QCOMPARE(QString::asprintf("%04X", words[size_t(i)]), Cell(t, i, 2));
            QVERIFY(words[size_t(i)] <= 65534);
        }
        QVERIFY(!m.ReadHoldingRegisters(12, 2, words));
        QVERIFY(!m.ReadHoldingRegisters(9, 1, words));
        TModbusClient unitOne = LocalMaster(1);
        QVERIFY(!unitOne.ReadHoldingRegisters(10, 1, words));

        QVERIFY(m.WriteRegister(11, 0x1234));
        QTRY_COMPARE(Cell(t, 1, 1), QStringLiteral("4660"));
        QCOMPARE(Cell(t, 1, 2), QStringLiteral("1234"));
        QVERIFY(m.ReadHoldingRegisters(11, 1, words));
        QCOMPARE(words[0], quint16(4660));
        QVERIFY(m.WriteCoil(11, true));
        QTRY_COMPARE(Cell(t, 1, 1), QStringLiteral("65280"));
        QCOMPARE(Cell(t, 1, 2), QStringLiteral("FF00"));

        // A burst of writes lands in full, however the window coalesces it.
        for (int i = 0; i < 300; ++i)
            QVERIFY(m.WriteRegisters(10, {quint16(i), quint16(i + 1), quint16(i + 2)}));
        QTRY_COMPARE(Cell(t, 0, 1), QStringLiteral("299"));
        QCOMPARE(Cell(t, 2, 1), QStringLiteral("301"));
    }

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
        QTableWidget *t = D->sgMODBUSSlaveRegistry;
        QVERIFY(t->item(0, column)->flags() & Qt::ItemIsEditable);
        QVERIFY(!(t->item(0, 0)->flags() & Qt::ItemIsEditable));
        t->item(0, column)->setText(typed); // as an editor commits it
        QCOMPARE(Cell(t, 0, 1), decimal);
        QCOMPARE(Cell(t, 0, 2), hex);
        QCOMPARE(QString::number(D->GetSlaveRegister(0)), decimal);
    }

    void invalidBoundsChangeNothing()
    {
        Open();
        D->ceSlaveRegStart->setValue(5);
        D->ceSlaveRegEnd->setValue(4);
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { b->accept(); });
        QTest::mouseClick(D->bStartMODBUSSlave, Qt::LeftButton);
        QCOMPARE(seen.Text, QStringLiteral("Invalid registry bounds!"));
        QCOMPARE(seen.Title, QStringLiteral("Chyba"));
        QVERIFY(!D->SlaveRunning());
        QCOMPARE(D->bStartMODBUSSlave->text(), QStringLiteral("Start"));
    }

    void stoppingClearsAndRestartingRefills()
    {
        Open();
        StartSlave(0, 49);
        QStringList before;
        for (int r = 0; r < 50; ++r)
            before << Cell(D->sgMODBUSSlaveRegistry, r, 1);
        QTest::mouseClick(D->bStartMODBUSSlave, Qt::LeftButton);
        QVERIFY(!D->SlaveRunning());
        QCOMPARE(D->sgMODBUSSlaveRegistry->rowCount(), 1);
        QCOMPARE(D->sgMODBUSSlaveRegistry->selectionMode(), QAbstractItemView::NoSelection);
        QVERIFY(D->ceSlaveRegStart->isEnabled());
        TModbusClient::Words words{};
        QVERIFY(!LocalMaster().ReadHoldingRegisters(0, 1, words)); // nobody listens now
        QTest::mouseClick(D->bStartMODBUSSlave, Qt::LeftButton);
        QStringList after;
        for (int r = 0; r < 50; ++r)
            after << Cell(D->sgMODBUSSlaveRegistry, r, 1);
        QVERIFY(before != after);

        D->CmdMODBUSMenu->setCurrentIndex(0);
        D->bStartMODBUSSlave->setText("?"); // the page follows the server when it is selected
        D->CmdMODBUSMenu->setCurrentIndex(1);
        QCOMPARE(D->bStartMODBUSSlave->text(), QStringLiteral("STOP"));
        Close(); // the server goes with the window
        QTcpServer again;
        QVERIFY(again.listen(QHostAddress::AnyIPv4, 502));
    }

    void masterRequestsShowTheirResults()
    {
        QProcess peer;
        peer.start(PeerPython, {"-c", PymodbusServer, "5020"});
        const QString failed = WaitUntilReady(peer, 5020);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Open();
        D->ePortNr->setValue(5020);
        D->ceReadCoilStart->setValue(7);
        D->ceReadCoilCnt->setValue(3);
        QTest::mouseClick(D->bReadCoils, Qt::LeftButton);
        QTableWidget *coils = D->sgMODBUSCoilsRead;
        QCOMPARE(coils->rowCount(), 3);
        QCOMPARE(Cell(coils, 0, 0), QStringLiteral("0007"));
        QCOMPARE(Cell(coils, 0, 1), QStringLiteral("TRUE"));
        QCOMPARE(CellColour(coils, 0, 1), QColor(0, 128, 0));
        QCOMPARE(Cell(coils, 1, 1), QStringLiteral("FALSE"));
        QCOMPARE(CellColour(coils, 1, 1), QColor(255, 0, 0));
        QVERIFY(Shows(D->imgReadCoils, D->PNGilState[1]));
        QVERIFY(D->tmrReadCoils->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(D->imgReadCoils->pixmap().isNull(), 4000);

        D->ceReadRegStart->setValue(100);
        D->ceReadRegCnt->setValue(2);
        QTest::mouseClick(D->bReadHolding, Qt::LeftButton);
        QTableWidget *holding = D->sgMODBUSHoldingRegistryRead;
        QCOMPARE((QStringList{Cell(holding, 0, 0), Cell(holding, 0, 1), Cell(holding, 0, 2)}),
                 (QStringList{"0100", "4660", "1234"}));
        QCOMPARE((QStringList{Cell(holding, 1, 0), Cell(holding, 1, 1), Cell(holding, 1, 2)}),
                 (QStringList{"0101", "65535", "FFFF"}));
        D->ceReadRegCnt->setValue(0); // nothing sent, table untouched, red circle
        QTest::mouseClick(D->bReadHolding, Qt::LeftButton);
        QCOMPARE(holding->rowCount(), 2);
        QVERIFY(Shows(D->imgReadHolding, D->PNGilState[0]));

        QTest::keyClicks(D->eWriteCoilsBinStr, "1011");
        QTest::mouseClick(D->bWriteCoils, Qt::LeftButton);
        QVERIFY(D->eWriteCoilsBinStr->text().isEmpty());
        QVERIFY(Shows(D->imgWriteCoils, D->PNGilState[1]));
        TModbusClient check = LocalMaster(1);
        check.Port = 5020;
        TModbusClient::Bits bits{};
        QVERIFY(check.ReadCoils(1000, 4, bits));
        QCOMPARE((QList<bool>{bits[0], bits[1], bits[2], bits[3]}),
                 (QList<bool>{true, false, true, true}));

        D->ceWriteHoldRegsStart->setValue(10);
        for (const char *nothing : {"", "123", "12345"}) {
            D->eWriteHoldRegsHexStr->setText(nothing);
            QTest::mouseClick(D->bWriteHoldRegistry, Qt::LeftButton);
            QVERIFY(D->imgWriteHoldRegistry->pixmap().isNull());
            QCOMPARE(D->eWriteHoldRegsHexStr->text(), QString::fromLatin1(nothing));
        }
        D->eWriteHoldRegsHexStr->setText("00ff1234");
        QTest::mouseClick(D->bWriteHoldRegistry, Qt::LeftButton);
        TModbusClient::Words words{};
        QVERIFY(check.ReadHoldingRegisters(10, 2, words));
        QCOMPARE(words[0], quint16(255));
        QCOMPARE(words[1], quint16(4660));

        QTest::mouseClick(D->bReadSlaveID, Qt::LeftButton);
        QTableWidget *id = D->sgMODBUSSlaveIDRead;
        QCOMPARE(id->rowCount(), 246);
        QCOMPARE(Cell(id, 0, 0), QStringLiteral("0001"));
        QCOMPARE(Cell(id, 245, 0), QStringLiteral("0246"));
        QCOMPARE(Cell(id, 245, 1), QStringLiteral("0"));
        QVERIFY(Cell(id, 0, 1) != "0");

        D->ePortNr->setValue(5029); // nothing listens there
        QTest::mouseClick(D->bReadInputBits, Qt::LeftButton);
        QVERIFY(Shows(D->imgReadInputBits, D->PNGilState[0]));
        QCOMPARE(D->sgMODBUSInputBitsRead->rowCount(), 1);
        peer.kill();
        peer.waitForFinished();
    }

    void masterLocksAgainstTheMonitoredSlave()
    {
        Open();
        MonitorRunning = true;
        D->eMBSlaveIP->setText("127.0.0.1");
        D->eIPAddr->setText("10.0.0.5");
        QVERIFY(D->bReadCoils->isEnabled());
        D->eIPAddr->setText("127.0.0.1");
        for (QWidget *w :
             {static_cast<QWidget *>(D->bReadCoils), static_cast<QWidget *>(D->ceReadCoilCnt),
              static_cast<QWidget *>(D->bWriteHoldRegistry),
              static_cast<QWidget *>(D->eWriteHoldRegsHexStr),
              static_cast<QWidget *>(D->bReadInputReg)})
            QVERIFY(!w->isEnabled());
        QVERIFY(Shows(D->imgReadHolding, D->PNGilState[2]));
        QCOMPARE(D->imgReadHolding->toolTip(),
                 QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access "
                                "Holding Registry!"));
        QCOMPARE(D->imgReadInputReg->toolTip(),
                 QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access "
                                "Input Bits!"));
        QVERIFY(D->bReadSlaveID->isEnabled());
        QVERIFY(D->eWriteCoilsBinStr->isEnabled());
        QVERIFY(!D->eMBSlaveIP->isEnabled());
        QCOMPARE(D->bStartMonitoring->text(), QStringLiteral("STOP"));
        D->eIPAddr->setText("127.0.0.10");
        QVERIFY(D->bReadCoils->isEnabled());
        QVERIFY(D->imgReadCoils->pixmap().isNull());
        QVERIFY(D->imgReadCoils->toolTip().isEmpty());
        D->eMBSlaveIP->setText("plc.local");
        D->eIPAddr->setText("other.local"); // two host names both count as 255.255.255.255
        QVERIFY(!D->bReadCoils->isEnabled());
    }

    void keyFilters()
    {
        Open();
        QTest::keyClicks(D->eWriteCoilsBinStr, "10a2x1");
        QCOMPARE(D->eWriteCoilsBinStr->text(), QStringLiteral("101"));
        QTest::keyClick(D->eWriteCoilsBinStr, Qt::Key_Backspace);
        QCOMPARE(D->eWriteCoilsBinStr->text(), QStringLiteral("10"));
        QTest::keyClicks(D->eWriteHoldRegsHexStr, "0fG1z:A");
        QCOMPARE(D->eWriteHoldRegsHexStr->text(), QStringLiteral("0f1A"));
    }
};

QTEST_MAIN(TestCommander)
#include "tst_commander.moc"
