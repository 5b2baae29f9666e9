#include "modbus/CommandDlg.h"

#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "modbus/CommanderSettings.h"
#include "modbus/CommanderWidgets.h"
#include "modbus/ModbusServer.h"
#include "modbus/MonitorRunning.h"
#include "modbus/SlaveRegisters.h"
#include "platform/RegistryKey.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace CommanderWidgets;

namespace {

constexpr int DesignedLeft = 355;
constexpr int DesignedTop = 252;
constexpr int DesignedWidth = 722;
constexpr int DesignedHeight = 582;

} // namespace

TdlgCommand::TdlgCommand(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("dlgCommand"));
    FSlaveRegisters = new TSlaveRegisters(this);
    mbSlave = new TModbusServer(*FSlaveRegisters, this);
    BuildFrame();
    FormCreate();
}

TdlgCommand::~TdlgCommand()
{
    // Destroyed without being closed (its owner went first): the closing steps still run, so
    // the settings and bounds are kept and the slave stops.
    if (!FClosingDone) {
        try {
            FormCloseQuery();
            FormClose();
        } catch (...) {
            // A destructor goes on whatever the registry says.
        }
    }
    // The server stops listening and its connections close with the window.
    delete mbSlave;
    mbSlave = nullptr;
}

void TdlgCommand::BuildFrame()
{
    setWindowTitle(QString::fromLatin1(Caption));
    setGeometry(DesignedLeft, DesignedTop, DesignedWidth, DesignedHeight);
    // Not wider than 771 nor lower than 620 pixels with its frame.
    setMaximumWidth(771 - 16);
    setMinimumHeight(620 - 38);

    PNGilState = {Circle(FalseRed, 35), Circle(ValueGreen, 35), ErrorSign(35)};
    PngilSlaveState = {Circle(FalseRed, 48), Circle(QColor(0, 200, 0), 48)};
    CmdMODBUSMenuImgList = {QIcon(PageIcon(QColor(40, 90, 170), "M")),
                            QIcon(PageIcon(QColor(40, 140, 90), "S")),
                            QIcon(PageIcon(QColor(170, 90, 40), "O"))};

    CmdMODBUSMenu = Named(new QTabWidget, "CmdMODBUSMenu");
    CmdMODBUSMenu->setTabPosition(QTabWidget::West);
    CmdMODBUSMenu->setIconSize(QSize(32, 32));
    pgMODBUSMaster = Named(BuildMasterPage(), "pgMODBUSMaster");
    pgMODBUSSlave = Named(BuildSlavePage(), "pgMODBUSSlave");
    pgOnlineMonitor = Named(BuildMonitorPage(), "pgOnlineMonitor");
    // Pages scroll rather than push the window beyond its designed size with a larger font.
    const auto scrolled = [](QWidget *page) {
        auto *area = new QScrollArea;
        area->setWidget(page);
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        return area;
    };
    CmdMODBUSMenu->addTab(scrolled(pgMODBUSMaster), CmdMODBUSMenuImgList[0],
                          QStringLiteral("  TCP/IP MASTER"));
    CmdMODBUSMenu->addTab(scrolled(pgMODBUSSlave), CmdMODBUSMenuImgList[1],
                          QStringLiteral("  TCP/IP SLAVE"));
    CmdMODBUSMenu->addTab(scrolled(pgOnlineMonitor), CmdMODBUSMenuImgList[2],
                          QStringLiteral("  MODBUS Monitor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(CmdMODBUSMenu);

    connect(CmdMODBUSMenu, &QTabWidget::currentChanged, this, &TdlgCommand::CmdMODBUSMenuChange);
    connect(FSlaveRegisters, &TSlaveRegisters::Changed, this, &TdlgCommand::SlaveRegistersChanged);
}

QWidget *TdlgCommand::BuildMonitorPage()
{
    auto *page = new QWidget;
    lMonitorSlaveIP = FieldLabel(QStringLiteral("Slave IP Address:"), "lMonitorSlaveIP");
    eMBSlaveIP = Named(new QLineEdit, "eMBSlaveIP");
    lMonitorRefreshPeriod = FieldLabel(QStringLiteral("Reading period:"), "lMonitorRefreshPeriod");
    ceMonitorPeriod = SpinField("ceMonitorPeriod", 1, 360000, 100);
    lPeriodUnit = FieldLabel(QStringLiteral("ms"), "lPeriodUnit");
    lMonitorSlavePort = FieldLabel(QStringLiteral("Slave Port:"), "lMonitorSlavePort");
    ceMBSlavePort = SpinField("ceMBSlavePort", 1, 65535, 502);
    lMonitorUnitID = FieldLabel(QStringLiteral("Unit ID:"), "lMonitorUnitID");
    ceMBSlaveUnitID = SpinField("ceMBSlaveUnitID", 0, 255, 1);
    lMonitorByteOrder = FieldLabel(QStringLiteral("Byte Order:"), "lMonitorByteOrder");
    cbByteOrder = Named(new QComboBox, "cbByteOrder");
    cbByteOrder->addItems({QStringLiteral("Little Endian"), QStringLiteral("Big Endian")});
    cbByteOrder->setFixedWidth(130);
    bStartMonitoring = Named(new QPushButton(QStringLiteral("Start")), "bStartMonitoring");
    bStartMonitoring->setFixedSize(129, 26);
    imgMonitoringState = Named(new QLabel, "imgMonitoringState");
    imgMonitoringState->setFixedSize(48, 48);
    for (QWidget *w :
         {static_cast<QWidget *>(eMBSlaveIP), static_cast<QWidget *>(ceMonitorPeriod),
          static_cast<QWidget *>(ceMBSlavePort), static_cast<QWidget *>(ceMBSlaveUnitID)})
        w->setFixedWidth(93);

    auto *settings = new QWidget;
    settings->setFixedHeight(118);
    auto *grid = new QGridLayout(settings);
    const std::pair<QLabel *, QWidget *> rows[] = {{lMonitorSlaveIP, eMBSlaveIP},
                                                   {lMonitorRefreshPeriod, ceMonitorPeriod},
                                                   {lMonitorSlavePort, ceMBSlavePort},
                                                   {lMonitorUnitID, ceMBSlaveUnitID}};
    int r = 0;
    for (const auto &[label, field] : rows) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, r, 0);
        grid->addWidget(field, r++, 1);
    }
    grid->addWidget(lPeriodUnit, 1, 2);
    grid->setColumnStretch(3, 1);
    grid->addWidget(lMonitorByteOrder, 0, 4);
    grid->addWidget(cbByteOrder, 0, 5);
    grid->addWidget(bStartMonitoring, 1, 4, 1, 2, Qt::AlignRight);
    grid->addWidget(imgMonitoringState, 0, 6, 3, 1, Qt::AlignRight);

    const auto toolButton = [](const char *name, const QString &hint, const QString &text) {
        auto *b = Named(new QToolButton, name);
        b->setAutoRaise(true);
        b->setFixedSize(40, 40);
        b->setToolTip(hint);
        b->setText(text);
        return b;
    };
    sbAddRow = toolButton("sbAddRow", QStringLiteral("Add new row"), QStringLiteral("+"));
    sbDeleteRow =
        toolButton("sbDeleteRow", QStringLiteral("Delete selected rows"), QStringLiteral("−"));
    sbSaveTable = toolButton("sbSaveTable", QStringLiteral("Save table"), QStringLiteral("S"));
    sbLoadTable = toolButton("sbLoadTable", QStringLiteral("Load table"), QStringLiteral("L"));
    auto *bar = new QHBoxLayout;
    for (QToolButton *b : {sbAddRow, sbDeleteRow, sbSaveTable, sbLoadTable}) {
        if (b != sbAddRow) {
            auto *bevel = new QFrame;
            bevel->setFrameShape(QFrame::VLine);
            bar->addWidget(bevel);
        }
        bar->addWidget(b);
    }
    bar->addStretch(1);

    sgMODBUSMonitor = Named(new QTableWidget(1, 7), "sgMODBUSMonitor");
    sgMODBUSMonitor->setHorizontalHeaderLabels(
        {QString(), QStringLiteral("Name"), QStringLiteral("Start"), QStringLiteral("Data Type"),
         QStringLiteral("Registry"), QStringLiteral("Access"), QStringLiteral("Value")});
    QFont bold = sgMODBUSMonitor->horizontalHeader()->font();
    bold.setBold(true);
    sgMODBUSMonitor->horizontalHeader()->setFont(bold);
    sgMODBUSMonitor->horizontalHeader()->setFixedHeight(22);
    sgMODBUSMonitor->verticalHeader()->setVisible(false);
    const int widths[] = {20, 90, 50, 70, 80, 70, 90};
    for (int c = 0; c < 7; ++c)
        sgMODBUSMonitor->setColumnWidth(c, widths[c]);
    auto *check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    check->setCheckState(Qt::Unchecked);
    sgMODBUSMonitor->setItem(0, 0, check);

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(settings);
    auto *barHolder = new QWidget;
    barHolder->setFixedHeight(48);
    barHolder->setLayout(bar);
    layout->addWidget(barHolder);
    layout->addWidget(sgMODBUSMonitor, 1);
    return page;
}

