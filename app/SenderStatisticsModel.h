#pragma once

#include "receiver/ReceiverStatistics.h"

#include <QAbstractTableModel>

#include <vector>

// The statistics panel's table of senders: a copy of the receiver's sender rows taken at each
// refresh, so that the view and its sorting see the same figures until the next one. Texts
// follow the default locale; SortRole gives the plain numbers to sort by.
class SenderStatisticsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int SortRole = Qt::UserRole + 1;

    enum Column
    {
        ColSender,
        ColMac,
        ColDatagrams,
        ColRate,
        ColBytes,
        ColBadChecksums,
        ColFirstSeen,
        ColLastSeen,
        ColumnCount
    };

    explicit SenderStatisticsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Takes the rows as they stand: NowMs on the statistics' clock, NowWallMs the same moment in
    // ms since the epoch. Rows only grow between resets, so a refresh is one change of the known
    // rows and one insertion of the new ones.
    void Refresh(const TReceiverStatistics &Statistics, qint64 NowMs, qint64 NowWallMs);

    QString CellText(int Row, int Column) const;

private:
    struct Row
    {
        QString Address; // empty: the row of the other senders
        quint16 Port = 0;
        quint32 AddressKey = 0;
        QString Mac;
        quint64 Datagrams = 0;
        quint64 Bytes = 0;
        quint64 BadChecksums = 0;
        double Rate = 0;
        qint64 FirstSeenWallMs = 0;
        qint64 LastSeenWallMs = 0;
    };
    QVariant SortValue(const Row &R, int Column) const;

    std::vector<Row> FRows;
};
