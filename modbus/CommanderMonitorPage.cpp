/*
 * Runs the commander's online monitor: a settings block (slave address, port, unit ID, reading
 * period, byte order), a tool bar, and a table whose checked rows are polled on the slave. Start
 * copies the address into mbModbusMonitor and asks FPoller to connect. A good connection plans one
 * pass from the current table rows, and each RowRead result lands in that row's value cell.
 * PassEnded arms a one-shot timer for the next pass, so passes repeat one after another. FRun
 * counts every start and stop, so a timer armed in an earlier run does nothing when it fires. The
 * table is kept in settings files and in a history file, with the last load and save folders kept
 * in the registry.
 */
#include "modbus/CommanderMonitorPage.h"

#include "common/CommonDialogs.h"
#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "modbus/CommanderSettings.h"
#include "modbus/CommanderWidgets.h"
#include "modbus/MonitorCellDelegate.h"
#include "modbus/MonitorRunning.h"
#include "modbus/MonitorSettingsFile.h"
#include "modbus/OneShotTimer.h"
#include "platform/Folders.h"
#include "platform/RegistryKey.h"
#include "platform/VeloxError.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

using namespace CommanderWidgets;
using namespace MonitorTable;

namespace {

// Shade of the value column's cells, set by PutRow, so read results stand apart from the editable
// cells.
const QColor ValueBackground(245, 245, 245);
// Registry value names under which the last load folder and the last save folder are kept, one for
// each.
const char *const LoadPathValue = "MODBUS_MONITOR_LOADPATH";
const char *const StorePathValue = "MODBUS_MONITOR_STOREPATH";

// The folder a settings file dialog starts in; the documents folder until a file was chosen.
QString StoredFolder(const char *Value)
{
    // Reads the stored folder, defaulting to the documents folder plus '/' when one is known and
    // to an empty string otherwise; value(0) also gives an empty string when nothing comes back.
    const QString documents = Folders::Documents();
    RegistryKey registry;
    return CommanderSettings::ReadSettingValues(
               registry, {QString::fromLatin1(Value)},
               {documents.isEmpty() ? QString() : documents + u'/'})
        .value(0)
        .toString();
}

// Keeps the folder of a chosen file, with its trailing separator.
void StoreFolder(const char *Value, const QString &FileName)
{
    // absolutePath has no trailing separator except for the root: "/home/u/a.sto" gives "/home/u",
    // stored as "/home/u/"; "/" stays "/".
    QString folder = QFileInfo(FileName).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    RegistryKey registry;
    CommanderSettings::WriteSettingValues(registry, {QString::fromLatin1(Value)}, {folder});
}

// Asks for a settings file: to open, an existing one, offering every file; to save, any name,
// offering ".sto" files first and asking before an existing file is replaced. Empty when the
// user cancels, or when Owner went while the dialog was open.
QString ChooseFile(QWidget *Owner, QFileDialog::AcceptMode Mode, const QString &Title,
                   const QString &Folder)
{
    // exec runs an event loop in which Owner, and the dialog with it as its child, may be deleted;
    // the QPointer turns null then, which the check after exec catches.
    const QPointer<QFileDialog> dialog = new QFileDialog(Owner, Title, Folder);
    dialog->setObjectName(Mode == QFileDialog::AcceptOpen ? QStringLiteral("LoadTableDialog")
                                                          : QStringLiteral("SaveTableDialog"));
    // Qt's own dialog: the native one on some desktops neither appends the suffix nor asks
    // before replacing.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(Mode);
    if (Mode == QFileDialog::AcceptOpen) {
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilters(
            {QStringLiteral("STO File (*.sto)"), QStringLiteral("All Files (*)")});
        dialog->setDefaultSuffix(QStringLiteral("sto"));
    }
    // Blocks until the user accepts or cancels; the result is read only if the dialog still
    // exists.
    const int result = dialog->exec();
    if (!dialog)
        return {};
    const QString chosen =
        result == QDialog::Accepted ? dialog->selectedFiles().value(0) : QString();
    // Deleted here because the dialog is Owner's child and would otherwise stay alive until Owner
    // goes, one more for each call.
    delete dialog.data();
    return chosen;
}

} // namespace

