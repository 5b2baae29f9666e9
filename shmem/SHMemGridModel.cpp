/*
 * Holds one table as rows of strings under a fixed list of titles and serves them to a Qt view.
 * Colour and editability come from the CanEditCell and GetCellColor callbacks, so the model itself
 * keeps none of the tables' rules. Edits from the view pass through setData, which stores the text
 * and then emits CellEdited. Updates from the program use SetCell or UpdateColumn, which only emit
 * dataChanged. SetTable and AppendRow build every row at the full column count, and data relies on
 * that.
 */
#include "shmem/SHMemGridModel.h"

#include <QBrush>

#include <algorithm>

SHMemGridModel::SHMemGridModel(const QStringList &Titles, QObject *parent)
    : QAbstractTableModel(parent), FTitles(Titles)
{}

int SHMemGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int SHMemGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FTitles.size());
}

QVariant SHMemGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // at() has no checks here; it relies on every row holding one cell per title, as SetTable
        // and EmptyRow build them.
        return FRows.at(index.row()).at(index.column());
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        if (!GetCellColor)
            return {};
        QColor background, text;
        GetCellColor(index.row(), index.column(), background, text);
        const QColor &c = role == Qt::BackgroundRole ? background : text;
        return c.isValid() ? QVariant(QBrush(c)) : QVariant();
    }
    default:
        return {};
    }
}

bool SHMemGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const QString text = value.toString();
    SetCell(index.row(), index.column(), text);
    // CellEdited is emitted even when the text did not change, while SetCell only signals the view
    // on a real change.
    emit CellEdited(index.row(), index.column(), text);
    return true;
}

Qt::ItemFlags SHMemGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without a CanEditCell callback, no cell is editable.
    if (CanEditCell && CanEditCell(index.row(), index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant SHMemGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return FTitles.value(section);
    return section + 1; // the grid's row numbers: the title row is row 0
}

QString SHMemGridModel::Cell(int Row, int Column) const
{
    if (Row < 0 || Row >= FRows.size())
        return {};
    return FRows.at(Row).value(Column);
}

void SHMemGridModel::SetCell(int Row, int Column, const QString &Text)
{
    if (Row < 0 || Row >= FRows.size() || Column < 0 || Column >= FTitles.size())
        return;
    QString &cell = FRows[Row][Column];
    // Unchanged text emits nothing, so repeated refreshes do not repaint the view.
    if (cell == Text)
        return;
    cell = Text;
    const QModelIndex i = index(Row, Column);
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
}

int SHMemGridModel::UpdateColumn(int Column,
                                 const std::function<bool(const QStringList &, QString &)> &Text)
{
    // Column must be a valid column, because it is not range-checked. Text must set its second
    // argument whenever it returns true, because after a swap that string still holds the previous
    // row's old cell text.
    int first = -1;
    int last = -1;
    QString next;
    const int rows = static_cast<int>(FRows.size());
    for (int r = 0; r < rows; ++r) {
        if (!Text(FRows.at(r), next))
            continue;
        QString &cell = FRows[r][Column];
        if (cell == next)
            continue;
        cell.swap(next);
        if (first < 0)
            first = r;
        // For example, if rows 2 and 7 change, one signal spans rows 2 to 7, and the unchanged
        // rows between them are repainted too.
        last = r;
    }
    // One update for the whole column: the view repaints once, however many rows changed.
    if (first >= 0)
        emit dataChanged(index(first, Column), index(last, Column),
                         {Qt::DisplayRole, Qt::EditRole});
    return rows;
}

QList<QStringList> SHMemGridModel::Table() const
{
    QList<QStringList> table;
    table.reserve(FRows.size() + 1);
    table << FTitles;
    table += FRows;
    return table;
}

void SHMemGridModel::SetTable(const QList<QStringList> &Table, int MinRows)
{
    beginResetModel();
    FRows.clear();
    const qsizetype columns = FTitles.size();
    // The loop starts at 1 to skip the title row. A file of a title and 4 rows with MinRows 19
    // gives 4 loaded rows and 15 empty ones.
    for (qsizetype r = 1; r < Table.size(); ++r) {
        QStringList row = Table.at(r).mid(0, columns);
        while (row.size() < columns)
            row << QString();
        FRows << row;
    }
    while (FRows.size() < MinRows)
        FRows << EmptyRow();
    endResetModel();
}

void SHMemGridModel::AppendRow()
{
    const int r = static_cast<int>(FRows.size());
    beginInsertRows(QModelIndex(), r, r);
    FRows << EmptyRow();
    endInsertRows();
}

void SHMemGridModel::RemoveRows(QList<int> Rows)
{
    // Descending order means removing one row never shifts an index still to come. unique then
    // drops duplicates, so 2, 5, 2 becomes 5, 2.
    std::sort(Rows.begin(), Rows.end(), std::greater<int>());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    for (const int r : Rows) {
        if (r < 0 || r >= FRows.size())
            continue;
        beginRemoveRows(QModelIndex(), r, r);
        FRows.removeAt(r);
        endRemoveRows();
    }
}

QStringList SHMemGridModel::EmptyRow() const
{
    QStringList row;
    for (qsizetype c = 0; c < FTitles.size(); ++c)
        row << QString();
    return row;
}