QVariantList TdlgCommand::ReadSettingValues(const QStringList &Names, const QVariantList &Defaults)
{
    if (!FRegTallyport)
        return Defaults;
    return CommanderSettings::ReadSettingValues(*FRegTallyport, Names, Defaults);
}

void TdlgCommand::WriteSettingValues(const QStringList &Names, const QVariantList &Values)
{
    if (FRegTallyport)
        CommanderSettings::WriteSettingValues(*FRegTallyport, Names, Values);
}

std::array<int, 4> TdlgCommand::ReadWindowBounds(const QString &Name,
                                                 const std::array<int, 4> &Defaults)
{
    if (!FRegTallyport)
        return Defaults;
    return CommanderSettings::ReadWindowBounds(*FRegTallyport, Name, Defaults);
}

void TdlgCommand::WriteWindowBounds(const QString &Name, const std::array<int, 4> &Bounds)
{
    if (FRegTallyport)
        CommanderSettings::WriteWindowBounds(*FRegTallyport, Name, Bounds);
}

void TdlgCommand::FormCreate()
{
    MonitorRunning = false;
    FRegTallyport = std::make_unique<RegistryKey>();
    FRegKeyTallyport = QString::fromLatin1(CommanderSettings::KeyPath);
    const auto bounds =
        ReadWindowBounds(QString::fromLatin1(CommanderSettings::BoundsValue), {-1, -1, -1, -1});
    QRect g = geometry();
    if (bounds[0] >= 0)
        g.moveLeft(bounds[0]);
    if (bounds[1] >= 0)
        g.moveTop(bounds[1]);
    if (bounds[2] > 0)
        g.setWidth(bounds[2]);
    if (bounds[3] > 0)
        g.setHeight(bounds[3]);
    setGeometry(g);
    RefreshControlStates();
    CmdMODBUSMenu->setCurrentIndex(0);
    pcMODBUSMasterMode->setCurrentIndex(0);
}

