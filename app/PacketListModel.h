#pragma once

#include <QAbstractTableModel>

// The packet list: one row per listed datagram, only ever appended. Columns 5 (CRC verdict) and
// 6 (the other data form) are hidden in the view and carry data for colouring, the memo and the
// CSV export.
class PacketListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColNumber, ColDateTime, ColSender, ColMac, ColData, ColCrc, ColOtherForm, ColumnCount };

    explicit PacketListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static int DesignedWidth(int Column);
};
