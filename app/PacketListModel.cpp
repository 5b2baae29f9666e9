/*
 * Serves a table model with a fixed set of columns and no rows: rowCount always answers zero and
 * data always answers nothing. Only the horizontal captions and the designed column widths come
 * from the Columns table.
 */
#include "app/PacketListModel.h"

namespace {

struct ColumnInfo
{
    const char *Caption;
    int Width;
};

// A width of 0 means the column has no designed width; DesignedWidth also returns 0 for indexes
// outside the table.
constexpr ColumnInfo Columns[PacketListModel::ColumnCount] = {
    {"No.", 70},           {"Date & Time", 130}, {"Sender IP Address", 140},
    {"Sender MAC Address", 140}, {"Packet Data", 420}, {"CRC", 0},
    {"HexOrString", 0},
};

} // namespace

PacketListModel::PacketListModel(QObject *parent) : QAbstractTableModel(parent) {}

int PacketListModel::rowCount(const QModelIndex &) const { return 0; }

int PacketListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PacketListModel::data(const QModelIndex &, int) const { return {}; }

QVariant PacketListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(Columns[section].Caption);
}

int PacketListModel::DesignedWidth(int Column)
{
    return Column >= 0 && Column < ColumnCount ? Columns[Column].Width : 0;
}
