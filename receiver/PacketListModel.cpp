/*
 * Keeps every appended datagram as a fixed-size record in a block store, with its bytes packed
 * into 4 MiB chunks and its sender and MAC texts interned into tables, and builds cell texts only
 * when the view or an export asks for them. Append only stores a row. Publish then reveals all
 * rows stored since the last call in one insertion, or, while filtering, passes them through the
 * filter and appends the survivors to FVisible. SetFilter resets the view and filters every
 * published row again. Clear empties everything and makes the filter forget its per-sender
 * decisions, because the ids restart at zero.
 */
#include "receiver/PacketListModel.h"

#include "common/PacketForms.h"
#include "common/ProgramFormats.h"
#include "receiver/PacketFilter.h"

#include <QDateTime>
#include <cstring>

namespace {

struct ColumnInfo
{
    const char *Caption;
    int Width;
};

// Captions and designed widths in the order of the Column enum; the two hidden columns have width
// 0.
constexpr ColumnInfo Columns[PacketListModel::ColumnCount] = {
    {"No.", 70},
    {"Date & Time", 130},
    {"Sender IP Address", 140},
    {"Sender MAC Address", 140},
    {"Packet Data", 420},
    {"CRC", 0},
    {"HexOrString", 0},
};

} // namespace

PacketListModel::PacketListModel(QObject *parent)
    : QAbstractTableModel(parent), FFilter(std::make_unique<PacketFilter>())
{}

PacketListModel::~PacketListModel() = default;

int PacketListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Rows that are stored but not yet published are never counted, whether the model is filtering
    // or not.
    return FFiltering ? static_cast<int>(FVisible.size()) : FPublished;
}

int PacketListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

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

quint32 PacketListModel::Intern(QStringList &Table, QHash<QString, quint32> &Index,
                                const QString &Text)
{
    const auto it = Index.constFind(Text);
    if (it != Index.constEnd())
        return it.value();
    const auto id = static_cast<quint32>(Table.size());
    Table.append(Text);
    Index.insert(Text, id);
    return id;
}

void PacketListModel::Append(const NewRow &Row)
{
    // Row.Length excludes the checksum when CrcTrailer is set, so the two bytes are added back and
    // the whole datagram is stored. A 12-byte datagram arrives as length 10 plus trailer 2 and is
    // stored as 12. The clamp keeps the length within the quint16 field.
    const qsizetype trailer = Row.CrcTrailer && Row.Length >= 0 ? 2 : 0;
    const qsizetype length = std::clamp<qsizetype>(Row.Length + trailer, 0, 0xFFFF);
    quint64 offset = 0; // an empty data part owns no bytes
    if (length > 0) {
        // A payload never straddles two chunks; the tail of a chunk that is too short is left
        // unused. FChunkUsed starts at ChunkSize, so the first payload always opens a chunk.
        if (FChunkUsed + length > ChunkSize) {
            // Not zeroed: its pages are touched as rows fill them, not all at once here.
            FChunks.push_back(std::make_unique_for_overwrite<char[]>(ChunkSize));
            FChunkUsed = 0;
        }
        // One global position that Payload splits back by division and remainder: chunk index 2
        // with 100 bytes used gives 2 * 4194304 + 100 = 8388708.
        offset = static_cast<quint64>(FChunks.size() - 1) * ChunkSize + FChunkUsed;
        std::memcpy(FChunks.back().get() + FChunkUsed, Row.Data, static_cast<size_t>(length));
        FChunkUsed += length;
    }

    Record r{};
    r.TimeMs = Row.TimeMs;
    // With no arrival time given, TimeMs converted to microseconds stands in for it.
    r.ArrivedUs = Row.ArrivedUs != 0 ? Row.ArrivedUs : Row.TimeMs * 1000;
    r.Offset = offset;
    // A stream comes from few senders, mostly one after another from the same: the last
    // sender's entry is tried before the table's index.
    if (FLastSenderValid && Row.Sender == FAddresses[FLastSender]) {
        r.Sender = FLastSender;
    } else {
        r.Sender = Intern(FAddresses, FAddressIndex, Row.Sender);
        FLastSender = r.Sender;
        FLastSenderValid = true;
    }
    // MAC id 0 means no MAC address, so an empty text is never interned. FLastMac of 0 skips the
    // shortcut until a real MAC address has been seen.
    if (Row.Mac.isEmpty())
        r.Mac = 0;
    else if (FLastMac != 0 && Row.Mac == FMacs[FLastMac])
        r.Mac = FLastMac;
    else
        r.Mac = FLastMac = Intern(FMacs, FMacIndex, Row.Mac);
    r.Port = Row.Port;
    r.Length = static_cast<quint16>(length);
    r.Flags = static_cast<quint8>((Row.CrcOk ? FlagCrcOk : 0) |
                                  (Row.TextInColumn4 ? FlagTextInColumn4 : 0) |
                                  (trailer > 0 && length >= trailer ? FlagCrcTrailer : 0));
    FRows.push_back(r);
}

void PacketListModel::Publish()
{
    const int stored = StoredRows();
    // With nothing new, no rows are inserted and RowsPublished is not emitted.
    if (stored == FPublished)
        return;
    if (FFiltering) {
        FilterPublished(FPublished, stored);
    } else {
        beginInsertRows(QModelIndex(), FPublished, stored - 1);
        FPublished = stored;
        endInsertRows();
    }
    emit RowsPublished();
}

