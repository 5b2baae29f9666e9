/*
 * Builds the editor for a monitor-table cell, fills it from the cell's text and writes the result
 * back. Both createEditor and setModelData first rebuild the whole row from the model with RowOf,
 * so what a cell may offer, and what a commit changes, depend on the row's other cells as the
 * model holds them at that moment. A drop-down choice is applied to that row snapshot, and only
 * the Type, Registry and Access cells whose text then differs are written back.
 */
#include "modbus/MonitorCellDelegate.h"

#include "common/UserNumbers.h"
#include "modbus/MonitorRunning.h"
#include "modbus/MonitorTable.h"

#include <QComboBox>
#include <QSpinBox>

#include <algorithm>
#include <climits>

using namespace MonitorTable;

namespace {

// Reads the check state through CheckColumn's check role and the display text of each column from
// NameColumn up to, not including, ColumnCount.
MonitorRow RowOf(const QAbstractItemModel *Model, int Row)
{
    MonitorRow r;
    r.Checked = Model->index(Row, CheckColumn).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    for (int c = NameColumn; c < ColumnCount; ++c)
        r.SetCell(c, Model->index(Row, c).data().toString());
    return r;
}

// Only Type, Registry and Access have lists: Registry's depend on the row's data type and Access's
// on its registry. An empty list means the cell gets no drop-down.
QStringList Offers(const MonitorRow &Row, int Column)
{
    switch (Column) {
    case TypeColumn:
        return TypeOffers();
    case RegistryColumn:
        return RegistryOffers(Row.DataType);
    case AccessColumn:
        return AccessOffers(Row.Registry);
    default:
        return {};
    }
}

} // namespace

QWidget *TMonitorCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    const MonitorRow row = RowOf(index.model(), index.row());
    // A null editor leaves the cell read-only; the decision uses the row snapshot together with
    // MonitorRunning.
    if (!CanEditCell(row, index.column(), MonitorRunning))
        return nullptr;
    if (index.column() == StartColumn) {
        auto *spin = new QSpinBox(parent);
        spin->setRange(INT_MIN, INT_MAX); // the editor sets no bounds; the pass takes 16 bits
        spin->setSingleStep(1);
        spin->setAlignment(Qt::AlignRight);
        spin->setFrame(false);
        return spin;
    }
    // A column with no offers falls through to Qt's default text editor.
    if (const QStringList offers = Offers(row, index.column()); !offers.isEmpty()) {
        auto *list = new QComboBox(parent);
        list->addItems(offers);
        return list;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void TMonitorCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QString text = index.data().toString();
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        // Text that is no integer opens as 0, and a number beyond int is clamped, e.g. 5000000000
        // opens as 2147483647.
        const qlonglong n = UserNumbers::ToInteger(text, spin->locale()).value_or(0);
        spin->setValue(static_cast<int>(std::clamp<qlonglong>(n, INT_MIN, INT_MAX)));
    } else if (auto *list = qobject_cast<QComboBox *>(editor)) {
        // When the text matches no offer, findText gives -1 and the list opens with nothing
        // chosen.
        list->setCurrentIndex(list->findText(text, Qt::MatchFixedString)); // any letter case
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void TMonitorCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                        const QModelIndex &index) const
{
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        // Takes in digits the user typed but has not confirmed, so the commit stores what is on
        // screen.
        spin->interpretText();
        // Stored as plain digits, the form MonitorPass reads first when it parses "Start".
        model->setData(index, QString::number(spin->value()));
        return;
    }
    auto *list = qobject_cast<QComboBox *>(editor);
    if (list == nullptr) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    if (list->currentIndex() < 0) // nothing chosen: the cell keeps its text
        return;
    // The row is read again so the commit works on its current cells; CommitType and
    // CommitRegistry receive the whole row and may change its other cells.
    MonitorRow row = RowOf(model, index.row());
    const QString chosen = list->currentText();
    if (index.column() == TypeColumn)
        CommitType(row, chosen);
    else if (index.column() == RegistryColumn)
        CommitRegistry(row, chosen);
    else
        row.SetCell(index.column(), chosen);
    // Each of the three cells is written only when its text differs, so a cell the commit left as
    // it was gets no setData.
    for (int c : {TypeColumn, RegistryColumn, AccessColumn})
        if (const QModelIndex cell = model->index(index.row(), c);
            cell.data().toString() != row.Cell(c))
            model->setData(cell, row.Cell(c));
}