TCommanderMonitorPage::TCommanderMonitorPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pgOnlineMonitor"));
    BuildControls();

    // Fixed client defaults; Host, Port and UnitID are copied from the fields on each Start.
    mbModbusMonitor.ConnectTimeout = 2000;
    mbModbusMonitor.TimeOut = 5000;
    mbModbusMonitor.BaseRegister = 0;
    mbModbusMonitor.UnitID = 0;

    connect(bStartMonitoring, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::bStartMonitoringClick));
    connect(sbAddRow, &QToolButton::clicked, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::sbAddRowClick));
    connect(sbDeleteRow, &QToolButton::clicked, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::sbDeleteRowClick));
    // The save and load buttons fire the actions, so both routes reach one handler, and disabling
    // an action stops its button's trigger too.
    connect(sbSaveTable, &QToolButton::clicked, actSaveTable, &QAction::trigger);
    connect(sbLoadTable, &QToolButton::clicked, actLoadTable, &QAction::trigger);
    connect(actSaveTable, &QAction::triggered, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::actSaveTableExecute));
    connect(actLoadTable, &QAction::triggered, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::actLoadTableExecute));
    // itemChanged fires for every cell edit; the handler only acts on the check column.
    connect(sgMODBUSMonitor, &QTableWidget::itemChanged, this,
            &TCommanderMonitorPage::sgMODBUSMonitorCheckBoxClick);
    connect(&FPoller, &TMonitorPoller::Connected, this,
            [this](bool Ok) { VeloxApplication::Guard([this, Ok] { MonitorConnected(Ok); }); });
    connect(&FPoller, &TMonitorPoller::RowRead, this, &TCommanderMonitorPage::ShowRowValue);
    connect(&FPoller, &TMonitorPoller::PassEnded, this,
            VeloxApplication::Guarded(this, &TCommanderMonitorPage::MonitorPassEnded));
    // Sets the controls to match MonitorRunning before any start.
    RefreshControls(MonitorRunning);
}

void TCommanderMonitorPage::BuildControls()
{
    // Index 0 is the stopped picture and index 1 the running one, as RefreshControls reads them.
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
    // Labels go in column 0 and fields in column 1, rows 0 to 3; the "ms" label sits beside the
    // period field in row 1, and stretching column 3 pushes the byte order, Start button and state
    // picture to the right.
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
    // The state picture spans rows 0 to 2 of column 6.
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
    // A vertical separator goes before every button but the first.
    for (QToolButton *b : {sbAddRow, sbDeleteRow, sbSaveTable, sbLoadTable}) {
        if (b != sbAddRow) {
            auto *bevel = new QFrame;
            bevel->setFrameShape(QFrame::VLine);
            bar->addWidget(bevel);
        }
        bar->addWidget(b);
    }
    bar->addStretch(1);

    actSaveTable = Named(new QAction(QStringLiteral("Save table"), this), "actSaveTable");
    actLoadTable = Named(new QAction(QStringLiteral("Load table"), this), "actLoadTable");

    // No rows yet; SetTableRows below gives the table one empty row until a load or RestoreHistory
    // replaces it.
    sgMODBUSMonitor = Named(new QTableWidget(0, ColumnCount), "sgMODBUSMonitor");
    sgMODBUSMonitor->setHorizontalHeaderLabels(Headers());
    QHeaderView *header = sgMODBUSMonitor->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    header->setFixedHeight(22);
    // No column may be dragged narrower than the check column.
    header->setMinimumSectionSize(ColumnWidths().first()); // the check box column is narrow
    header->setDefaultAlignment(Qt::AlignCenter);
    sgMODBUSMonitor->verticalHeader()->setVisible(false);
    const QList<int> widths = ColumnWidths();
    for (int c = 0; c < ColumnCount; ++c)
        sgMODBUSMonitor->setColumnWidth(c, widths[c]);
    // The delegate decides which cells take an editor and how they are drawn.
    sgMODBUSMonitor->setItemDelegate(new TMonitorCellDelegate(sgMODBUSMonitor));
    SetTableRows({MonitorRow{}});

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(settings);
    auto *barHolder = new QWidget;
    barHolder->setFixedHeight(48);
    barHolder->setLayout(bar);
    layout->addWidget(barHolder);
    layout->addWidget(sgMODBUSMonitor, 1);
}

TCommanderMonitorPage::~TCommanderMonitorPage()
{
    SetHourglass(false);
}

