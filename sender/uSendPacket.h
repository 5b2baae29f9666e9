#pragma once

#include "receiver/PacketSenderHooks.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class IReceiverAccess;

// The UDP packet sender: sends typed data, once or at an interval, from the receiver's listening
// socket, and logs every datagram it sends.
class TfrmSendPacket : public QWidget, public IPacketSenderHooks
{
    Q_OBJECT
public:
    // Parent: the main window, whose connection, address and queue the sender uses.
    explicit TfrmSendPacket(QWidget *parent = nullptr);
    ~TfrmSendPacket() override;

    static constexpr const char *Caption = "Velox: Send UDP Packet";

    // Fills the data history from the history file.
    void LoadHistory();
    QStringList History() const;

    void SendPacket();

    // What the receiver does to the window.
    void ReceiverStarted() override;
    void ReceiverStopped() override;
    void ReceiverDrained() override;

    QGroupBox *gbRecvIP;
    QComboBox *cbAddress;
    QGroupBox *gbRecvPort;
    QSpinBox *ePort;
    QGroupBox *gbPacketData;
    QComboBox *eData;
    QCheckBox *cbAppendCRC;
    QPushButton *bSend;
    QCheckBox *cbIntervalSend;
    QSpinBox *ePeriode;
    QLabel *Label1;
    QPlainTextEdit *mSent;
    QTimer *TimerPeriodicSend;

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void FormCreate();
    bool FormCloseQuery();
    void bSendClick();
    // True when it handled the key.
    bool eDataKeyPress(int Key);
    void cbIntervalSendClick();
    void TimerPeriodicSendTimer();
    void SendOnce(const QString &Data, const QString &Address);

    // The receiver whose listening socket the sender sends from.
    IReceiverAccess *Receiver() const;
    QString HistoryPath() const;
};
