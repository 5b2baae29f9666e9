/*
 * A table model over the discovered controllers. SetEntries replaces all rows with a model reset,
 * SetCounts fills the count columns of the rows whose address matches, and data turns each row
 * into display text.
 */
#include "finder/ControllerListModel.h"

int ControllerListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, and columnCount keeps the same rule.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int ControllerListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ControllerListModel::data(const QModelIndex &index, int role) const
{
    // Only display text is given; a row beyond the list gives nothing.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FRows.size())
        return {};
    const FoundController &c = FRows[index.row()];
    switch (index.column()) {
    case ColIP:
        return c.Entry.IP;
    case ColMAC:
        return c.Entry.MAC;
    case ColType:
        return c.Entry.Word;
    case ColInfo:
        return c.Entry.Info;
    case ColModules:
        // Empty until SetCounts reaches the row; "?" once it has, but the controller did not
        // answer.
        if (!c.CountsRead)
            return QString();
        return c.Modules < 0 ? QStringLiteral("?") : QString::number(c.Modules);
    case ColChannels:
        if (!c.CountsRead)
            return QString();
        return c.Modules < 0 ? QStringLiteral("?") : ChannelsText(c.Channels, c.Total);
    default:
        return {};
    }
}

QVariant ControllerListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const titles[ColumnCount] = {"IP Address",  "MAC Address", "Type",
                                                    "Information", "Modules",     "Channels"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(titles[section]);
}

void ControllerListModel::SetEntries(const QList<ControllerAnswers::DiscoveryEntry> &Entries)
{
    beginResetModel();
    FRows.clear();
    for (const ControllerAnswers::DiscoveryEntry &e : Entries) {
        FoundController c;
        c.Entry = e;
        FRows.append(c);
    }
    endResetModel();
}

void ControllerListModel::SetCounts(const QString &IP, int Modules, const QStringList &Channels,
                                    int Total)
{
    // Every row with this address is updated, not only the first, in case the list holds the
    // address more than once.
    for (int row = 0; row < FRows.size(); ++row) {
        FoundController &c = FRows[row];
        if (c.Entry.IP != IP)
            continue;
        c.CountsRead = true;
        c.Modules = Modules;
        c.Channels = Channels;
        c.Total = Total;
        // Only the two count columns change, so only they are repainted.
        emit dataChanged(index(row, ColModules), index(row, ColChannels));
    }
}

QString ControllerListModel::ChannelsText(const QStringList &Channels, int Total)
{
    QStringList parts;
    bool unanswered = false;
    for (const QString &c : Channels) {
        // toInt gives 0 for text that is no number, so only a negative count marks a missing
        // answer.
        const bool missing = c.toInt() < 0;
        unanswered = unanswered || missing;
        parts << (missing ? QStringLiteral("?") : c);
    }
    const QString sum = unanswered ? QStringLiteral("?") : QString::number(Total);
    // A single entry shows only the sum: {"6"} with Total 6 gives "6", while {"6","-1"} gives "6 +
    // ? = ?".
    return parts.size() <= 1 ? sum
                             : parts.join(QStringLiteral(" + ")) + QStringLiteral(" = ") + sum;
}
