/*
 * Builds the slave page and runs a TModbusServer that serves holding registers out of a shared
 * TSlaveRegisters. Starting takes the bounds from the fields, sets them on the registers, fills
 * the table with random values and opens the server. A hand edit goes from cellChanged through the
 * validator to SetSlaveRegister, which stores the value and then redraws both value cells. A
 * remote write arrives as the registers' Changed signal and only redraws. FUpdatingSlaveTable
 * marks the page's own cell writes so that cellChanged ignores them. Each writer saves the flag
 * and restores it, so nested writes keep it set.
 */
#include "modbus/CommanderSlavePage.h"

#include "common/CommonDialogs.h"
#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "modbus/CommanderTexts.h"
#include "modbus/CommanderWidgets.h"
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>

using namespace CommanderWidgets;
using namespace CommanderTexts;

namespace {

// The editors of the value cells: at most 6 characters of a whole number in "Decimal", at most
// 4 hexadecimal digits in "HEX".
class SlaveCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The column decides the editor. Column 1 gets the decimal rules, and every other column gets
    // the hexadecimal rules.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override
    {
        auto *e = new QLineEdit(parent);
        e->setAlignment(Qt::AlignRight);
        if (index.column() == 1) {
            // A whole number as the user types it: ASCII digits or the locale's own, its
            // group separator and minus sign.
            const QLocale locale = e->locale();
            // The pattern allows an optional locale minus sign or '-', then any mix of decimal
            // digits in any script and group separators. An empty text also passes, and
            // SlaveDecimalCell turns it into 0.
            const QString pattern = QStringLiteral("(%1|-)?[\\p{Nd}%2]*")
                                        .arg(QRegularExpression::escape(locale.negativeSign()),
                                             QRegularExpression::escape(locale.groupSeparator()));
            // Six characters is enough for a grouped 65535, such as "65,535".
            e->setMaxLength(6);
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), e));
        } else {
            e->setMaxLength(4);
            e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]*"), e));
        }
        return e;
    }
};

} // namespace

TCommanderSlavePage::TCommanderSlavePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pgMODBUSSlave"));
    PngilSlaveState = RunStatePictures();
    FSlaveRegisters = new TSlaveRegisters(this);
    mbSlave = new TModbusServer(*FSlaveRegisters, this);
    // The table starts with one row and three columns: the register number, then its decimal and
    // hexadecimal value.
    sgMODBUSSlaveRegistry = Named(new QTableWidget(1, 3), "sgMODBUSSlaveRegistry");
    sgMODBUSSlaveRegistry->setHorizontalHeaderLabels({"Register #", "Decimal", "HEX"});
    sgMODBUSSlaveRegistry->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    sgMODBUSSlaveRegistry->verticalHeader()->setVisible(false);
    // The delegate is parented to the table, so it is deleted along with the table.
    sgMODBUSSlaveRegistry->setItemDelegate(new SlaveCellDelegate(sgMODBUSSlaveRegistry));
    sgMODBUSSlaveRegistry->setEditTriggers(QAbstractItemView::DoubleClicked |
                                           QAbstractItemView::EditKeyPressed |
                                           QAbstractItemView::AnyKeyPressed);
    for (int c = 0; c < 3; ++c)
        sgMODBUSSlaveRegistry->setColumnWidth(c, 90);
    lSlaveRegStart = FieldLabel(QStringLiteral("Registry Start:"), "lSlaveRegStart");
    ceSlaveRegStart = SettingField("ceSlaveRegStart");
    lSlaveRegEnd = FieldLabel(QStringLiteral("Registry End:"), "lSlaveRegEnd");
    ceSlaveRegEnd = SettingField("ceSlaveRegEnd");
    bStartMODBUSSlave = Named(new QPushButton(QStringLiteral("Start")), "bStartMODBUSSlave");
    imgSlaveState = Named(new QLabel, "imgSlaveState");
    imgSlaveState->setFixedSize(48, 48);

    auto *grid = new QGridLayout(this);
    grid->addWidget(sgMODBUSSlaveRegistry, 0, 0, 5, 1);
    grid->addWidget(lSlaveRegStart, 0, 1);
    grid->addWidget(ceSlaveRegStart, 0, 2);
    grid->addWidget(lSlaveRegEnd, 1, 1);
    grid->addWidget(ceSlaveRegEnd, 1, 2);
    grid->addWidget(bStartMODBUSSlave, 2, 1);
    grid->addWidget(imgSlaveState, 2, 2);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(0, 1);

    connect(bStartMODBUSSlave, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TCommanderSlavePage::bStartMODBUSSlaveClick));
    // cellChanged also fires for the page's own SetCell calls. Without the flag check, filling or
    // redrawing would run each cell back through the validator and store it again.
    connect(sgMODBUSSlaveRegistry, &QTableWidget::cellChanged, this, [this](int row, int column) {
        if (!FUpdatingSlaveTable)
            sgMODBUSSlaveRegistryCellValidate(row, column);
    });
    connect(FSlaveRegisters, &TSlaveRegisters::Changed, this,
            &TCommanderSlavePage::SlaveRegistersChanged);
    // The page starts in the stopped look, with one blank row.
    ShowSlaveState(false);
    ClearSlaveTable();
}

