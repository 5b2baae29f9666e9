#pragma once

#include "modbus/ModbusClient.h"

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QVariantList>
#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;
class QToolButton;
class RegistryKey;
class TModbusServer;
class TSlaveRegisters;

// The MODBUS TCP/IP commander: a master for single requests, a slave serving a table of holding
// registers, and the online monitor's page.
class TdlgCommand : public QWidget
{
    Q_OBJECT
public:
    explicit TdlgCommand(QWidget *parent = nullptr);
    ~TdlgCommand() override;

    static constexpr const char *Caption = "MODBUS TCP/IP Commander";

    // Loads the settings into the fields, prepares the tables and shows the window; true always.
    bool ShowEx();
    void RefreshControlStates();

    // The commander's settings in FRegKeyTallyport (see CommanderSettings).
    QVariantList ReadSettingValues(const QStringList &Names, const QVariantList &Defaults);
    void WriteSettingValues(const QStringList &Names, const QVariantList &Values);
    std::array<int, 4> ReadWindowBounds(const QString &Name, const std::array<int, 4> &Defaults);
    void WriteWindowBounds(const QString &Name, const std::array<int, 4> &Bounds);

    // The slave table.
    void FillSlaveTable();
    void ClearSlaveTable();
    void SetSlaveRegister(int r, quint16 v);
    quint16 GetSlaveRegister(int r) const;
    void ShowSlaveRegisterHex(int Row);
    bool SlaveRunning() const;

    // ---- frame
    QTabWidget *CmdMODBUSMenu;
    QWidget *pgMODBUSMaster;
    QWidget *pgMODBUSSlave;
    QWidget *pgOnlineMonitor;
    QList<QIcon> CmdMODBUSMenuImgList;
    QList<QPixmap> PNGilState;      // red circle, green circle, error sign
    QList<QPixmap> PngilSlaveState; // red and green 48 x 48 circles

    // ---- master page
    QWidget *pTop;
    QLineEdit *eIPAddr;
    QSpinBox *ePortNr;
    QSpinBox *eUnitIDNr;
    QTabWidget *pcMODBUSMasterMode;
    QWidget *shMasterReadCoils, *shMasterReadInputBits, *shMasterReadHolding, *shMasterReadInputReg,
        *TabSheet1;
    QSpinBox *ceReadCoilStart, *ceReadCoilCnt;
    QPushButton *bReadCoils;
    QLabel *imgReadCoils;
    QTimer *tmrReadCoils;
    QTableWidget *sgMODBUSCoilsRead;
    QSpinBox *ceWriteCoilStart, *ceWriteCoilValue;
    QPushButton *bWriteCoil;
    QLabel *imgWriteCoil;
    QTimer *tmrWriteCoil;
    QSpinBox *ceWriteCoilsMultipleStart;
    QLineEdit *eWriteCoilsBinStr;
    QPushButton *bWriteCoils;
    QLabel *imgWriteCoils;
    QTimer *tmrWriteCoils;
    QSpinBox *ceInputBitStart, *ceInputBitCnt;
    QPushButton *bReadInputBits;
    QLabel *imgReadInputBits;
    QTimer *tmrReadInputBits;
    QTableWidget *sgMODBUSInputBitsRead;
    QSpinBox *ceReadRegStart, *ceReadRegCnt;
    QPushButton *bReadHolding;
    QLabel *imgReadHolding;
    QTimer *tmrReadHolding;
    QTableWidget *sgMODBUSHoldingRegistryRead;
    QSpinBox *ceWriteRegStart, *ceWriteRegVal;
    QPushButton *bWriteHolding;
    QLabel *imgWriteHolding;
    QTimer *tmrWriteHolding;
    QSpinBox *ceWriteHoldRegsStart;
    QLineEdit *eWriteHoldRegsHexStr;
    QPushButton *bWriteHoldRegistry;
    QLabel *imgWriteHoldRegistry;
    QTimer *tmrWriteHoldRegistry;
    QSpinBox *ceInputRegStart, *ceInputRegCnt;
    QPushButton *bReadInputReg;
    QLabel *imgReadInputReg;
    QTimer *tmrReadInputReg;
    QTableWidget *sgMODBUSInputRegistryRead;
    QPushButton *bReadSlaveID;
    QLabel *imgReadSlaveID;
    QTimer *tmrReadSlaveID;
    QTableWidget *sgMODBUSSlaveIDRead;