void PacketListModel::FilterPublished(int From, int To)
{
    const size_t before = FVisible.size();
    std::vector<int> added;
    FFilter->Select(*this, From, To, added);
    // FPublished advances even when no row passes, so these rows are not filtered again on the
    // next Publish; only SetFilter looks at them again.
    FPublished = To;
    if (added.empty())
        return;
    // The passing rows go after the existing view rows, so the rows already shown keep their view
    // numbers.
    beginInsertRows(QModelIndex(), static_cast<int>(before),
                    static_cast<int>(before + added.size()) - 1);
    FVisible.insert(FVisible.end(), added.begin(), added.end());
    endInsertRows();
}

void PacketListModel::SetFilter(const PacketFilter &Filter)
{
    // A reset is used because a new filter can change which rows are visible anywhere in the list,
    // not only at its end.
    beginResetModel();
    *FFilter = Filter;
    FFiltering = !FFilter->IsEmpty();
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<int>().swap(FVisible);
    if (FFiltering)
        FFilter->Select(*this, 0, FPublished, FVisible);
    endResetModel();
}

int PacketListModel::StoredRow(int ViewRow) const
{
    if (ViewRow < 0 || ViewRow >= rowCount())
        return -1;
    // Returns -1 for a view row outside the current row count.
    return FFiltering ? FVisible[static_cast<size_t>(ViewRow)] : ViewRow;
}

std::vector<int> PacketListModel::VisibleRows() const
{
    if (FFiltering)
        return FVisible;
    std::vector<int> all(static_cast<size_t>(FPublished));
    for (int i = 0; i < FPublished; ++i)
        all[static_cast<size_t>(i)] = i;
    return all;
}

void PacketListModel::Clear()
{
    beginResetModel();
    FRows.clear();
    FChunks.clear();
    // Setting FChunkUsed to ChunkSize makes the next Append open a fresh chunk, as at
    // construction.
    FChunkUsed = ChunkSize;
    FAddresses.clear();
    FAddressIndex.clear();
    // The MAC table gets back its single empty entry, so that id 0 still means no MAC address.
    FMacs = QStringList{QString()};
    FMacIndex.clear();
    FLastSenderValid = false;
    FLastMac = 0;
    FFilter->ForgetSenders(); // the tables above number their values from the start again
    FPublished = 0;
    std::vector<int>().swap(FVisible);
    endResetModel();
}

const char *PacketListModel::Payload(const Record &r) const
{
    // A zero-length row owns no bytes and has offset 0; returning null avoids indexing FChunks,
    // which may be empty.
    if (r.Length == 0)
        return nullptr;
    return FChunks[static_cast<size_t>(r.Offset / ChunkSize)].get() + r.Offset % ChunkSize;
}

qsizetype PacketListModel::ShownLength(const Record &r)
{
    // The stored length includes the 2-byte checksum when the flag is set; a stored 12 is shown as
    // 10.
    return (r.Flags & FlagCrcTrailer) ? r.Length - 2 : r.Length;
}

PacketListModel::RowFacts PacketListModel::Facts(int Row) const
{
    const Record &r = FRows[static_cast<size_t>(Row)];
    // There is no bounds check here: Row must be a stored row.
    return {Payload(r), r.Length, ShownLength(r), r.ArrivedUs,
            r.Sender,   r.Mac,    r.Port,         (r.Flags & FlagCrcOk) != 0};
}

bool PacketListModel::RowCrcOk(int Row) const
{
    return Row >= 0 && Row < StoredRows() && (FRows[static_cast<size_t>(Row)].Flags & FlagCrcOk);
}

QString PacketListModel::CellText(int Row, int Column) const
{
    if (Row < 0 || Row >= StoredRows())
        return {};
    const Record &r = FRows[static_cast<size_t>(Row)];
    const bool textFirst = r.Flags & FlagTextInColumn4;
    switch (Column) {
    case ColNumber:
        return QString::number(Row + 1); // numbering restarts exactly when the list is emptied
    case ColDateTime:
        return ProgramFormats::FormatDateTime(QDateTime::fromMSecsSinceEpoch(r.TimeMs));
    case ColSender:
        return FAddresses[static_cast<qsizetype>(r.Sender)] + u':' + QString::number(r.Port);
    case ColMac:
        return FMacs[static_cast<qsizetype>(r.Mac)];
    case ColData:
        // The text-or-hex choice was fixed by Append, so changing the option later leaves existing
        // rows as they were; column 6 shows the other form.
        return textFirst ? TextForm(Payload(r), ShownLength(r))
                         : HexForm(Payload(r), ShownLength(r));
    case ColCrc:
        return (r.Flags & FlagCrcOk) ? QStringLiteral("true") : QStringLiteral("false");
    case ColOtherForm:
        return textFirst ? HexForm(Payload(r), ShownLength(r))
                         : TextForm(Payload(r), ShownLength(r));
    default:
        return {};
    }
}

QVariant PacketListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // View rows are mapped to stored rows before CellText runs, so the number column shows the
    // stored row's number even while filtering.
    const int row = FFiltering ? FVisible[static_cast<size_t>(index.row())] : index.row();
    switch (role) {
    case Qt::DisplayRole:
        return CellText(row, index.column());
    case CrcOkRole:
        return RowCrcOk(row);
    default:
        return {};
    }
}