bool TdlgCommand::ShowEx()
{
    pcMODBUSMasterMode->setCurrentIndex(0);
    const QVariantList values =
        ReadSettingValues(CommanderSettings::RowNames(), CommanderSettings::RowDefaults());
    // A stored number outside its field's range is clamped by the field.
    QSpinBox *const numbers[] = {
        nullptr,         ceReadRegStart,  ceReadRegCnt,     ceWriteRegStart,      ceWriteRegVal,
        ceSlaveRegStart, ceSlaveRegEnd,   nullptr,          ceReadCoilStart,      ceReadCoilCnt,
        ceInputBitStart, ceInputBitCnt,   ceWriteCoilStart, ceWriteCoilValue,     ceInputRegStart,
        ceInputRegCnt,   ceMonitorPeriod, ePortNr,          ceWriteHoldRegsStart, ceMBSlavePort,
        ceMBSlaveUnitID, nullptr};
    // A running slave keeps the bounds it serves in its fields: they are what STOP reads, and
    // stored bounds could be ones that nobody is serving, or even an invalid pair.
    const bool slaveRunning = SlaveRunning();
    eIPAddr->setText(values[0].toString());
    eMBSlaveIP->setText(values[7].toString());
    for (int i = 0; i < 22; ++i) {
        const bool slaveBound = numbers[i] == ceSlaveRegStart || numbers[i] == ceSlaveRegEnd;
        if (numbers[i] != nullptr && !(slaveRunning && slaveBound))
            numbers[i]->setValue(values[i].toInt());
    }
    cbByteOrder->setCurrentIndex(std::clamp(values[21].toInt(), 0, 1));

    if (!slaveRunning)
        FFirstMODBUSReg = FLastMODBUSReg = 0;
    FHoldingRegistryReadCnt = FHoldingRegistryReadStart = 0;
    FCoilsReadCnt = FCoilsReadStart = 0;
    FInputBitsCnt = FInputBitsStart = 0;
    FInputRegistryReadCnt = FInputRegistryReadStart = 0;
    PrepareMaster();
    show();
    raise();
    activateWindow();
    return true;
}

