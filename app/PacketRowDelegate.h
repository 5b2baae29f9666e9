#pragma once

#include <QStyledItemDelegate>

// Draws the packet list's rows: a row whose checksum failed is pure red with white text.
class PacketRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Sets the colours of a row whose verdict is false; true when it did.
    static bool lvCustomDrawItem(bool CrcOk, QColor &Background, QColor &Text);
    // Whether a cell's text is drawn without shaping: plain ASCII, which needs none.
    static bool NeedsNoShaping(QStringView Text);

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
