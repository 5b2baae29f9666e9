#pragma once

#include "receiver/ReceiverStatistics.h"

#include <QWidget>

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class SenderStatisticsModel;

// The statistics panel beside the packet list: the receiver's totals and its table of senders,
// sortable by any column.
class StatisticsPanel : public QWidget
{
    Q_OBJECT
public:
    explicit StatisticsPanel(QWidget *parent = nullptr);

    // Shows the figures as they stand; NowMs on the statistics' clock.
    void Refresh(const TReceiverStatistics &Statistics, qint64 NowMs, qint64 NowWallMs);

    SenderStatisticsModel *Senders() const { return FModel; }
    QSortFilterProxyModel *SortedSenders() const { return FSorted; }

    QLabel *lReceivedCount;
    QLabel *lListedCount;
    QLabel *lKeepAliveCount;
    QLabel *lOwnCount;
    QLabel *lEmptyCount;
    QLabel *lBadChecksumCount;
    QLabel *lDroppedCount;
    QTableView *lvSenders;

private:
    SenderStatisticsModel *FModel;
    QSortFilterProxyModel *FSorted;
};
