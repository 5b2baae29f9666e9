#pragma once

#include <QStyledItemDelegate>

// The editors of the monitor table's cells: an integer spin editor for "Start", drop-down lists
// for "Data Type", "Registry" and "Access" offering what the row's other cells allow, plain text
// for "Name" and "Value". A cell the row's access and the monitoring state keep read-only gets
// no editor. Committing a type or an area keeps the two a pair.
class TMonitorCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
};