bool TdlgCommand::FormCloseQuery()
{
    const QVariantList values = {eIPAddr->text(),
                                 ceReadRegStart->value(),
                                 ceReadRegCnt->value(),
                                 ceWriteRegStart->value(),
                                 ceWriteRegVal->value(),
                                 ceSlaveRegStart->value(),
                                 ceSlaveRegEnd->value(),
                                 eMBSlaveIP->text(),
                                 ceReadCoilStart->value(),
                                 ceReadCoilCnt->value(),
                                 ceInputBitStart->value(),
                                 ceInputBitCnt->value(),
                                 ceWriteCoilStart->value(),
                                 ceWriteCoilValue->value(),
                                 ceInputRegStart->value(),
                                 ceInputRegCnt->value(),
                                 ceMonitorPeriod->value(),
                                 ePortNr->value(),
                                 ceWriteHoldRegsStart->value(),
                                 ceMBSlavePort->value(),
                                 ceMBSlaveUnitID->value(),
                                 cbByteOrder->currentIndex()};
    WriteSettingValues(CommanderSettings::RowNames(), values);
    const QRect g = geometry();
    const std::array<int, 4> bounds =
        isMaximized() ? std::array<int, 4>{-1, -1, -1, -1}
                      : std::array<int, 4>{g.left(), g.top(), g.width(), g.height()};
    WriteWindowBounds(QString::fromLatin1(CommanderSettings::BoundsValue), bounds);
    return true;
}

void TdlgCommand::FormClose()
{
    FClosingDone = true;
    mbSlave->Stop();
    FRegTallyport.reset();
    setAttribute(Qt::WA_DeleteOnClose); // the next opening creates a new commander
}

void TdlgCommand::closeEvent(QCloseEvent *event)
{
    // However the window is closed (by the user, or by the main window as the program ends),
    // every closing step runs, and only once.
    if (FClosingDone) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TdlgCommand::CmdMODBUSMenuChange(int Index)
{
    if (Index == 1)
        ShowSlaveState(SlaveRunning());
}

void TdlgCommand::eIPAddrChange()
{
    RefreshControlStates();
}

void TdlgCommand::RefreshMonitorControls()
{
    const bool running = MonitorRunning;
    QWidget *const controls[] = {
        sbAddRow,        sbSaveTable,           sbLoadTable, eMBSlaveIP,
        ceMBSlavePort,   ceMBSlaveUnitID,       cbByteOrder, ceMonitorPeriod,
        lMonitorSlaveIP, lMonitorRefreshPeriod, lPeriodUnit, lMonitorSlavePort,
        lMonitorUnitID,  lMonitorByteOrder};
    for (QWidget *w : controls)
        w->setEnabled(!running);
    int checked = 0;
    for (int r = 0; r < sgMODBUSMonitor->rowCount(); ++r)
        if (auto *item = sgMODBUSMonitor->item(r, 0); item && item->checkState() == Qt::Checked)
            ++checked;
    sbDeleteRow->setEnabled(!running && checked > 0);
    bStartMonitoring->setText(running ? QStringLiteral("STOP") : QStringLiteral("Start"));
    imgMonitoringState->setPixmap(PngilSlaveState[running ? 1 : 0]);
}
