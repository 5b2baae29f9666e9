/*
 * A window that sends UDP datagrams over the receiver's connection, once per Send click or Enter
 * in the data box, or repeatedly from a timer. Its controls are built in code and then filled from
 * the stored settings and the receiver's local address. Every send goes through SendPacket, which
 * checks the connection and the receiver's waiting datagrams before SendOnce reads the port,
 * sends, updates the history and appends the log line. The receiver drives the window through its
 * started, stopped and drained hooks, which enable the controls and stop or resume the interval
 * timer. Closing stores the settings and history, then deletes the window.
 */
#include "sender/uSendPacket.h"

#include "common/AddressHelpers.h"
#include "common/CommonDialogs.h"
#include "common/Named.h"
#include "common/RestoredRect.h"
#include "common/TopLevelWindows.h"
#include "common/UserNumbers.h"
#include "common/VeloxApplication.h"
#include "link/BRUDPConnector.h"
#include "link/PacketCrc.h"
#include "platform/RegistryKey.h"
#include "receiver/ReceiverAccess.h"
#include "sender/PacketSend.h"
#include "sender/PacketText.h"
#include "sender/SendHistory.h"
#include "sender/SendLog.h"
#include "sender/SenderSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <optional>

namespace {

// The layout's design size; the window is fixed at no less than this.
constexpr int DesignedWidth = 516;
constexpr int DesignedHeight = 288;

// A modal warning; the caller abandons the send whichever button closes it.
void ShowSendWarning(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("SendWarning"));
    box.exec();
}

} // namespace

TfrmSendPacket::TfrmSendPacket(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmSendPacket"));
    BuildControls();
    FormCreate();
}

TfrmSendPacket::~TfrmSendPacket() = default;

void TfrmSendPacket::BuildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The designed size is the starting geometry that FormCreate applies the stored bounds to.
    setGeometry(0, 0, DesignedWidth, DesignedHeight);

    gbRecvIP = Named(new QGroupBox(QStringLiteral("  Receiver IP  ")), "gbRecvIP");
    cbAddress = Named(new QComboBox, "cbAddress");
    cbAddress->setEditable(true);
    // With NoInsert, a typed address joins the list only when SendPacket adds it.
    cbAddress->setInsertPolicy(QComboBox::NoInsert);
    (new QVBoxLayout(gbRecvIP))->addWidget(cbAddress);

    gbRecvPort = Named(new QGroupBox(QStringLiteral("  Receiver Port  ")), "gbRecvPort");
    ePort = Named(new QSpinBox, "ePort");
    ePort->setRange(0, 65535);
    ePort->setValue(58000);
    (new QVBoxLayout(gbRecvPort))->addWidget(ePort);

    gbPacketData = Named(new QGroupBox(QStringLiteral("  Packet Data  ")), "gbPacketData");
    eData = Named(new QComboBox, "eData");
    eData->setEditable(true);
    eData->setInsertPolicy(QComboBox::NoInsert);
    // The cap matches the history's, so the list never holds more entries than the file keeps.
    eData->setMaxCount(TSendHistory::MaxEntries);
    // The focus, and with it every key, goes to the combo box, not to its line edit; the combo
    // box hands keys to the line edit by a direct call, past any filter installed there.
    eData->installEventFilter(this);
    cbAppendCRC = Named(new QCheckBox(QStringLiteral("Append CRC Checksum")), "cbAppendCRC");
    auto *dataBox = new QVBoxLayout(gbPacketData);
    dataBox->addWidget(eData);
    dataBox->addWidget(cbAppendCRC);

    bSend = Named(new QPushButton(QStringLiteral("Send Packet")), "bSend");
    cbIntervalSend = Named(new QCheckBox(QStringLiteral("Interval send")), "cbIntervalSend");
    ePeriode = Named(new QSpinBox, "ePeriode");
    ePeriode->setRange(0, 65535);
    ePeriode->setValue(1000);
    Label1 = Named(new QLabel(QStringLiteral("ms")), "Label1");
    mSent = Named(new QPlainTextEdit, "mSent");
    mSent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The timer fires SendPacket only after cbIntervalSendClick has set its interval and started
    // it, or after ReceiverDrained has resumed it.
    TimerPeriodicSend = Named(new QTimer(this), "TimerPeriodicSend");

    auto *top = new QHBoxLayout;
    top->addWidget(gbRecvIP, 2);
    top->addWidget(gbRecvPort, 1);
    auto *sendRow = new QHBoxLayout;
    sendRow->addWidget(bSend);
    sendRow->addStretch(1);
    sendRow->addWidget(cbIntervalSend);
    sendRow->addWidget(ePeriode);
    sendRow->addWidget(Label1);
    auto *main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(gbPacketData);
    main->addLayout(sendRow);
    main->addWidget(mSent, 1);

    connect(bSend, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSendPacket::bSendClick));
    connect(cbIntervalSend, &QCheckBox::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSendPacket::cbIntervalSendClick));
    connect(TimerPeriodicSend, &QTimer::timeout, this,
            VeloxApplication::Guarded(this, &TfrmSendPacket::TimerPeriodicSendTimer));
}