void TCommanderMonitorPage::RefreshControls(bool Running)
{
    // The delete button is left out: CountCheckedRows enables it, since it also depends on the
    // checked count.
    QWidget *const controls[] = {
        sbAddRow,        sbSaveTable,           sbLoadTable, eMBSlaveIP,
        ceMBSlavePort,   ceMBSlaveUnitID,       cbByteOrder, ceMonitorPeriod,
        lMonitorSlaveIP, lMonitorRefreshPeriod, lPeriodUnit, lMonitorSlavePort,
        lMonitorUnitID,  lMonitorByteOrder};
    for (QWidget *w : controls)
        w->setEnabled(!Running);
    actSaveTable->setEnabled(!Running);
    actLoadTable->setEnabled(!Running);
    CountCheckedRows();
    bStartMonitoring->setText(Running ? QStringLiteral("STOP") : QStringLiteral("Start"));
    // Picture 1 while running, picture 0 when stopped.
    imgMonitoringState->setPixmap(PngilSlaveState[Running ? 1 : 0]);
}

bool TCommanderMonitorPage::HoldsSetting(const QWidget *Control) const
{
    const QWidget *const polled[] = {eMBSlaveIP, ceMonitorPeriod, ceMBSlavePort, ceMBSlaveUnitID,
                                     cbByteOrder};
    // True only while monitoring runs and Control is one of the five settings the run was started
    // with or reads.
    return MonitorRunning &&
           std::find(std::begin(polled), std::end(polled), Control) != std::end(polled);
}

// ---- the table ------------------------------------------------------------------------------

MonitorRow TCommanderMonitorPage::RowAt(int Row) const
{
    // A missing check item counts as unchecked; a missing text cell keeps MonitorRow's default.
    MonitorRow r;
    const QTableWidgetItem *check = sgMODBUSMonitor->item(Row, CheckColumn);
    r.Checked = check != nullptr && check->checkState() == Qt::Checked;
    for (int c = NameColumn; c < ColumnCount; ++c)
        if (const QTableWidgetItem *item = sgMODBUSMonitor->item(Row, c))
            r.SetCell(c, item->text());
    return r;
}

QList<MonitorRow> TCommanderMonitorPage::TableRows() const
{
    QList<MonitorRow> rows;
    for (int r = 0; r < sgMODBUSMonitor->rowCount(); ++r)
        rows << RowAt(r);
    return rows;
}

void TCommanderMonitorPage::PutRow(int Row, const MonitorRow &Cells)
{
    // Existing items are reused and missing ones created, so PutRow can rewrite a filled row or
    // fill a new one.
    for (int c = CheckColumn; c < ColumnCount; ++c) {
        QTableWidgetItem *item = sgMODBUSMonitor->item(Row, c);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            sgMODBUSMonitor->setItem(Row, c, item);
        }
        if (c == CheckColumn) {
            // The check cell can only be checked: it is neither selectable nor editable.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Cells.Checked ? Qt::Checked : Qt::Unchecked);
            continue;
        }
        // Whether a cell takes an editor is the delegate's rule, from the row and the state.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        item->setText(Cells.Cell(c));
        if (c == ValueColumn)
            item->setBackground(ValueBackground);
    }
}

void TCommanderMonitorPage::SetTableRows(const QList<MonitorRow> &Rows)
{
    {
        // Blocks itemChanged while filling, so the check handler does not recount once per item;
        // one count follows after the blocker's scope ends.
        const QSignalBlocker quiet(sgMODBUSMonitor);
        // Drops surplus rows or adds empty ones; PutRow then rewrites every row, so no old cell
        // text survives.
        sgMODBUSMonitor->setRowCount(static_cast<int>(Rows.size()));
        for (int r = 0; r < Rows.size(); ++r)
            PutRow(r, Rows[r]);
    }
    sgMODBUSMonitor->viewport()->update();
    CountCheckedRows();
}

void TCommanderMonitorPage::AddMonitorRow()
{
    // Inserting and filling the row fire no itemChanged, so the check handler is not run.
    const QSignalBlocker quiet(sgMODBUSMonitor);
    const int row = sgMODBUSMonitor->rowCount();
    sgMODBUSMonitor->insertRow(row);
    PutRow(row, MonitorRow{});
}

void TCommanderMonitorPage::CountCheckedRows()
{
    // Recounted from the whole table, not adjusted by one, so it stays right after loads and
    // deletions alike.
    CheckedRowCount = MonitorTable::CountChecked(TableRows());
    sgMODBUSMonitor->viewport()->update();
    // Rows are not deleted under a running pass, whose results go to rows by their place.
    sbDeleteRow->setEnabled(!MonitorRunning && CheckedRowCount > 0);
}

