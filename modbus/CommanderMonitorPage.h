#pragma once

#include "modbus/ModbusClient.h"
#include "modbus/MonitorCodec.h"
#include "modbus/MonitorPoller.h"
#include "modbus/MonitorTable.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

// The commander's online monitor page: the slave it polls, the reading period, the word order,
// and the table of variables that each pass reads or writes. The rules live in MonitorTable,
// MonitorCodec, MonitorSettingsFile and MonitorPass; the requests run on the poller's thread, so
// the window keeps answering while a slave takes its time.
class TCommanderMonitorPage : public QWidget
{
    Q_OBJECT
public:
    explicit TCommanderMonitorPage(QWidget *parent = nullptr);
    ~TCommanderMonitorPage() override;

    // Enables the settings while the monitor is stopped, the delete button only for checked rows
    // while stopped, and shows the monitor's state on its button and picture.
    void RefreshControls(bool Running);
    // True for a field of the slave being polled while the monitor runs: showing the commander
    // again leaves it as it is polled rather than reloading the stored value.
    bool HoldsSetting(const QWidget *Control) const;

    // The table's data rows as the rules see them, and back.
    QList<MonitorRow> TableRows() const;
    void SetTableRows(const QList<MonitorRow> &Rows);
    MonitorRow RowAt(int Row) const;

    void AddMonitorRow();
    // Counts the checked rows into CheckedRowCount; the delete button follows the count.
    void CountCheckedRows();
    int CheckedRowCount = 0;

    void sbAddRowClick();
    void sbDeleteRowClick();
    void sgMODBUSMonitorCheckBoxClick(QTableWidgetItem *Item);

    // Monitor settings files. Load raises VeloxError, and leaves the table as it was, when the
    // file cannot be read; Save raises it when the file cannot be written.
    void actLoadTableExecute();
    void actSaveTableExecute();
    void LoadMonitorTable(const QString &FileName);
    void SaveMonitorTable(const QString &FileName);
    // The history: restored when the commander is created (six empty rows when there is none or
    // it cannot be read), written when it closes.
    void RestoreHistory();
    void StoreHistory();
    QString MonitorHistoryPath;

    // Start and Stop.
    void bStartMonitoringClick();
    // One polling pass; the next is armed a reading period after this one has ended.
    void PollMonitorTable();
    // What closing the commander does here: a running monitor stops, and the table goes to the
    // history. Raises VeloxError when the history cannot be written, after the monitor stopped.
    void FormClose();

    QLabel *lMonitorSlaveIP, *lMonitorRefreshPeriod, *lPeriodUnit, *lMonitorSlavePort,
        *lMonitorUnitID, *lMonitorByteOrder;
    QLineEdit *eMBSlaveIP;
    QSpinBox *ceMonitorPeriod, *ceMBSlavePort, *ceMBSlaveUnitID;
    QComboBox *cbByteOrder;
    QPushButton *bStartMonitoring;
    QLabel *imgMonitoringState;
    QToolButton *sbAddRow, *sbDeleteRow, *sbSaveTable, *sbLoadTable;
    QAction *actSaveTable, *actLoadTable;
    QTableWidget *sgMODBUSMonitor;
    QList<QPixmap> PngilSlaveState; // red and green 48 x 48 circles

    // The monitor's client settings: connect 2000 ms, read 5000 ms, base register 0. Host, port
    // and unit id are set at each Start; the poller's thread makes the requests with a copy.
    TModbusClient mbModbusMonitor;

    static constexpr const char *ConnectFailedText =
        "IP: %1\r\nNo response from remote device! \r\nCannot read online values from remote "
        "device. Process stopped.";
    static constexpr const char *LoadFailedText =
        "Settings file cannot be loaded! Check the input file.";

signals:
    // Start or Stop changed the monitoring flag: the commander refreshes its controls.
    void MonitorStateChanged();
    // A pass has ended and the next one is armed.
    void PassEnded();

private:
    void BuildControls();
    void StartMonitoring();
    void StopMonitoring();
    void ShowRunState();
    void SetHourglass(bool On);
    void MonitorConnected(bool Ok);
    void ShowRowValue(int Row, const QString &Text);
    void MonitorPassEnded();
    void ArmNextPass();
    void PutRow(int Row, const MonitorRow &Cells);
    WordOrder ByteOrder() const;

    TMonitorPoller FPoller;
    quint64 FRun = 0; // one per Start and Stop: a pass armed before either does nothing
    bool FHourglass = false;
    QString FMonitoredHost; // eMBSlaveIP as it was at Start
};