IReceiverAccess *TfrmSendPacket::Receiver() const
{
    return IReceiverAccess::For(this); // the owning main window's receiver
}

QString TfrmSendPacket::HistoryPath() const
{
    const IReceiverAccess *receiver = Receiver();
    // Without a receiver the path is empty, and FormCloseQuery then writes no history file.
    return receiver ? receiver->HistoryPath() : QString();
}

void TfrmSendPacket::FormCreate()
{
    RegistryKey registry;
    const SenderSettings s = SenderSettings::Load(registry);
    // Stored texts become numbers here; a text toInt cannot read gives 0.
    ePort->setValue(s.PortText.toInt());
    ePeriode->setValue(s.PeriodText.toInt());
    eData->setEditText(s.Command);
    cbAppendCRC->setChecked(s.AppendCRC);
    // A fixed border: the stored size applies, but the user cannot drag the window larger or
    // smaller. Never smaller than the design, nor than the controls need (large fonts).
    const QRect bounds = s.Bounds.AppliedTo(geometry());
    setFixedSize(bounds.size()
                     .expandedTo(QSize(DesignedWidth, DesignedHeight))
                     .expandedTo(minimumSizeHint()));
    // Only the stored position is kept; the size is the fixed size just set.
    setGeometry(QRect(bounds.topLeft(), size()));

    const IReceiverAccess *receiver = Receiver();
    const QString localIP = receiver ? receiver->LocalIP() : QString();
    mSent->clear();
    // The list offers the local address, its subnet broadcast and the limited broadcast, plus the
    // last address used when it is none of these. That last address is then shown as the edit
    // text; otherwise the first entry shows.
    QStringList addresses{localIP, SubnetBroadcastOf(localIP), QStringLiteral("255.255.255.255")};
    if (!s.LastAddr.isEmpty() && !addresses.contains(s.LastAddr))
        addresses << s.LastAddr;
    cbAddress->addItems(addresses);
    cbAddress->setCurrentIndex(0);
    if (!s.LastAddr.isEmpty())
        cbAddress->setEditText(s.LastAddr);
}

void TfrmSendPacket::LoadHistory()
{
    // The typed text is saved before the items are replaced and restored afterwards.
    const QString text = eData->currentText();
    eData->clear();
    eData->addItems(TSendHistory::Load(HistoryPath()));
    eData->setEditText(text);
}

QStringList TfrmSendPacket::History() const
{
    QStringList entries;
    // The history is the combo box's items in list order, most recent first as SendOnce arranges
    // them.
    for (int i = 0; i < eData->count(); ++i)
        entries << eData->itemText(i);
    return entries;
}

bool TfrmSendPacket::FormCloseQuery()
{
    // Stored as plain digits whatever digits the user's locale shows; a field that holds no
    // number keeps its text, and the settings refuse it.
    SenderSettings s;
    s.PortText =
        UserNumbers::ToAsciiInteger(ePort->text(), ePort->locale()).value_or(ePort->text());
    s.LastAddr = cbAddress->currentText();
    s.PeriodText = UserNumbers::ToAsciiInteger(ePeriode->text(), ePeriode->locale())
                       .value_or(ePeriode->text());
    s.Command = eData->currentText();
    s.AppendCRC = cbAppendCRC->isChecked();
    s.Bounds = StoredBounds::From(RestoredRect(this));
    {
        RegistryKey registry;
        s.Save(registry);
    }
    // A history that cannot be written must not keep the window open; the old file stays.
    const QString path = HistoryPath();
    if (!path.isEmpty())
        TSendHistory::Save(path, History());
    return true;
}

