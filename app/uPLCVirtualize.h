#pragma once

#include "app/ReceiverSettings.h"

#include <QByteArray>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class PacketListModel;
class TUDPConnection;
class ToolbarGroup;

// State of the receiver that lives as long as the main window and that the tool windows share.
struct ReceiverProgramState
{
    static constexpr int SharedMemorySize = 3072;

    QStringList PeerAddresses;  // senders of listed packets, in order of first appearance
    int PacketCounter = 0;      // number of the last listed packet
    QByteArray SharedMemoryImage = QByteArray(SharedMemorySize, '\0');
    QString CSVDelimiter;
    bool AppUpdateEnabled = false;
    QPointer<QWidget> SHMemWindow; // the open shared memory window, if any
};

// The main window: the packet receiver with its settings, listening state and the tool buttons.
class TfrmServer : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmServer(QWidget *parent = nullptr);
    ~TfrmServer() override;

    static constexpr const char *Caption = "Velox Communicator";
    static constexpr int DesignedWidth = 933;
    static constexpr int DesignedHeight = 546;

    QString LocalIP() const { return FLocalIP; }
    QString ActiveIP() const { return FActiveIP; }
    int ActivePort() const { return FActivePort; }
    TUDPConnection *UDPGateway() const { return FUDPGateway.get(); }
    ReceiverProgramState &State() { return FState; }
    const QByteArray &TxKeepAliveBuf() const { return FTxKeepAliveBuf; }

    QString commandHistPath;

    // Operations the other parts of the program use.
    void ShowListeningState(bool Active);
    void UpdateStartButton();
    void UpdateListButtons();

    // The controls, under their own names.
    QTabWidget *pagerViewRecordMenu;
    QWidget *toolbarViewRecordMenu;
    ToolbarGroup *StateToolBar;
    QLabel *lStateHeader;
    QLabel *imgState;
    QLabel *lState;
    ToolbarGroup *viewToolbar1;
    QLabel *lLocalIP;
    QComboBox *cbLocalAddr;
    QLabel *lPort;
    QSpinBox *ePort;
    QPushButton *bStart;
    QPushButton *bStop;
    ToolbarGroup *OptionsToolbar;
    QCheckBox *cbCheckCRC;
    QCheckBox *cbPacketAsString;
    ToolbarGroup *ViewToolbar;
    QPushButton *bSenderUDP;
    QPushButton *bMODBUSTCP;
    QPushButton *AdvGlowButton2;
    QTableView *lv;
    QLabel *lPacketData;
    QPlainTextEdit *mPacketData;
    QPushButton *bSave;
    QPushButton *bClearList;
    QCheckBox *cbAllowAppUpdate;
    QLabel *lVersion;
    QTimer *TimerRefresh;
    QTimer *tProcessFastBuffer;
    QList<QPixmap> PNGimgListConnection;

    PacketListModel *PacketList() const { return FPacketList; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildControls();
    void FormCreate();
    bool FormCloseQuery();
    void FormDestroy();
    void FormResize();
    void cbLocalAddrChange();
    void bSenderUDPClick();
    void bMODBUSTCPClick();
    void bSHMemClick();
    // Message 0x0401: runs once the window is up.
    void WMUpdateCheck();
    void BuildVersionLine();
    int SelectedAddressIndex() const;

    QString FLocalIP;
    QString FActiveIP;
    int FActivePort = 0;
    QByteArray FTxKeepAliveBuf;
    std::unique_ptr<TUDPConnection> FUDPGateway;
    ReceiverProgramState FState;
    PacketListModel *FPacketList = nullptr;
    bool FClosed = false;
};
