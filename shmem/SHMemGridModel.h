#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QStringList>

#include <functional>

// One of the shared memory window's tables: rows of cell texts under a title row. The title row
// is the view's header here, but the files keep it as their first row, so Table and SetTable
// carry it. Edits made in the view are reported by CellEdited, after the cell holds the text.
class SHMemGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    SHMemGridModel(const QStringList &Titles, QObject *parent = nullptr);

    // Asked before a cell opens for editing.
    std::function<bool(int Row, int Column)> CanEditCell;
    // Colours of a cell; invalid colours leave the view's own.
    std::function<void(int Row, int Column, QColor &Background, QColor &Text)> GetCellColor;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const QStringList &Titles() const { return FTitles; }
    const QStringList &Row(int Row) const { return FRows.at(Row); }
    QString Cell(int Row, int Column) const;
    // Sets a cell without reporting an edit.
    void SetCell(int Row, int Column, const QString &Text);
    // Sets the cells of Column that Text gives a value for, in one update of the view. Text gets
    // each row and gives the new text, or false to leave the cell; returns the rows it visited.
    int UpdateColumn(int Column, const std::function<bool(const QStringList &, QString &)> &Text);

    // The title row, then every row.
    QList<QStringList> Table() const;
    // Replaces the rows with those after the title row of Table (its first row), each cut or
    // filled to the column count; fills up to MinRows rows.
    void SetTable(const QList<QStringList> &Table, int MinRows);

    void AppendRow();
    // Removes the rows given, in any order.
    void RemoveRows(QList<int> Rows);

signals:
    void CellEdited(int Row, int Column, const QString &Text);

private:
    QStringList EmptyRow() const;

    QStringList FTitles;
    QList<QStringList> FRows;
};
