#pragma once

#include "receiver/PacketReceiver.h"
#include "app/ReceiverSettings.h"
#include "receiver/ReceiverService.h"
#include "receiver/ReceiverView.h"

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
class StatisticsController;
class IPacketSenderHooks;
class PacketFilterBar;
class TUDPConnection;
class ToolbarGroup;
class TAppUpdateCheck;
struct UpdateTrust;

// The main window: a view over the packet receiver, with its settings, listening state and the
// tool buttons.
class TfrmServer : public QWidget, private IReceiverView
{
    Q_OBJECT
public:
    explicit TfrmServer(QWidget *parent = nullptr);
    // The update check trusts Trust instead of the key built into the program (tests).
    explicit TfrmServer(const UpdateTrust &Trust, QWidget *parent = nullptr);
    ~TfrmServer() override;

    static constexpr const char *Caption = "Velox Communicator";
    static constexpr int DesignedWidth = 933;
    static constexpr int DesignedHeight = 546;

    QString LocalIP() const { return FReceiver->LocalIP(); }
    QString ActiveIP() const { return FReceiver->ListeningIP(); }
    int ActivePort() const { return FReceiver->ListeningPort(); }
    TUDPConnection *UDPGateway() const { return FReceiver->Connection(); }
    TReceiverService &Receiver() { return *FReceiver; }
    TPacketReceiver &State() { return FReceiver->State(); }
    // The update check of message 0x0401, with the web-update component WbUpd.
    TAppUpdateCheck *UpdateCheck() const { return FUpdateCheck; }
    const QByteArray &TxKeepAliveBuf() const { return FReceiver->TxKeepAliveBuf(); }

    QString commandHistPath;

    // Operations the other parts of the program use.
    void ShowListeningState(bool Active);
    void UpdateStartButton();
    void UpdateListButtons();
    // Opens the shared memory window: the hidden tool button's handler, also reached by
    // Ctrl+Shift+M and the command-line option --shared-memory.
    void bSHMemClick();

    // The receiver's handlers.
    void bStartClick();
    void bStopClick();
    void IdUDPServerUDPRead(const QByteArray &AData, const UdpSocketBinding &ABinding);
    void tProcessFastBufferTimer();
    void TimerRefreshTimer();
    void AddPacketRow(const QByteArray &Data, const QString &SenderIP, quint16 SenderPort);
    void lvClick(const QModelIndex &Index);
    void bClearListClick();
    void bSaveClick();

    // The open packet sender window, if any (the last one found among the top-level windows).
    static IPacketSenderHooks *FindPacketSender();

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
    QPushButton *bFindControllers;
    PacketFilterBar *FilterBar;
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

    PacketListModel *PacketList() { return &FReceiver->State().List; }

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
    void bFindControllersClick();
    // Message 0x0401: runs once the window is up.
    void WMUpdateCheck();
    void BuildVersionLine();
    int SelectedAddressIndex() const;

    // What the receiver asks of its window.
    TPacketReceiver::ListingOptions ListingOptions() const override;
    // Scrolls to the last row and lets the window repaint and take input.
    void DrainRefresh(bool Final) override;
    void PacketCounterChanged() override;
    void DrainEnded() override;

    TReceiverService *FReceiver;
    TAppUpdateCheck *FUpdateCheck = nullptr;
    StatisticsController *FStatistics = nullptr;
    bool FClosed = false;
    // Closed while a drain ran the event loop: the window is deleted once the drain has left.
    bool FDeleteAfterDrain = false;
    int FScrolledRows = 0;
};