TCommanderSlavePage::~TCommanderSlavePage()
{
    // Before the registers it serves from go.
    delete mbSlave;
    // Setting the pointer to null makes SlaveRunning return false for anything that runs during
    // the rest of the destruction.
    mbSlave = nullptr;
}

void TCommanderSlavePage::Prepare()
{
    // While the slave runs, the bounds it serves are kept, because STOP reads them.
    if (!SlaveRunning())
        FFirstMODBUSReg = FLastMODBUSReg = 0;
    sgMODBUSSlaveRegistry->setHorizontalHeaderLabels({"Register #", "Decimal", "HEX"});
}

bool TCommanderSlavePage::HoldsSetting(const QWidget *Control) const
{
    // Both bound fields are disabled while the slave runs, so they still hold the pair it was
    // started with.
    return SlaveRunning() && (Control == ceSlaveRegStart || Control == ceSlaveRegEnd);
}

void TCommanderSlavePage::StopServer()
{
    mbSlave->Stop();
}

bool TCommanderSlavePage::SlaveRunning() const
{
    return mbSlave != nullptr && mbSlave->Active();
}

void TCommanderSlavePage::ShowSlaveState(bool Running)
{
    for (QWidget *w :
         {static_cast<QWidget *>(ceSlaveRegStart), static_cast<QWidget *>(ceSlaveRegEnd),
          static_cast<QWidget *>(lSlaveRegStart), static_cast<QWidget *>(lSlaveRegEnd)})
        w->setEnabled(!Running);
    bStartMODBUSSlave->setText(Running ? QStringLiteral("STOP") : QStringLiteral("Start"));
    // Index 0 is the stopped picture and index 1 is the running picture. QList::value gives an
    // empty pixmap when the list is shorter than that.
    imgSlaveState->setPixmap(PngilSlaveState.value(Running ? 1 : 0));
    // While stopped no cell can be selected.
    sgMODBUSSlaveRegistry->setSelectionMode(Running ? QAbstractItemView::SingleSelection
                                                    : QAbstractItemView::NoSelection);
}

// One button both starts and stops the slave. The bounds are read and checked before either
// branch. For example, start 10 and end 5 shows the error, and nothing starts or stops.
void TCommanderSlavePage::bStartMODBUSSlaveClick()
{
    FFirstMODBUSReg = ceSlaveRegStart->value();
    FLastMODBUSReg = ceSlaveRegEnd->value();
    if (FLastMODBUSReg < FFirstMODBUSReg) {
        ShowErrorBox(QStringLiteral("Invalid registry bounds!"));
        return;
    }
    // The stopped look and the blank table are shown before the server stops.
    if (SlaveRunning()) {
        ShowSlaveState(false);
        ClearSlaveTable();
        mbSlave->Stop();
        return;
    }
    ShowSlaveState(true);
    // The bounds must reach the registers before FillSlaveTable runs, because FillSlaveTable takes
    // First and Last from them.
    FSlaveRegisters->SetBounds(FFirstMODBUSReg, FLastMODBUSReg);
    FillSlaveTable();
    mbSlave->Settings = {FFirstMODBUSReg, FLastMODBUSReg, 0, 0};
    try {
        mbSlave->Start(TModbusServer::DefaultPort);
    } catch (...) {
        ShowSlaveState(false); // the look follows what really runs
        ClearSlaveTable();
        throw;
    }
}

// With bounds 100 to 103, the table gets 4 rows, numbered 0100 to 0103. Each register gets a
// random value from 0 to 65534, stored and shown through SetSlaveRegister.
void TCommanderSlavePage::FillSlaveTable()
{
    ClearSlaveTable();
    const int first = FSlaveRegisters->First();
    const int last = FSlaveRegisters->Last();
    FUpdatingSlaveTable = true;
    sgMODBUSSlaveRegistry->setRowCount(last - first + 1);
    for (int r = first; r <= last; ++r) {
        SetCell(sgMODBUSSlaveRegistry, r - first, 0, Number4(r));
        SetSlaveRegister(r, static_cast<quint16>(QRandomGenerator::global()->bounded(65535)));
    }
    FUpdatingSlaveTable = false;
}

