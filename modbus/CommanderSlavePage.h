#pragma once

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TModbusServer;
class TSlaveRegisters;

// The commander's slave page: a table of holding registers that the slave server serves to
// remote masters, with the bounds it serves and its start and stop.
class TCommanderSlavePage : public QWidget
{
    Q_OBJECT
public:
    explicit TCommanderSlavePage(QWidget *parent = nullptr);
    ~TCommanderSlavePage() override;

    bool SlaveRunning() const;
    // The bound fields, the button and the picture as starting and stopping set them.
    void ShowSlaveState(bool Running);
    // What showing the commander prepares: the bounds are forgotten unless the slave runs, the
    // column titles written.
    void Prepare();
    // True for a control that must keep what it shows when the stored settings are loaded: the
    // bounds a running slave serves, which are what STOP reads. Stored bounds could be ones
    // nobody serves, or even an invalid pair.
    bool HoldsSetting(const QWidget *Control) const;
    // The server stops listening and its connections close.
    void StopServer();

    void FillSlaveTable();
    void ClearSlaveTable();
    void SetSlaveRegister(int r, quint16 v);
    quint16 GetSlaveRegister(int r) const;
    void ShowSlaveRegisterHex(int Row);

    void bStartMODBUSSlaveClick();
    void sgMODBUSSlaveRegistryCellValidate(int Row, int Column);

    QTableWidget *sgMODBUSSlaveRegistry;
    QLabel *lSlaveRegStart, *lSlaveRegEnd;
    QSpinBox *ceSlaveRegStart, *ceSlaveRegEnd;
    QPushButton *bStartMODBUSSlave;
    QLabel *imgSlaveState;
    QList<QPixmap> PngilSlaveState; // red and green 48 x 48 circles

    TSlaveRegisters *FSlaveRegisters;
    TModbusServer *mbSlave;
    int FFirstMODBUSReg = 0, FLastMODBUSReg = 0; // 0 until the slave is started

private:
    void SlaveRegistersChanged();
    void ShowSlaveRegister(int r); // both value cells from the stored value; stores nothing

    bool FUpdatingSlaveTable = false;
};
