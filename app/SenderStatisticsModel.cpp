/*
 * Table model over a snapshot of TReceiverStatistics' sender rows. Refresh copies each sender into
 * a Row and converts its times to wall-clock milliseconds. data then serves the display text from
 * CellText, the raw values from SortValue under SortRole, and right alignment for the counters.
 * Between refreshes the rows do not change.
 */
#include "app/SenderStatisticsModel.h"

#include "common/ProgramFormats.h"
#include "platform/Ipv4.h"

#include <QLocale>

SenderStatisticsModel::SenderStatisticsModel(QObject *parent) : QAbstractTableModel(parent) {}

int SenderStatisticsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int SenderStatisticsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SenderStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColSender:
        return QStringLiteral("Sender");
    case ColMac:
        return QStringLiteral("MAC Address");
    case ColDatagrams:
        return QStringLiteral("Datagrams");
    case ColRate:
        return QStringLiteral("Datagrams/s (5 s)");
    case ColBytes:
        return QStringLiteral("Bytes");
    case ColBadChecksums:
        return QStringLiteral("Bad Checksums");
    case ColFirstSeen:
        return QStringLiteral("First Seen");
    case ColLastSeen:
        return QStringLiteral("Last Seen");
    default:
        return {};
    }
}

QString SenderStatisticsModel::CellText(int RowIndex, int Column) const
{
    // An out-of-range row gives an empty string, so callers need not check rowCount first.
    if (RowIndex < 0 || RowIndex >= rowCount())
        return {};
    const Row &r = FRows[static_cast<size_t>(RowIndex)];
    const QLocale locale;
    switch (Column) {
    case ColSender:
        // The row with an empty address stands for the other senders and shows no port.
        return r.Address.isEmpty() ? QStringLiteral("(other senders)")
                                   : r.Address + u':' + QString::number(r.Port);
    case ColMac:
        return r.Mac;
    case ColDatagrams:
        return locale.toString(r.Datagrams);
    case ColRate:
        return locale.toString(r.Rate, 'f', 1);
    case ColBytes:
        return locale.toString(r.Bytes);
    case ColBadChecksums:
        return locale.toString(r.BadChecksums);
    case ColFirstSeen:
        return ProgramFormats::FormatDateTime(QDateTime::fromMSecsSinceEpoch(r.FirstSeenWallMs));
    case ColLastSeen:
        return ProgramFormats::FormatDateTime(QDateTime::fromMSecsSinceEpoch(r.LastSeenWallMs));
    default:
        return {};
    }
}

QVariant SenderStatisticsModel::SortValue(const Row &R, int Column) const
{
    switch (Column) {
    case ColSender:
        // The address goes in the upper bits and the port in the lowest 16, so one number sorts by
        // address and then by port: key 1 and port 5 give 0x10005. An address that did not parse
        // has key 0 and sorts first.
        return (static_cast<quint64>(R.AddressKey) << 16) | R.Port;
    case ColMac:
        return R.Mac;
    case ColDatagrams:
        return R.Datagrams;
    case ColRate:
        return R.Rate;
    case ColBytes:
        return R.Bytes;
    case ColBadChecksums:
        return R.BadChecksums;
    case ColFirstSeen:
        return R.FirstSeenWallMs;
    case ColLastSeen:
        return R.LastSeenWallMs;
    default:
        return {};
    }
}

QVariant SenderStatisticsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return CellText(index.row(), index.column());
    if (role == SortRole)
        return SortValue(FRows[static_cast<size_t>(index.row())], index.column());
    // By the enum's order this range covers the four counters Datagrams, Rate, Bytes and
    // BadChecksums.
    if (role == Qt::TextAlignmentRole && index.column() >= ColDatagrams &&
        index.column() <= ColBadChecksums)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

void SenderStatisticsModel::Refresh(const TReceiverStatistics &Statistics, qint64 NowMs,
                                    qint64 NowWallMs)
{
    const std::vector<TReceiverStatistics::Sender> &senders = Statistics.Senders();
    const auto made = [&](const TReceiverStatistics::Sender &s) {
        Row r;
        r.Address = s.Address;
        r.Port = s.Port;
        std::uint32_t key = 0;
        r.AddressKey = ParseDottedQuad(s.Address, key) ? key : 0;
        r.Mac = s.Mac;
        r.Datagrams = s.Datagrams;
        r.Bytes = s.Bytes;
        r.BadChecksums = s.BadChecksums;
        r.Rate = TReceiverStatistics::RatePerSecond(s, NowMs);
        // Converts from the statistics' clock to the epoch by keeping the same age: NowMs 10000
        // and FirstSeenMs 4000 give NowWallMs minus 6000.
        r.FirstSeenWallMs = NowWallMs - (NowMs - s.FirstSeenMs);
        r.LastSeenWallMs = NowWallMs - (NowMs - s.LastSeenMs);
        return r;
    };
    // A row that now names another sender means the statistics were reset in between.
    bool sameRows = senders.size() >= FRows.size();
    for (size_t i = 0; sameRows && i < FRows.size(); ++i)
        sameRows = FRows[i].Port == senders[i].Port && FRows[i].Address == senders[i].Address;
    if (!sameRows) {
        beginResetModel();
        FRows.clear();
        for (const auto &s : senders)
            FRows.push_back(made(s));
        endResetModel();
        return;
    }
    const size_t known = FRows.size();
    for (size_t i = 0; i < known; ++i)
        FRows[i] = made(senders[i]);
    // One signal covers every known row and column, since any figure may have changed. It is
    // skipped when there are no rows, which would make the range invalid.
    if (known > 0)
        emit dataChanged(index(0, 0), index(static_cast<int>(known) - 1, ColumnCount - 1));
    if (senders.size() > known) {
        // Senders beyond the known rows are new; they are appended in one insertion covering rows
        // known to senders.size() - 1.
        beginInsertRows({}, static_cast<int>(known), static_cast<int>(senders.size()) - 1);
        for (size_t i = known; i < senders.size(); ++i)
            FRows.push_back(made(senders[i]));
        endInsertRows();
    }
}
