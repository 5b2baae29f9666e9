/*
 * Gives each column of the shared memory table its editor, chosen by a callback on the column. The
 * choices are a spin box for offsets, a combo box of type or endian names, or the default editor.
 * Values pass between model and editor as text both ways, so the model keeps strings whichever
 * editor is used.
 */
#include "shmem/SHMemCellDelegate.h"

#include "common/UserNumbers.h"
#include "shmem/SHMemRules.h"

#include <QComboBox>
#include <QSpinBox>

SHMemCellDelegate::SHMemCellDelegate(std::function<EditorType(int Column)> GetEditorType,
                                     QObject *parent)
    : QStyledItemDelegate(parent), FGetEditorType(std::move(GetEditorType))
{}

QWidget *SHMemCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    switch (FGetEditorType(index.column())) {
    case EditorType::Spin: {
        auto *spin = new QSpinBox(parent);
        spin->setRange(0, SHMem::MaxOffset);
        spin->setSingleStep(1);
        spin->setFrame(false);
        return spin;
    }
    case EditorType::TypeList:
    case EditorType::EndianList: {
        auto *list = new QComboBox(parent);
        // The callback is asked again to choose which names the list holds.
        list->addItems(FGetEditorType(index.column()) == EditorType::TypeList
                           ? SHMem::TypeNames()
                           : SHMem::EndianNames());
        return list;
    }
    case EditorType::Text:
        break;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void SHMemCellDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    const QString text = index.data(Qt::EditRole).toString();
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        const std::optional<qlonglong> v = UserNumbers::ToInteger(text, spin->locale());
        // The text is read with the spin box's locale and clamped into 0..MaxOffset; unreadable
        // text starts the editor at 0.
        spin->setValue(v ? static_cast<int>(qBound(qlonglong(0), *v, qlonglong(SHMem::MaxOffset)))
                         : 0);
        return;
    }
    if (auto *list = qobject_cast<QComboBox *>(editor)) {
        const int i = list->findText(text, Qt::MatchFixedString);
        // The match ignores letter case; a text not in the list selects the first entry.
        list->setCurrentIndex(i >= 0 ? i : 0);
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void SHMemCellDelegate::setModelData(QWidget *editor, QAbstractItemModel *model,
                                     const QModelIndex &index) const
{
    if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
        // interpretText takes in digits typed but not yet committed, so the stored value is the
        // one the box shows.
        spin->interpretText();
        // Written back as plain ASCII digits, whatever digits the locale shows.
        model->setData(index, QString::number(spin->value()));
        return;
    }
    if (auto *list = qobject_cast<QComboBox *>(editor)) {
        model->setData(index, list->currentText());
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}
