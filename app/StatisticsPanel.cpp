/*
 * Lays out the statistics panel: a form of seven locale-formatted totals above a sender table that
 * shows SenderStatisticsModel through a sorting proxy. Refresh writes the totals and then hands
 * the same figures to the model, which the proxy keeps sorted.
 */
#include "app/StatisticsPanel.h"

#include "app/SenderStatisticsModel.h"
#include "common/Named.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

StatisticsPanel::StatisticsPanel(QWidget *parent)
    : QWidget(parent), FModel(new SenderStatisticsModel(this)),
      FSorted(new QSortFilterProxyModel(this))
{
    setObjectName(QStringLiteral("StatisticsPanel"));
    auto *totals = new QFormLayout;
    totals->setLabelAlignment(Qt::AlignLeft);
    // The panel ends at the window's edge: right-aligned numbers need room before it.
    totals->setContentsMargins(0, 0, 6, 0);
    // Each total shows "0" until the first Refresh and is right-aligned so the digits line up in
    // the form's value column.
    const auto count = [&](const char *Name, const QString &Caption) {
        auto *l = Named(new QLabel(QStringLiteral("0")), Name);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        totals->addRow(Caption, l);
        return l;
    };
    lReceivedCount = count("lReceivedCount", QStringLiteral("Received by the listener:"));
    lListedCount = count("lListedCount", QStringLiteral("Listed:"));
    lKeepAliveCount = count("lKeepAliveCount", QStringLiteral("Not listed, keep-alives:"));
    lOwnCount = count("lOwnCount", QStringLiteral("Not listed, own datagrams:"));
    lEmptyCount = count("lEmptyCount", QStringLiteral("Not listed, empty:"));
    lBadChecksumCount = count("lBadChecksumCount", QStringLiteral("Bad checksums:"));
    lDroppedCount = count("lDroppedCount", QStringLiteral("Dropped by the kernel:"));

    FSorted->setSourceModel(FModel);
    // Sorts on the raw numbers rather than the locale text, in which "987" would sort above
    // "1,234".
    FSorted->setSortRole(SenderStatisticsModel::SortRole);
    // Re-sorts as Refresh changes and inserts rows, keeping the current sort column.
    FSorted->setDynamicSortFilter(true);
    lvSenders = Named(new QTableView, "lvSenders");
    lvSenders->setModel(FSorted);
    lvSenders->setSortingEnabled(true);
    // The busiest senders come first until the user clicks another header.
    lvSenders->sortByColumn(SenderStatisticsModel::ColDatagrams, Qt::DescendingOrder);
    lvSenders->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSenders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSenders->verticalHeader()->setVisible(false);
    // Rows are a little taller than one line of the view's font; this is set once, at
    // construction.
    lvSenders->verticalHeader()->setDefaultSectionSize(lvSenders->fontMetrics().height() + 4);
    lvSenders->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 0, 0, 0);
    column->addLayout(totals);
    // A stretch of 1 lets the table take all the height the totals leave.
    column->addWidget(lvSenders, 1);
}

void StatisticsPanel::Refresh(const TReceiverStatistics &Statistics, qint64 NowMs, qint64 NowWallMs)
{
    const TReceiverStatistics::Totals &t = Statistics.Counts();
    const QLocale locale;
    const std::pair<QLabel *, quint64> shown[] = {
        {lReceivedCount, t.Received},    {lListedCount, t.Listed},
        {lKeepAliveCount, t.KeepAlives}, {lOwnCount, t.OwnDatagrams},
        {lEmptyCount, t.Empty},          {lBadChecksumCount, t.BadChecksums},
        {lDroppedCount, t.KernelDrops},
    };
    for (const auto &[label, value] : shown)
        label->setText(locale.toString(value));
    // Totals are written first and the sender rows after, both from the same Statistics, so one
    // refresh shows a single moment.
    FModel->Refresh(Statistics, NowMs, NowWallMs);
}
