#pragma once

#include <QStyledItemDelegate>

#include <functional>

// The editors of the variable tables: a spin editor from 0 to 3071 for "Address" and "Size",
// drop-down lists for "Data Type" and "Endian", plain text elsewhere. Numbers go into the cell
// as plain digits, whatever digits the user's locale shows in the editor, so that the table
// files read the same on every desktop.
class SHMemCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class EditorType
    {
        Text,
        Spin,
        TypeList,
        EndianList,
    };

    SHMemCellDelegate(std::function<EditorType(int Column)> GetEditorType, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;

private:
    std::function<EditorType(int Column)> FGetEditorType;
};