void TfrmSendPacket::closeEvent(QCloseEvent *event)
{
    // The timer stops first, so no send fires while the settings are saved and the window goes
    // away.
    TimerPeriodicSend->stop();
    if (FormCloseQuery()) {
        setAttribute(Qt::WA_DeleteOnClose); // the next open creates a new window
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmSendPacket::bSendClick()
{
    SendPacket();
}

void TfrmSendPacket::TimerPeriodicSendTimer()
{
    SendPacket();
}

bool TfrmSendPacket::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == eData && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Only Return and Enter are taken; every other key goes on to the combo box.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            VeloxApplication::Guard([this, key] { eDataKeyPress(key); });
            return true; // Enter is swallowed, sent or not
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TfrmSendPacket::eDataKeyPress(int Key)
{
    if (Key != Qt::Key_Return && Key != Qt::Key_Enter)
        return false;
    // Send is disabled by ReceiverStopped, so Enter cannot send while the receiver is stopped
    // either.
    if (bSend->isEnabled())
        SendPacket();
    return true;
}

void TfrmSendPacket::SendPacket()
{
    IReceiverAccess *receiver = Receiver();
    TUDPConnection *gateway = receiver ? receiver->Connection() : nullptr;
    if (gateway == nullptr) {
        ShowSendWarning(this, QStringLiteral("UDP Client not created!"));
        return;
    }
    if (!gateway->UDPConnActive()) {
        ShowSendWarning(this, QStringLiteral("UDP Client not ready!"));
        return;
    }
    // Datagrams waiting for the packet list come first; the receiver's drain resumes the timer.
    if (receiver->DatagramsWaiting()) {
        TimerPeriodicSend->stop();
        return;
    }
    const QString data = eData->currentText();
    const QString address = cbAddress->currentText();
    // MatchFixedString compares case-insensitively, so each address is added once, before the send
    // and whatever its outcome.
    if (cbAddress->findText(address, Qt::MatchFixedString) < 0)
        cbAddress->addItem(address);
    try {
        SendOnce(data, address);
    } catch (...) {
        // A bad port, an unknown host or a failed send: nothing sent, nothing logged.
    }
}

void TfrmSendPacket::SendOnce(const QString &Data, const QString &Address)
{
    // Not checked again: SendPacket gets here only after finding the connection.
    TUDPConnection *gateway = Receiver()->Connection();
    // The port as the user sees it: the locale's digits first, then plain ones.
    const std::optional<qlonglong> port = UserNumbers::ToInteger(ePort->text(), ePort->locale());
    // An unreadable or out-of-range port ends the send quietly, before anything is sent, logged or
    // stored.
    if (!port || *port < 0 || *port > 65535)
        return;
    // SendPacketText raises on failure, so the history and the log below are touched only after a
    // send went out.
    const QString line = SendPacketText(*gateway, Data, Address, static_cast<quint16>(*port),
                                        cbAppendCRC->isChecked());

    QStringList history = History();
    // The combo box is rebuilt only when Add changed the list, and the typed text is put back
    // after clear().
    if (TSendHistory::Add(history, Data)) {
        const QString typed = eData->currentText();
        eData->clear();
        eData->addItems(history);
        eData->setEditText(typed);
    }
    mSent->appendPlainText(line);
    // Keeps the newest line in view, even when the user had scrolled up.
    mSent->verticalScrollBar()->setValue(mSent->verticalScrollBar()->maximum());
}

void TfrmSendPacket::cbIntervalSendClick()
{
    // Any click stops a running timer; otherwise the period is read and checked before starting.
    if (TimerPeriodicSend->isActive()) {
        TimerPeriodicSend->stop();
        return;
    }
    const std::optional<qlonglong> period =
        UserNumbers::ToInteger(ePeriode->text(), ePeriode->locale());
    // The int bounds are checked first because QTimer takes an int interval. A period of 0 or less
    // is refused next, with a warning instead of an error.
    if (!period || *period > std::numeric_limits<int>::max() ||
        *period < std::numeric_limits<int>::min()) {
        ShowErrorBox(QStringLiteral("Invalid interval value!"));
        return;
    }
    if (*period <= 0) {
        ShowWarningBox(QStringLiteral("Interval value must be greater than 0!"));
        return;
    }
    // The interval is set before start, so the first send comes one period after the click, not at
    // once.
    TimerPeriodicSend->setInterval(static_cast<int>(*period));
    TimerPeriodicSend->start();
}

void TfrmSendPacket::ReceiverStarted()
{
    // Clears any interval sending left from the last listening period; the user must start it
    // again.
    TimerPeriodicSend->stop();
    bSend->setEnabled(true);
    cbIntervalSend->setChecked(false);
    cbIntervalSend->setEnabled(true);
}

void TfrmSendPacket::ReceiverStopped()
{
    // Unchecking the box as well keeps ReceiverDrained from restarting the timer after this stop.
    cbIntervalSend->setChecked(false);
    cbIntervalSend->setEnabled(false);
    bSend->setEnabled(false);
    TimerPeriodicSend->stop();
}

void TfrmSendPacket::ReceiverDrained()
{
    // Resumes only interval sending the user asked for that SendPacket paused for waiting
    // datagrams; a running timer is left alone.
    if (cbIntervalSend->isChecked() && !TimerPeriodicSend->isActive())
        TimerPeriodicSend->start();
}