    // ---- slave page
    QTableWidget *sgMODBUSSlaveRegistry;
    QLabel *lSlaveRegStart, *lSlaveRegEnd;
    QSpinBox *ceSlaveRegStart, *ceSlaveRegEnd;
    QPushButton *bStartMODBUSSlave;
    QLabel *imgSlaveState;

    // ---- monitor page
    QLabel *lMonitorSlaveIP, *lMonitorRefreshPeriod, *lPeriodUnit, *lMonitorSlavePort,
        *lMonitorUnitID, *lMonitorByteOrder;
    QLineEdit *eMBSlaveIP;
    QSpinBox *ceMonitorPeriod, *ceMBSlavePort, *ceMBSlaveUnitID;
    QComboBox *cbByteOrder;
    QPushButton *bStartMonitoring;
    QLabel *imgMonitoringState;
    QToolButton *sbAddRow, *sbDeleteRow, *sbSaveTable, *sbLoadTable;
    QTableWidget *sgMODBUSMonitor;

    // ---- components
    TModbusClient mbMaster;
    TModbusClient mbModbusMonitor;
    TSlaveRegisters *FSlaveRegisters;
    TModbusServer *mbSlave;

    std::unique_ptr<RegistryKey> FRegTallyport; // from creation to closing
    QString FRegKeyTallyport;

    // Remembered reads.
    int FFirstMODBUSReg = 0, FLastMODBUSReg = 0;
    int FHoldingRegistryReadCnt = 0, FHoldingRegistryReadStart = 0;
    TModbusClient::Words FMODBUSHoldingRegistryData{};
    int FCoilsReadCnt = 0, FCoilsReadStart = 0;
    TModbusClient::Bits FMODBUSCoilsData{};
    int FInputBitsCnt = 0, FInputBitsStart = 0;
    TModbusClient::Bits FMODBUSInputBitsData{};
    int FInputRegistryReadCnt = 0, FInputRegistryReadStart = 0;
    TModbusClient::Words FMODBUSInputRegistryData{};
    TModbusClient::Words FMODBUSSlaveIDData{};
    QList<quint16> FMODBUSMonitorData;

    // The master's request handlers.
    void bReadCoilsClick();
    void bReadInputBitsClick();
    void bReadHoldingClick();
    void bReadInputRegClick();
    void bReadSlaveIDClick();
    void bWriteCoilClick();
    void bWriteCoilsClick();
    void bWriteHoldingClick();
    void bWriteHoldRegistryClick();
    void bStartMODBUSSlaveClick();
    void sgMODBUSSlaveRegistryCellValidate(int Row, int Column);
    void CmdMODBUSMenuChange(int Index);
    void eIPAddrChange();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // One request group of the master page: what showing an outcome and locking touch.
    struct Group
    {
        QPushButton *Button;
        QLabel *Picture;
        QTimer *Timer;
        QList<QWidget *> Locked; // disabled while the monitor uses the master's address
        QString Hint;
        bool CanLock = true;
    };

    void BuildFrame();
    QWidget *BuildMasterPage();
    QWidget *BuildSlavePage();
    QWidget *BuildMonitorPage();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();

    void PrepareMaster();
    void ShowOutcome(const Group &G, bool Success);
    void SetGroupLocked(const Group &G, bool Locked);
    void RefreshMonitorControls();
    void ShowSlaveState(bool Running);
    void SlaveRegistersChanged();
    void ShowSlaveRegister(int r); // both value cells from the stored value; stores nothing
    bool eWriteCoilsBinStrKeyPress(const QString &Text);
    bool eWriteHoldRegsHexStrKeyPress(const QString &Text);

    // The steps every read shares: remember start and count, refuse a count below 1, reset the
    // table, send, fill the table or forget the range, show the outcome.
    template <typename Values, typename Request, typename Fill>
    bool RunRead(const Group &G, QSpinBox *StartField, QSpinBox *CountField, QTableWidget *Table,
                 int &RememberedStart, int &RememberedCount, Values &Data, Request Send, Fill Show);
    void FillBitRows(QTableWidget *Table, int Start, int Count, const TModbusClient::Bits &Values);
    void FillWordRows(QTableWidget *Table, int Start, int Count,
                      const TModbusClient::Words &Values);

    QList<Group> FGroups;
    bool FUpdatingSlaveTable = false;
    bool FClosingDone = false; // settings written, slave stopped, registry released
};
