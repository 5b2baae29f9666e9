#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

class PacketFilter;

// The packet list: one row per listed datagram, only ever appended. Rows are compact records;
// their texts are made when the view asks for them. Columns 5 (CRC verdict) and 6 (the other
// data form) are hidden in the view and carry data for colouring, the memo and the CSV export.
//
// Appended rows reach the view in batches: Publish() tells it about every row appended since the
// last call, so a burst costs one insertion per batch, not one per row.
class PacketListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The checksum verdict of a row as a Boolean, for the view's row colours.
    static constexpr int CrcOkRole = Qt::UserRole + 1;

    enum Column
    {
        ColNumber,
        ColDateTime,
        ColSender,
        ColMac,
        ColData,
        ColCrc,
        ColOtherForm,
        ColumnCount
    };

    explicit PacketListModel(QObject *parent = nullptr);
    ~PacketListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    static int DesignedWidth(int Column);

    struct NewRow
    {
        const char *Data = nullptr; // the data part: what column 4 and 6 show
        qsizetype Length = 0;
        QString Sender; // address text
        quint16 Port = 0;
        QString Mac; // empty when the look-up failed
        bool CrcOk = true;
        bool TextInColumn4 = true; // "Data as String" when the row was made
        qint64 TimeMs = 0;         // when the row was made, ms since the epoch
        // The two bytes after the data part are its checksum: never shown, kept so that an
        // export carries the datagram as it arrived.
        bool CrcTrailer = false;
        // When the datagram arrived, us since the epoch; 0: TimeMs.
        qint64 ArrivedUs = 0;
    };
    void Append(const NewRow &Row);
    // Tells the view about the rows appended since the last call.
    void Publish();
    // Rows appended, published or not.
    int StoredRows() const { return static_cast<int>(FRows.size()); }
    // Rows published, shown or filtered out.
    int PublishedRows() const { return FPublished; }
    void Clear();

    // The text of one cell, as the list shows it.
    QString CellText(int Row, int Column) const;
    bool RowCrcOk(int Row) const;

    // One stored row as the exports and the filter read it, without making any text.
    struct RowFacts
    {
        const char *Datagram; // the whole datagram as it arrived
        qsizetype DatagramLength;
        qsizetype DataLength; // the part the list shows: the datagram without its trailer
        qint64 ArrivedUs;
        quint32 SenderId; // index into SenderTable()
        quint32 MacId;    // index into MacTable(); 0: none
        quint16 Port;
        bool CrcOk;
    };
    RowFacts Facts(int Row) const;
    // The distinct sender addresses and MAC texts of the rows; MacTable()[0] is empty.
    const QStringList &SenderTable() const { return FAddresses; }
    const QStringList &MacTable() const { return FMacs; }

    // The view shows only the published rows the filter lets through, in list order; the rows
    // keep their numbers, and rows published later are filtered as they come. An empty filter
    // shows every row. Stored rows (CellText, Facts, the CSV export) are not affected.
    void SetFilter(const PacketFilter &Filter);
    const PacketFilter &Filter() const { return *FFilter; }
    bool Filtering() const { return FFiltering; }
    // The stored row a row of the view shows.
    int StoredRow(int ViewRow) const;
    // The stored rows the view shows.
    std::vector<int> VisibleRows() const;

signals:
    // Publish() added rows to the list, whether the filter lets any of them into the view or
    // not: what counts the list's rows listens here, not to rowsInserted.
    void RowsPublished();

private:
    struct Record
    {
        qint64 TimeMs;
        qint64 ArrivedUs;
        quint64 Offset; // into the payload chunks
        quint32 Sender; // index into FAddresses
        quint32 Mac;    // index into FMacs; 0: none
        quint16 Port;
        quint16 Length; // of the whole datagram, trailer included
        quint8 Flags;
    };
    enum : quint8
    {
        FlagCrcOk = 1,
        FlagTextInColumn4 = 2,
        FlagCrcTrailer = 4 // the last two stored bytes are the checksum, not shown
    };

    quint32 Intern(QStringList &Table, QHash<QString, quint32> &Index, const QString &Text);
    const char *Payload(const Record &r) const;
    static qsizetype ShownLength(const Record &r);
    void FilterPublished(int From, int To);

    static constexpr qsizetype ChunkSize = qsizetype{4} * 1024 * 1024;
    // The records in blocks of a fixed size. A growing vector copied all of them at each
    // doubling, tens of ms of page faults and copying for millions of rows, in which the window
    // did not answer; a new block costs the same whatever the list holds.
    class RowStore
    {
    public:
        static constexpr size_t BlockRows = 65536;
        size_t size() const { return FSize; }
        const Record &operator[](size_t Index) const
        {
            return FBlocks[Index / BlockRows][Index % BlockRows];
        }
        void push_back(const Record &R)
        {
            if (FSize == FBlocks.size() * BlockRows)
                FBlocks.push_back(std::make_unique_for_overwrite<Record[]>(
                    BlockRows)); // untouched pages take no memory
            FBlocks[FSize / BlockRows][FSize % BlockRows] = R;
            ++FSize;
        }
        void clear()
        {
            std::vector<std::unique_ptr<Record[]>>().swap(FBlocks);
            FSize = 0;
        }

    private:
        std::vector<std::unique_ptr<Record[]>> FBlocks;
        size_t FSize = 0;
    };
    RowStore FRows;
    std::vector<std::unique_ptr<char[]>> FChunks;
    qsizetype FChunkUsed = ChunkSize;
    QStringList FAddresses;
    QHash<QString, quint32> FAddressIndex;
    QStringList FMacs{QString()};
    QHash<QString, quint32> FMacIndex;
    quint32 FLastSender = 0; // the entries of the last appended row, when valid
    bool FLastSenderValid = false;
    quint32 FLastMac = 0; // 0: none
    int FPublished = 0;
    std::unique_ptr<PacketFilter> FFilter;
    bool FFiltering = false;
    std::vector<int> FVisible; // while filtering: the stored rows the view shows
};
