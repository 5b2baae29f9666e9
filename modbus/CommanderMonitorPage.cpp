#include "modbus/CommanderMonitorPage.h"

#include "common/Named.h"
#include "modbus/CommanderWidgets.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace CommanderWidgets;

TCommanderMonitorPage::TCommanderMonitorPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pgOnlineMonitor"));
    PngilSlaveState = RunStatePictures();
    lMonitorSlaveIP = FieldLabel(QStringLiteral("Slave IP Address:"), "lMonitorSlaveIP");
    eMBSlaveIP = Named(new QLineEdit, "eMBSlaveIP");
    lMonitorRefreshPeriod = FieldLabel(QStringLiteral("Reading period:"), "lMonitorRefreshPeriod");
    ceMonitorPeriod = SettingField("ceMonitorPeriod");
    lPeriodUnit = FieldLabel(QStringLiteral("ms"), "lPeriodUnit");
    lMonitorSlavePort = FieldLabel(QStringLiteral("Slave Port:"), "lMonitorSlavePort");
    ceMBSlavePort = SettingField("ceMBSlavePort");
    lMonitorUnitID = FieldLabel(QStringLiteral("Unit ID:"), "lMonitorUnitID");
    ceMBSlaveUnitID = SettingField("ceMBSlaveUnitID");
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

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    auto *barHolder = new QWidget;
    barHolder->setFixedHeight(48);
    barHolder->setLayout(bar);
    layout->addWidget(barHolder);
    layout->addWidget(sgMODBUSMonitor, 1);
}

void TCommanderMonitorPage::RefreshControls(bool Running)
{
    QWidget *const controls[] = {
        sbAddRow,        sbSaveTable,           sbLoadTable, eMBSlaveIP,
        ceMBSlavePort,   ceMBSlaveUnitID,       cbByteOrder, ceMonitorPeriod,
        lMonitorSlaveIP, lMonitorRefreshPeriod, lPeriodUnit, lMonitorSlavePort,
        lMonitorUnitID,  lMonitorByteOrder};
    for (QWidget *w : controls)
        w->setEnabled(!Running);
    int checked = 0;
    for (int r = 0; r < sgMODBUSMonitor->rowCount(); ++r)
        if (auto *item = sgMODBUSMonitor->item(r, 0); item && item->checkState() == Qt::Checked)
            ++checked;
    sbDeleteRow->setEnabled(!Running && checked > 0);
    bStartMonitoring->setText(Running ? QStringLiteral("STOP") : QStringLiteral("Start"));
    imgMonitoringState->setPixmap(PngilSlaveState[Running ? 1 : 0]);
}
