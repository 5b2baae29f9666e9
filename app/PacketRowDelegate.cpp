#include "app/PacketRowDelegate.h"

#include "receiver/PacketListModel.h"

bool PacketRowDelegate::lvCustomDrawItem(bool CrcOk, QColor &Background, QColor &Text)
{
    if (CrcOk)
        return false;
    Background = QColor(255, 0, 0);
    Text = QColor(255, 255, 255);
    return true;
}

void PacketRowDelegate::initStyleOption(QStyleOptionViewItem *option,
                                        const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    QColor background, text;
    if (!lvCustomDrawItem(index.data(PacketListModel::CrcOkRole).toBool(), background, text))
        return;
    option->backgroundBrush = background;
    option->palette.setColor(QPalette::Text, text);
    option->palette.setColor(QPalette::HighlightedText, text);
}
