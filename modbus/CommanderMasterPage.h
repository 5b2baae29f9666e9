#pragma once

#include "modbus/ModbusClient.h"

#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;

// The address row every master request goes to. The dialog owns it; the master page shows it
// along its top and reads it for each request.
struct MasterAddress
{
    QWidget *Row;
    QLineEdit *IPAddr;
    QSpinBox *PortNr;
    QSpinBox *UnitIDNr;
};

// The commander's master page: nine request groups on five tabs, each sending one request to
// the slave of the address row and showing its outcome beside its button.
class TCommanderMasterPage : public QWidget
{
    Q_OBJECT
public:
    explicit TCommanderMasterPage(const MasterAddress &Address, QWidget *parent = nullptr);

    // What showing the commander prepares: the "COILS" tab selected, the remembered reads
    // forgotten, the column titles written.
    void Prepare();
    // Locks or unlocks every group but the slave identification: while the monitor polls the
    // same slave, the master may not disturb it.
    void SetLocked(bool Locked);

    QList<QPixmap> PNGilState; // red circle, green circle, error sign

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

    TModbusClient mbMaster;

    // Remembered reads: count and start while a read runs, both 0 after a failed one.
    int FHoldingRegistryReadCnt = 0, FHoldingRegistryReadStart = 0;
    TModbusClient::Words FMODBUSHoldingRegistryData{};
    int FCoilsReadCnt = 0, FCoilsReadStart = 0;
    TModbusClient::Bits FMODBUSCoilsData{};
    int FInputBitsCnt = 0, FInputBitsStart = 0;
    TModbusClient::Bits FMODBUSInputBitsData{};
    int FInputRegistryReadCnt = 0, FInputRegistryReadStart = 0;
    TModbusClient::Words FMODBUSInputRegistryData{};
    TModbusClient::Words FMODBUSSlaveIDData{};

    void bReadCoilsClick();
    void bReadInputBitsClick();
    void bReadHoldingClick();
    void bReadInputRegClick();
    void bReadSlaveIDClick();
    void bWriteCoilClick();
    void bWriteCoilsClick();
    void bWriteHoldingClick();
    void bWriteHoldRegistryClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What showing an outcome and locking touch of one request group.
    struct Group
    {
        QPushButton *Button;
        QLabel *Picture;
        QTimer *Timer;
        QList<QWidget *> Locked; // disabled while the monitor polls the master's slave
        QString Hint;            // the picture's hint then; empty for a group never locked
    };

    void BuildGroups();
    const Group &GroupOf(const QPushButton *Button) const;
    void ShowOutcome(const Group &G, bool Success);
    void SetGroupLocked(const Group &G, bool Locked);
    void PrepareClient();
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

    MasterAddress FAddress;
    QList<Group> FGroups;
};