void TCommanderSlavePage::ClearSlaveTable()
{
    FUpdatingSlaveTable = true;
    sgMODBUSSlaveRegistry->clearContents();
    // One blank row stays after clearing, which matches the table's look when the page is built.
    sgMODBUSSlaveRegistry->setRowCount(1);
    for (int c = 0; c < 3; ++c)
        SetCell(sgMODBUSSlaveRegistry, 0, c, QString());
    FUpdatingSlaveTable = false;
}

void TCommanderSlavePage::SetSlaveRegister(int r, quint16 v)
{
    // When the registers refuse the number, nothing is shown.
    if (!FSlaveRegisters->SetSlaveRegister(r, v))
        return;
    const int row = r - FSlaveRegisters->First();
    const bool wasUpdating = FUpdatingSlaveTable;
    FUpdatingSlaveTable = true;
    // A row past the end of the table is not drawn.
    if (row < sgMODBUSSlaveRegistry->rowCount()) {
        SetCell(sgMODBUSSlaveRegistry, row, 1, QString::number(v), ValueGreen, true);
        // The hexadecimal cell is drawn from the stored register rather than from v.
        ShowSlaveRegisterHex(row);
    }
    FUpdatingSlaveTable = wasUpdating;
}

quint16 TCommanderSlavePage::GetSlaveRegister(int r) const
{
    return FSlaveRegisters->GetSlaveRegister(r);
}

void TCommanderSlavePage::ShowSlaveRegisterHex(int Row)
{
    const bool wasUpdating = FUpdatingSlaveTable;
    FUpdatingSlaveTable = true;
    // Row is a table row, so First is added back to get the register number. For example, with
    // First 100, row 2 shows register 102.
    SetCell(sgMODBUSSlaveRegistry, Row, 2, Hex4(GetSlaveRegister(Row + FSlaveRegisters->First())),
            ValueGreen, true);
    FUpdatingSlaveTable = wasUpdating;
}

void TCommanderSlavePage::SlaveRegistersChanged()
{
    // Remote writes of a whole burst arrive here together. The set is taken also while stopped:
    // left behind, it would keep every later write from announcing itself. The values are only
    // shown, never stored back: a write landing between reading and storing would be undone.
    const QList<int> changed = FSlaveRegisters->TakeChanged();
    if (!SlaveRunning())
        return;
    // Registers outside the table's rows are skipped by ShowSlaveRegister.
    for (int r : changed)
        ShowSlaveRegister(r);
}

void TCommanderSlavePage::ShowSlaveRegister(int r)
{
    const int row = r - FSlaveRegisters->First();
    // Both ends are checked because the numbers come from remote writes. For example, with First
    // 100, register 99 gives row -1 and is skipped.
    if (row < 0 || row >= sgMODBUSSlaveRegistry->rowCount())
        return;
    const quint16 v = GetSlaveRegister(r); // one reading for both cells
    const bool wasUpdating = FUpdatingSlaveTable;
    FUpdatingSlaveTable = true;
    SetCell(sgMODBUSSlaveRegistry, row, 1, QString::number(v), ValueGreen, true);
    SetCell(sgMODBUSSlaveRegistry, row, 2, Hex4(v), ValueGreen, true);
    FUpdatingSlaveTable = wasUpdating;
}

void TCommanderSlavePage::sgMODBUSSlaveRegistryCellValidate(int Row, int Column)
{
    // Edits count only while the slave runs, and only in the two value columns.
    if (!SlaveRunning() || (Column != 1 && Column != 2))
        return;
    const QTableWidgetItem *item = sgMODBUSSlaveRegistry->item(Row, Column);
    const QString text = item ? item->text() : QString();
    // A missing item is read as empty text, which gives 0.
    const quint16 value =
        Column == 1 ? SlaveDecimalCell(text, sgMODBUSSlaveRegistry->locale()) : SlaveHexCell(text);
    // The value is stored and both cells are redrawn in normal form. For example, 70000 typed in
    // Decimal shows 65535 and FFFF, and "1f" typed in HEX shows 31 and 001F.
    SetSlaveRegister(Row + FSlaveRegisters->First(), value);
    sgMODBUSSlaveRegistry->clearSelection();
}
