#pragma once

#include <QIcon>
#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QWidget>
#include <array>
#include <memory>

class QLineEdit;
class QSpinBox;
class QTabWidget;
class RegistryKey;
class TCommanderMasterPage;
class TCommanderMonitorPage;
class TCommanderSlavePage;

// The MODBUS TCP/IP commander: a master for single requests, a slave serving a table of holding
// registers, and the online monitor, one page each. The dialog holds the pages, the address row
// the master's requests go to, and the settings that feed the pages' fields.
class TdlgCommand : public QWidget
{
    Q_OBJECT
public:
    explicit TdlgCommand(QWidget *parent = nullptr);
    ~TdlgCommand() override;

    static constexpr const char *Caption = "MODBUS TCP/IP Commander";

    // Loads the settings into the fields, prepares the tables and shows the window; true always.
    bool ShowEx();
    // Which master and monitor controls are enabled, from the monitoring flag and the two slave
    // addresses.
    void RefreshControlStates();

    // The commander's settings in FRegKeyTallyport (see CommanderSettings).
    QVariantList ReadSettingValues(const QStringList &Names, const QVariantList &Defaults);
    void WriteSettingValues(const QStringList &Names, const QVariantList &Values);
    std::array<int, 4> ReadWindowBounds(const QString &Name, const std::array<int, 4> &Defaults);
    void WriteWindowBounds(const QString &Name, const std::array<int, 4> &Bounds);

    TCommanderMasterPage *Master() const { return pgMODBUSMaster; }
    TCommanderSlavePage *Slave() const { return pgMODBUSSlave; }
    TCommanderMonitorPage *Monitor() const { return pgOnlineMonitor; }

    QTabWidget *CmdMODBUSMenu;
    QList<QIcon> CmdMODBUSMenuImgList;

    // The address row of the master's requests.
    QWidget *pTop;
    QLineEdit *eIPAddr;
    QSpinBox *ePortNr;
    QSpinBox *eUnitIDNr;

    std::unique_ptr<RegistryKey> FRegTallyport; // from creation to closing
    QString FRegKeyTallyport;

    void CmdMODBUSMenuChange(int Index);
    void eIPAddrChange();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildFrame();
    QWidget *BuildAddressRow();
    void FormCreate();
    bool FormCloseQuery();
    void FormClose();
    void LoadSettingRows();
    QVariantList SettingRowValues() const;

    TCommanderMasterPage *pgMODBUSMaster;
    TCommanderSlavePage *pgMODBUSSlave;
    TCommanderMonitorPage *pgOnlineMonitor;
    // The control each settings row feeds, in the rows' order.
    QList<QWidget *> FSettingControls;
    bool FClosingDone = false; // settings written, slave stopped, registry released
    QString FCloseError;       // why the monitor's history could not be written at closing
};
