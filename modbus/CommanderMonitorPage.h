#pragma once

#include "modbus/ModbusClient.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QToolButton;

// The commander's online monitor page: the slave it polls, the reading period, the byte order,
// and the table of variables. Polling is not built yet; the page shows its controls and follows
// the program-wide monitoring flag.
class TCommanderMonitorPage : public QWidget
{
    Q_OBJECT
public:
    explicit TCommanderMonitorPage(QWidget *parent = nullptr);

    // Enables the settings while the monitor is stopped, the delete button only for checked rows,
    // and shows the monitor's state on its button and picture.
    void RefreshControls(bool Running);

    QLabel *lMonitorSlaveIP, *lMonitorRefreshPeriod, *lPeriodUnit, *lMonitorSlavePort,
        *lMonitorUnitID, *lMonitorByteOrder;
    QLineEdit *eMBSlaveIP;
    QSpinBox *ceMonitorPeriod, *ceMBSlavePort, *ceMBSlaveUnitID;
    QComboBox *cbByteOrder;
    QPushButton *bStartMonitoring;
    QLabel *imgMonitoringState;
    QToolButton *sbAddRow, *sbDeleteRow, *sbSaveTable, *sbLoadTable;
    QTableWidget *sgMODBUSMonitor;
    QList<QPixmap> PngilSlaveState; // red and green 48 x 48 circles

    TModbusClient mbModbusMonitor;
    QList<quint16> FMODBUSMonitorData; // the words read for the row being polled
};