void TCommanderMonitorPage::sbAddRowClick()
{
    AddMonitorRow();
}

void TCommanderMonitorPage::sgMODBUSMonitorCheckBoxClick(QTableWidgetItem *Item)
{
    // Text edits also arrive here; only a change in the check column can change the count.
    if (Item->column() == CheckColumn)
        CountCheckedRows();
}

void TCommanderMonitorPage::sbDeleteRowClick()
{
    const QPointer<TCommanderMonitorPage> self(this);
    const bool yes = AskYesNo(MonitorTable::DeleteQuestion(CheckedRowCount), false);
    // Returns if the page was deleted while the question was open, if the user said no, or if
    // monitoring started meanwhile.
    if (!self || !yes || MonitorRunning) // the question ran the event loop
        return;
    QList<MonitorRow> rows = TableRows();
    // The remaining rows keep their order, and the table is rebuilt from them.
    MonitorTable::DeleteChecked(rows);
    SetTableRows(rows);
}

// ---- files ----------------------------------------------------------------------------------

void TCommanderMonitorPage::LoadMonitorTable(const QString &FileName)
{
    QFile file(FileName);
    // An open or read failure throws with the file name and the error text, before the table is
    // touched.
    if (!file.open(QIODevice::ReadOnly))
        throw VeloxError(QStringLiteral("%1\n%2").arg(FileName, file.errorString()));
    // At most MaxFileBytes + 1 bytes are read, so a longer file still shows Read one byte more
    // than the limit.
    const QByteArray content = file.read(MonitorSettingsFile::MaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw VeloxError(QStringLiteral("%1\n%2").arg(FileName, file.errorString()));
    const MonitorSettingsFile::Loaded loaded = MonitorSettingsFile::Read(content, TableRows());
    // The table takes loaded.Rows whatever the outcome; a Malformed result only adds the error
    // box.
    SetTableRows(loaded.Rows);
    if (loaded.Result == MonitorSettingsFile::Outcome::Malformed)
        ShowErrorBox(QString::fromLatin1(LoadFailedText));
}

void TCommanderMonitorPage::SaveMonitorTable(const QString &FileName)
{
    QString error;
    // Save reports a failure through the error text, which is thrown with the file name.
    if (!MonitorSettingsFile::Save(FileName, TableRows(), &error))
        throw VeloxError(QStringLiteral("%1\n%2").arg(FileName, error));
}

void TCommanderMonitorPage::actLoadTableExecute()
{
    const QString file = ChooseFile(this, QFileDialog::AcceptOpen,
                                    QStringLiteral("Load MODBUS Monitor Settings from File"),
                                    StoredFolder(LoadPathValue));
    if (file.isEmpty())
        return;
    // The folder is kept before loading, so it is remembered even when the load throws.
    StoreFolder(LoadPathValue, file);
    LoadMonitorTable(file);
}

void TCommanderMonitorPage::actSaveTableExecute()
{
    QString file = ChooseFile(this, QFileDialog::AcceptSave,
                              QStringLiteral("Save MODBUS Monitor Settings to File"),
                              StoredFolder(StorePathValue));
    if (file.isEmpty())
        return;
    // A name without a suffix gets ".sto": "table" becomes "table.sto", while "table.txt" is kept.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".sto");
    StoreFolder(StorePathValue, file);
    SaveMonitorTable(file);
}

void TCommanderMonitorPage::RestoreHistory()
{
    MonitorHistoryPath = MonitorSettingsFile::HistoryPath();
    // A missing history file or one that throws VeloxError gives the default rows; a malformed one
    // is still loaded, with its error box.
    if (QFileInfo::exists(MonitorHistoryPath)) {
        try {
            LoadMonitorTable(MonitorHistoryPath);
            return;
        } catch (const VeloxError &) {
            // A history that cannot be read gives the default table.
        }
    }
    SetTableRows(MonitorTable::DefaultRows());
}

void TCommanderMonitorPage::StoreHistory()
{
    // The path is worked out here if RestoreHistory never ran; a failed save throws to the caller.
    if (MonitorHistoryPath.isEmpty())
        MonitorHistoryPath = MonitorSettingsFile::HistoryPath();
    SaveMonitorTable(MonitorHistoryPath);
}

// ---- polling --------------------------------------------------------------------------------

WordOrder TCommanderMonitorPage::ByteOrder() const
{
    // Index 1 is "Big Endian", in the order of the items added in BuildControls.
    return cbByteOrder->currentIndex() == 1 ? WordOrder::BigEndian : WordOrder::LittleEndian;
}

void TCommanderMonitorPage::ShowRunState()
{
    RefreshControls(MonitorRunning);
    emit MonitorStateChanged();
}

void TCommanderMonitorPage::SetHourglass(bool On)
{
    // FHourglass makes each override cursor pair with one restore: repeated calls do not stack,
    // and the destructor restores one still shown.
    if (On == FHourglass)
        return;
    FHourglass = On;
    if (On)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void TCommanderMonitorPage::bStartMonitoringClick()
{
    if (MonitorRunning)
        StopMonitoring();
    else
        StartMonitoring();
}

void TCommanderMonitorPage::StartMonitoring()
{
    // A new run number makes timers armed in any earlier run do nothing.
    ++FRun;
    MonitorRunning = true;
    ShowRunState(); // "STOP" and the settings locked before the connection attempt
    // The host is kept for the failure message, which names the host the attempt went to.
    FMonitoredHost = eMBSlaveIP->text();
    mbModbusMonitor.Host = FMonitoredHost;
    mbModbusMonitor.Port = static_cast<quint16>(ceMBSlavePort->value());
    mbModbusMonitor.UnitID = static_cast<quint8>(ceMBSlaveUnitID->value());
    mbModbusMonitor.BaseRegister = 0;
    SetHourglass(true);
    // The outcome comes later, through Connected, in MonitorConnected.
    FPoller.Connect(mbModbusMonitor);
}

void TCommanderMonitorPage::MonitorConnected(bool Ok)
{
    SetHourglass(false);
    if (Ok) {
        PollMonitorTable();
        return;
    }
    // A failed connection ends the run as Stop would, with a new run number, and then reports the
    // host.
    ++FRun;
    MonitorRunning = false;
    ShowRunState();
    ShowErrorBox(QString::fromLatin1(ConnectFailedText).arg(FMonitoredHost));
}

void TCommanderMonitorPage::StopMonitoring()
{
    // The request in flight is cut short and nothing later is sent; a pass armed before does
    // nothing when it fires, also after a new Start.
    ++FRun;
    FPoller.Disconnect();
    MonitorRunning = false;
    SetHourglass(false);
    ShowRunState();
}

void TCommanderMonitorPage::PollMonitorTable()
{
    // Does nothing when stopped, or while a pass runs, whose PassEnded arms the next one.
    if (!MonitorRunning || FPoller.PassRunning())
        return;
    try {
        // The rows as they are now: edits made while the pass runs land in the next one.
        FPoller.RunPass(MonitorPass::Plan(TableRows(), ByteOrder(), QLocale()));
    } catch (...) {
        // If planning or starting the pass throws, the next pass is still armed so polling goes
        // on; the error is then passed up.
        ArmNextPass();
        throw;
    }
}

void TCommanderMonitorPage::ShowRowValue(int Row, const QString &Text)
{
    // Most values do not change from pass to pass; an unchanged one costs the view nothing.
    QTableWidgetItem *item = sgMODBUSMonitor->item(Row, ValueColumn);
    // Rows are not deleted while polling, so a missing item is skipped rather than created.
    if (item != nullptr && item->text() != Text)
        item->setText(Text);
}

void TCommanderMonitorPage::MonitorPassEnded()
{
    // Each ended pass arms exactly one timer, chaining the passes for as long as the run lasts.
    ArmNextPass();
    emit PassEnded();
}

void TCommanderMonitorPage::ArmNextPass()
{
    if (!MonitorRunning)
        return;
    // The period is read from its field at each arming; the timer carries the run number it was
    // armed in. Example: armed in run 3, Stop makes FRun 4 and Start makes it 5, so when it fires
    // 3 ≠ 5 and nothing is polled.
    SetOSTTimerObj(static_cast<quint32>(ceMonitorPeriod->value()),
                   TOnTimerProcOSTObject(this, [this, run = FRun] {
                       if (run == FRun)
                           PollMonitorTable();
                   }));
}

void TCommanderMonitorPage::FormClose()
{
    // FHourglass alone means a connection attempt is still open, which is stopped as well.
    if (MonitorRunning || FHourglass)
        StopMonitoring();
    // Text still in a cell's editor is part of the table the user sees: the view commits it when
    // its current cell goes.
    sgMODBUSMonitor->setCurrentIndex(QModelIndex());
    // The table is written to the history file that RestoreHistory reads; a failed save throws.
    StoreHistory();
}
