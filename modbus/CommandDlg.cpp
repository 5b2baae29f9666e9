#include "modbus/CommandDlg.h"

#include "common/AddressHelpers.h"
#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "modbus/CommanderMasterPage.h"
#include "modbus/CommanderMonitorPage.h"
#include "modbus/CommanderSettings.h"
#include "modbus/CommanderSlavePage.h"
#include "modbus/CommanderWidgets.h"
#include "modbus/MonitorRunning.h"
#include "platform/RegistryKey.h"
#include "platform/VeloxError.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace CommanderWidgets;

namespace {

constexpr int DesignedLeft = 355;
constexpr int DesignedTop = 252;
constexpr int DesignedWidth = 722;
constexpr int DesignedHeight = 582;

// A stored value into the control its row feeds. A number outside a field's range is clamped by
// the field; the byte order's choice by the row's range.
void PutSetting(QWidget *Control, const QVariant &Value, const CommanderSettings::Row &Row)
{
    if (auto *text = qobject_cast<QLineEdit *>(Control))
        text->setText(Value.toString());
    else if (auto *number = qobject_cast<QSpinBox *>(Control))
        number->setValue(Value.toInt());
    else if (auto *choice = qobject_cast<QComboBox *>(Control))
        choice->setCurrentIndex(std::clamp(Value.toInt(), Row.Minimum, Row.Maximum));
}

// What a control holds as its row stores it: texts as typed, numbers as integers, a choice as
// its index.
QVariant TakeSetting(const QWidget *Control)
{
    if (const auto *text = qobject_cast<const QLineEdit *>(Control))
        return text->text();
    if (const auto *number = qobject_cast<const QSpinBox *>(Control))
        return number->value();
    if (const auto *choice = qobject_cast<const QComboBox *>(Control))
        return choice->currentIndex();
    return {};
}

} // namespace

TdlgCommand::TdlgCommand(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("dlgCommand"));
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
    // The slave server goes with its page, and its connections close with the window.
}

void TdlgCommand::BuildFrame()
{
    setWindowTitle(QString::fromLatin1(Caption));
    setGeometry(DesignedLeft, DesignedTop, DesignedWidth, DesignedHeight);
    // Not wider than 771 nor lower than 620 pixels with its frame.
    setMaximumWidth(771 - 16);
    setMinimumHeight(620 - 38);

    CmdMODBUSMenuImgList = {QIcon(PageIcon(QColor(40, 90, 170), "M")),
                            QIcon(PageIcon(QColor(40, 140, 90), "S")),
                            QIcon(PageIcon(QColor(170, 90, 40), "O"))};

    CmdMODBUSMenu = Named(new QTabWidget, "CmdMODBUSMenu");
    CmdMODBUSMenu->setTabPosition(QTabWidget::West);
    CmdMODBUSMenu->setIconSize(QSize(32, 32));
    QWidget *addressRow = BuildAddressRow();
    pgMODBUSMaster = new TCommanderMasterPage({addressRow, eIPAddr, ePortNr, eUnitIDNr});
    pgMODBUSSlave = new TCommanderSlavePage;
    pgOnlineMonitor = new TCommanderMonitorPage;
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

    for (const CommanderSettings::Row &row : CommanderSettings::Rows()) {
        QWidget *control = findChild<QWidget *>(QLatin1String(row.Control));
        Q_ASSERT_X(control != nullptr, "TdlgCommand", row.Control);
        FSettingControls.append(control);
    }

    connect(CmdMODBUSMenu, &QTabWidget::currentChanged, this, &TdlgCommand::CmdMODBUSMenuChange);
    connect(eIPAddr, &QLineEdit::textChanged, this, &TdlgCommand::eIPAddrChange);
    connect(pgOnlineMonitor, &TCommanderMonitorPage::MonitorStateChanged, this,
            &TdlgCommand::RefreshControlStates);
}

QWidget *TdlgCommand::BuildAddressRow()
{
    pTop = Named(new QWidget, "pTop");
    eIPAddr = Named(new QLineEdit, "eIPAddr");
    ePortNr = SettingField("ePortNr");
    eUnitIDNr = SpinField("eUnitIDNr", 0, 255, 1); // not stored: 1 in every new commander
    auto *row = new QHBoxLayout(pTop);
    row->addWidget(new QLabel(QStringLiteral("Slave IP Address:")));
    row->addWidget(eIPAddr);
    row->addWidget(new QLabel(QStringLiteral("Slave Port:")));
    row->addWidget(ePortNr);
    row->addWidget(new QLabel(QStringLiteral("Unit ID:")));
    row->addWidget(eUnitIDNr);
    row->addStretch(1);
    return pTop;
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

void TdlgCommand::LoadSettingRows()
{
    const QVariantList values =
        ReadSettingValues(CommanderSettings::RowNames(), CommanderSettings::RowDefaults());
    const auto &rows = CommanderSettings::Rows();
    for (qsizetype i = 0; i < FSettingControls.size(); ++i) {
        QWidget *control = FSettingControls[i];
        if (control != nullptr && !pgMODBUSSlave->HoldsSetting(control) &&
            !pgOnlineMonitor->HoldsSetting(control))
            PutSetting(control, values[i], rows[static_cast<size_t>(i)]);
    }
}

QVariantList TdlgCommand::SettingRowValues() const
{
    QVariantList values;
    for (const QWidget *control : FSettingControls)
        values << TakeSetting(control);
    return values;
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
    pgOnlineMonitor->RestoreHistory();
    CmdMODBUSMenu->setCurrentIndex(0);
    pgMODBUSMaster->pcMODBUSMasterMode->setCurrentIndex(0);
}

bool TdlgCommand::ShowEx()
{
    pgMODBUSMaster->Prepare();
    pgMODBUSSlave->Prepare();
    LoadSettingRows();
    show();
    raise();
    activateWindow();
    return true;
}

bool TdlgCommand::FormCloseQuery()
{
    WriteSettingValues(CommanderSettings::RowNames(), SettingRowValues());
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
    // The monitor stops and its table goes to the history; a history that cannot be written is
    // told once the window has closed, and the other closing steps run all the same.
    try {
        pgOnlineMonitor->FormClose();
    } catch (const VeloxError &e) {
        FCloseError = e.Message();
    }
    pgMODBUSSlave->StopServer();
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
    if (!FCloseError.isEmpty())
        VeloxApplication::ShowException(std::exchange(FCloseError, QString()));
}

void TdlgCommand::CmdMODBUSMenuChange(int Index)
{
    // Selecting the slave page shows the server's real state.
    const auto *area = qobject_cast<const QScrollArea *>(CmdMODBUSMenu->widget(Index));
    if (area != nullptr && area->widget() == pgMODBUSSlave)
        pgMODBUSSlave->ShowSlaveState(pgMODBUSSlave->SlaveRunning());
}

void TdlgCommand::eIPAddrChange()
{
    RefreshControlStates();
}

void TdlgCommand::RefreshControlStates()
{
    pgOnlineMonitor->RefreshControls(MonitorRunning);
    // The master may not disturb the slave the monitor polls: same IPv4 number, ports and units
    // aside. Texts that are no address both count as 255.255.255.255.
    pgMODBUSMaster->SetLocked(
        MonitorRunning && CompareIPv4(pgOnlineMonitor->eMBSlaveIP->text(), eIPAddr->text()) == 0);
    update();
}
