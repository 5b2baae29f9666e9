#include "app/PacketRowDelegate.h"

#include "receiver/PacketListModel.h"

#include <algorithm>

bool PacketRowDelegate::lvCustomDrawItem(bool CrcOk, QColor &Background, QColor &Text)
{
    if (CrcOk)
        return false;
    Background = QColor(255, 0, 0);
    Text = QColor(255, 255, 255);
    return true;
}

bool PacketRowDelegate::NeedsNoShaping(QStringView Text)
{
    return std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

void PacketRowDelegate::initStyleOption(QStyleOptionViewItem *option,
                                        const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // Most cells are plain ASCII (a datagram in hex, times, addresses, ports): laid out without
    // the shaping engine, which was two thirds of the text work of a repaint of the list under
    // a stream. Any other text keeps it: Arabic letters join, combining accents sit right.
    if (NeedsNoShaping(option->text))
        option->font.setStyleStrategy(
            QFont::StyleStrategy(option->font.styleStrategy() | QFont::PreferNoShaping));
    QColor background, text;
    if (!lvCustomDrawItem(index.data(PacketListModel::CrcOkRole).toBool(), background, text))
        return;
    option->backgroundBrush = background;
    option->palette.setColor(QPalette::Text, text);
    option->palette.setColor(QPalette::HighlightedText, text);
}
