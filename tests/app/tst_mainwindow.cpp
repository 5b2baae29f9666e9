/*
 * Checks the main window mostly without traffic: its named controls and designed values, how
 * stored settings are applied when it is built and written when it closes, the listening-state
 * display, the local address choice, the version line, column sizes, and which cells are drawn
 * without text shaping. init and cleanup create and drop a ScopedUserFolders around each test.
 * Settings are written and read through RegistryKey at ReceiverSettings::KeyPath. Only
 * localAddressChoice brings up peer hosts, and it skips when they are not ready.
 */
#include "app/PacketRowDelegate.h"
#include "app/ProgramBody.h"
#include "app/ReceiverSettings.h"
#include "app/ToolbarGroup.h"
#include "app/uPLCVirtualize.h"
#include "link/BRUDPConnector.h"
#include "platform/RegistryKey.h"
#include "receiver/PacketListModel.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <unistd.h>

namespace {

// Writes each pair as an integer value under ReceiverSettings::KeyPath, opened with true as the
// second argument. A test calls it before building a window, so the constructor reads these
// values.
void StoreReceiverValues(const QList<QPair<QString, int>> &values)
{
    RegistryKey r;
    r.OpenKey(ReceiverSettings::KeyPath, true);
    for (const auto &[name, value] : values)
        r.WriteInteger(name, value);
}

// The colour a widget's text is drawn in, taken from its palette's WindowText role, which the
// state and version tests compare.
QColor TextColour(const QWidget *w)
{
    return w->palette().color(QPalette::WindowText);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    // Each control must be found by its object name. After that come the toolbar captions, the
    // port range 0 to 65535, the 2500 and 250 ms timer intervals with neither timer running before
    // Start, column 4's caption, and hidden columns 5 and 6.
    void everyControlHasItsName()
    {
        TfrmServer w;
        const char *names[] = {"pagerViewRecordMenu",
                               "toolbarViewRecordMenu",
                               "StateToolBar",
                               "lStateHeader",
                               "imgState",
                               "lState",
                               "viewToolbar1",
                               "lLocalIP",
                               "cbLocalAddr",
                               "lPort",
                               "ePort",
                               "bStart",
                               "bStop",
                               "OptionsToolbar",
                               "cbCheckCRC",
                               "cbPacketAsString",
                               "ViewToolbar",
                               "bSenderUDP",
                               "bMODBUSTCP",
                               "AdvGlowButton2",
                               "lv",
                               "lPacketData",
                               "mPacketData",
                               "bSave",
                               "bClearList",
                               "cbAllowAppUpdate",
                               "lVersion",
                               "TimerRefresh",
                               "tProcessFastBuffer"};
        for (const char *name : names)
            QVERIFY2(w.findChild<QObject *>(name) != nullptr, name);
        QCOMPARE(w.StateToolBar->Caption(), QStringLiteral("Listening State"));
        QCOMPARE(w.viewToolbar1->Caption(), QStringLiteral("Local IP Settings"));
        QCOMPARE(w.OptionsToolbar->Caption(), QStringLiteral("Data Options"));
        QCOMPARE(w.ViewToolbar->Caption(), QStringLiteral("Tools"));
        QCOMPARE(w.bSenderUDP->text(), QStringLiteral("UDP Packet\nSender"));
        QVERIFY(w.AdvGlowButton2->isHidden());
        QCOMPARE(w.ePort->minimum(), 0);
        QCOMPARE(w.ePort->maximum(), 65535);
        QCOMPARE(w.TimerRefresh->interval(), 2500);
        QCOMPARE(w.tProcessFastBuffer->interval(), 250);
        QVERIFY(!w.TimerRefresh->isActive() && !w.tProcessFastBuffer->isActive());
        QCOMPARE(w.TxKeepAliveBuf(), QByteArray("."));
        QVERIFY(w.UDPGateway() != nullptr);
        QCOMPARE(w.lv->model()->headerData(4, Qt::Horizontal).toString(),
                 QStringLiteral("Packet Data"));
        QVERIFY(w.lv->isColumnHidden(5) && w.lv->isColumnHidden(6));
        QCOMPARE(w.commandHistPath, FFolders->DataHome() + "/BR/Tallyport/command.hst");
    }

    void cleanAccountStartsAsDesigned()
    {
        // With nothing stored, the window takes its designed values: port 58000, packets as text,
        // no CRC check, an empty CSV delimiter, the origin at the designed size, and Save and
        // Clear off while the list is empty.
        TfrmServer w;
        QCOMPARE(w.ePort->text(), QStringLiteral("58000"));
        QVERIFY(w.cbPacketAsString->isChecked());
        QVERIFY(!w.cbCheckCRC->isChecked());
        QCOMPARE(w.State().CSVDelimiter, QString());
        QVERIFY(!w.cbAllowAppUpdate->isChecked());
        QCOMPARE(w.geometry(), QRect(0, 0, TfrmServer::DesignedWidth, TfrmServer::DesignedHeight));
        QVERIFY(!w.bSave->isEnabled() && !w.bClearList->isEnabled());
    }

    void storedValuesAreAppliedOneByOne()
    {
        // Only four values are stored; each is applied on its own, and the rest fall back.
        // CheckCRC is missing under an existing key, yet it ends up checked and the delimiter
        // becomes ";", unlike the clean-account defaults above. Left and Width fall back to 0 and
        // the designed width.
        StoreReceiverValues({{"Port", 1502}, {"AppUpdateEnable", 1}, {"Height", 640}, {"Top", 30}});
        TfrmServer w;
        QCOMPARE(w.ePort->value(), 1502);
        QVERIFY(w.cbCheckCRC->isChecked()); // missing value of an existing key
        QCOMPARE(w.State().CSVDelimiter, QStringLiteral(";"));
        QVERIFY(w.cbAllowAppUpdate->isChecked());
        QCOMPARE(w.geometry(), QRect(0, 30, TfrmServer::DesignedWidth, 640));
    }

    // Each read-back default differs from the value written, so a match proves the write: Port
    // 12345, CheckCRC true, RawData false after the as-text box was cleared, and 40, 50, 1000 by
    // 600. A new window then opens at those bounds.
    void closingSavesWhatTheWindowShows()
    {
        {
            TfrmServer w;
            w.show();
            w.ePort->setValue(12345);
            w.cbCheckCRC->setChecked(true);
            w.cbPacketAsString->setChecked(false);
            w.setGeometry(40, 50, 1000, 600);
            QVERIFY(w.close());
        }
        RegistryKey r;
        QVERIFY(r.OpenKeyReadOnly(ReceiverSettings::KeyPath));
        QCOMPARE(r.ReadInteger("Port", 0), 12345);
        QCOMPARE(r.ReadBool("CheckCRC", false), true);
        QCOMPARE(r.ReadBool("RawData", true), false);
        QCOMPARE(r.ReadInteger("Left", 0), 40);
        QCOMPARE(r.ReadInteger("Top", 0), 50);
        QCOMPARE(r.ReadInteger("Width", 0), 1000);
        QCOMPARE(r.ReadInteger("Height", 0), 600);
        TfrmServer again;
        QCOMPARE(again.geometry(), QRect(40, 50, 1000, 600));
    }

    // The window is placed, then maximised, then closed. The stored bounds are the ones from
    // before maximising, so a new window opens at 60, 70, 950 by 560 rather than at the maximised
    // size.
    void maximisedWindowStoresItsRestoredBounds()
    {
        {
            TfrmServer w;
            w.setGeometry(60, 70, 950, 560);
            w.show();
            w.showMaximized();
            QTRY_VERIFY(w.isMaximized());
            QVERIFY(w.close());
        }
        TfrmServer again;
        QCOMPARE(again.geometry(), QRect(60, 70, 950, 560));
    }

    // True locks the text option, address, port and Start, enables Stop and the sender button,
    // shows "Active" in green with image 1, and leaves the memo alone. False reverses this, shows
    // "Stopped" in red with image 0, and empties the memo. The CRC box stays enabled in both
    // states.
    void listeningStateDisplay()
    {
        TfrmServer w;
        w.mPacketData->setPlainText("01 02");
        w.ShowListeningState(true);
        QVERIFY(!w.cbPacketAsString->isEnabled() && !w.cbLocalAddr->isEnabled());
        QVERIFY(!w.ePort->isEnabled() && !w.bStart->isEnabled());
        QVERIFY(w.bStop->isEnabled() && w.bSenderUDP->isEnabled() && w.cbCheckCRC->isEnabled());
        QCOMPARE(w.lState->text(), QStringLiteral("Active"));
        QCOMPARE(TextColour(w.lState), QColor(0, 128, 0));
        QCOMPARE(w.imgState->pixmap().toImage(), w.PNGimgListConnection[1].toImage());
        QCOMPARE(w.mPacketData->toPlainText(), QStringLiteral("01 02"));

        w.ShowListeningState(false);
        QVERIFY(w.cbPacketAsString->isEnabled() && w.cbLocalAddr->isEnabled());
        QVERIFY(w.ePort->isEnabled() && w.bStart->isEnabled());
        QVERIFY(!w.bStop->isEnabled() && !w.bSenderUDP->isEnabled() && w.cbCheckCRC->isEnabled());
        QCOMPARE(w.lState->text(), QStringLiteral("Stopped"));
        QCOMPARE(TextColour(w.lState), QColor(255, 0, 0));
        QCOMPARE(w.imgState->pixmap().toImage(), w.PNGimgListConnection[0].toImage());
        QVERIFY(w.mPacketData->toPlainText().isEmpty());
    }

    void noLocalAddressLeavesStartDisabled()
    {
        TfrmServer w; // only loopback exists in the test's namespace
        // With no address to offer, the title has no address suffix, and Start and the sender
        // button stay disabled.
        QCOMPARE(w.cbLocalAddr->count(), 0);
        QCOMPARE(w.windowTitle(), QStringLiteral("Velox Communicator"));
        QVERIFY(!w.bStart->isEnabled());
        QVERIFY(!w.bSenderUDP->isEnabled());
    }

    void localAddressChoice()
    {
        // The two hosts give two local addresses, listed in order, and the first is chosen and
        // named in the title. A typed address that is not in the list is still returned by LocalIP
        // but disables Start until a listed address is typed again.
        PeerHost first;
        PeerHost second("10.78.0.1", "10.78.0.2", "02:5A:11:22:33:55");
        if (!first.Ready() || !second.Ready())
            QSKIP(qPrintable(first.Error() + second.Error()));
        TfrmServer w;
        QCOMPARE(w.cbLocalAddr->count(), 2);
        QCOMPARE(w.cbLocalAddr->itemText(0), QStringLiteral("10.77.0.1"));
        QCOMPARE(w.cbLocalAddr->itemText(1), QStringLiteral("10.78.0.1"));
        QCOMPARE(w.LocalIP(), QStringLiteral("10.77.0.1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Velox Communicator on 10.77.0.1"));
        QVERIFY(w.bStart->isEnabled());

        w.cbLocalAddr->setCurrentIndex(1);
        QCOMPARE(w.LocalIP(), QStringLiteral("10.78.0.1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Velox Communicator on 10.78.0.1"));

        w.cbLocalAddr->lineEdit()->setText("10.99.0.1"); // typed, not in the list
        QCOMPARE(w.LocalIP(), QStringLiteral("10.99.0.1"));
        QVERIFY(!w.bStart->isEnabled());
        w.cbLocalAddr->lineEdit()->setText("10.77.0.1");
        QVERIFY(w.bStart->isEnabled());
    }

    void versionLineTellsTheRights()
    {
        TfrmServer w;
        // An effective user id of 0 counts as elevated and shows green; any other id shows the
        // second colour.
        const bool root = ::geteuid() == 0;
        const QString expected = QStringLiteral("Process: tst_mainwindow [Build: 1.0.0.1]. ") +
                                 (root ? "Elevated process with administrator rights"
                                       : "Standard process with basic user rights");
        QCOMPARE(w.lVersion->text(), expected);
        QCOMPARE(TextColour(w.lVersion), root ? QColor(0, 128, 0) : QColor(255, 102, 0));
    }

    void resizingWidensThePacketDataColumn()
    {
        TfrmServer w;
        w.show();
        w.resize(1200, 600);
        // The data column follows the window: its width is the frame width minus 529, so a frame
        // 1200 wide would give 671.
        QTRY_COMPARE(w.lv->columnWidth(PacketListModel::ColData), w.frameGeometry().width() - 529);
    }

    void packetListKeepsItsDesignedColumnsAndRows()
    {
        TfrmServer w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Every column except the data column keeps its designed width.
        for (int c = 0; c < PacketListModel::ColumnCount; ++c)
            if (c != PacketListModel::ColData) // follows the window's width
                QCOMPARE(w.lv->columnWidth(c), PacketListModel::DesignedWidth(c));
        QVERIFY(w.lv->isColumnHidden(PacketListModel::ColCrc));
        QVERIFY(w.lv->isColumnHidden(PacketListModel::ColOtherForm));
        // Rows are a line of the application's font high, with room for the grid.
        QCOMPARE(w.lv->verticalHeader()->defaultSectionSize(),
                 QFontMetrics(QApplication::font()).height() + 4);
        // The header shows its captions in the application's font, as the traffic statistics'
        // sender table does.
        QCOMPARE(w.lv->horizontalHeader()->font(), QApplication::font());
    }

    // Plain ASCII cells are drawn without shaping; any other text keeps it, so that Arabic
    // letters join and combining accents sit on their letters.
    void onlyAsciiCellsAreDrawnWithoutShaping()
    {
        // Exists only to make the protected initStyleOption callable from the test.
        struct Probe : PacketRowDelegate
        {
            using PacketRowDelegate::initStyleOption;
        };
        TfrmServer w;
        // Replaced with a lookup that always returns false, so adding rows runs no real MAC
        // lookup.
        w.State().MacLookup = [](QString &) { return false; };
        w.cbPacketAsString->setChecked(true);
        const struct
        {
            QByteArray Data;
            bool WithoutShaping;
        } rows[] = {{"Hello 0123", true},
                    {QStringLiteral(u"مرحبا").toUtf8(), false},
                    {QStringLiteral(u"Ž i̇́").toUtf8(), false},
                    {QStringLiteral(u"Привет").toUtf8(), false}};
        // Rows are added straight through the receiver with a fixed sender, not over the network;
        // Publish then puts them into the model.
        for (const auto &r : rows)
            QVERIFY(w.Receiver().AddPacketRow(r.Data, "10.77.0.2", 40001));
        w.PacketList()->Publish();
        Probe probe;
        for (int row = 0; row < 4; ++row) {
            for (int column : {0, 1, 2, int(PacketListModel::ColData)}) {
                QStyleOptionViewItem option;
                option.initFrom(w.lv);
                probe.initStyleOption(&option, w.PacketList()->index(row, column));
                // Columns 0, 1 and 2 are always drawn without shaping. The data column is drawn
                // without shaping only for the ASCII row, so the expected value is true unless the
                // column is ColData and the row holds other text.
                const bool expected =
                    column != PacketListModel::ColData || rows[row].WithoutShaping;
                QCOMPARE(bool(option.font.styleStrategy() & QFont::PreferNoShaping), expected);
            }
        }
        // NeedsNoShaping also works on its own: hex text is judged to need no shaping, while an
        // accented word is not.
        QVERIFY(PacketRowDelegate::NeedsNoShaping(u"0A 1B FF"));
        QVERIFY(!PacketRowDelegate::NeedsNoShaping(u"café"));
    }

    void refusedStartRestoresTheWindow()
    {
        TfrmServer w;
        // The window must be minimised before the call, so that the restore is visible. The token
        // must end up in XDG_ACTIVATION_TOKEN, and a null window must be accepted.
        w.showMinimized();
        QTRY_VERIFY(w.isMinimized());
        RestoreAndRaise(&w, "activation-token-1");
        QTRY_VERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
        QCOMPARE(qgetenv("XDG_ACTIVATION_TOKEN"), QByteArray("activation-token-1"));
        RestoreAndRaise(nullptr, {}); // no window yet: nothing happens
    }

private:
    std::unique_ptr<ScopedUserFolders> FFolders;
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
