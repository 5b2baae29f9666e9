#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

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
    };
    void Append(const NewRow &Row);
    // Tells the view about the rows appended since the last call.
    void Publish();
    // Rows appended, published or not.
    int StoredRows() const { return static_cast<int>(FRows.size()); }
    void Clear();

    // The text of one cell, as the list shows it.
    QString CellText(int Row, int Column) const;
    bool RowCrcOk(int Row) const;

private:
    struct Record
    {
        qint64 TimeMs;
        quint64 Offset; // into the payload chunks
        quint32 Sender; // index into FAddresses
        quint32 Mac;    // index into FMacs; 0: none
        quint16 Port;
        quint16 Length;
        quint8 Flags;
    };
    enum : quint8
    {
        FlagCrcOk = 1,
        FlagTextInColumn4 = 2
    };

    quint32 Intern(QStringList &Table, QHash<QString, quint32> &Index, const QString &Text);
    const char *Payload(const Record &r) const;

    static constexpr qsizetype ChunkSize = qsizetype{4} * 1024 * 1024;
    std::vector<Record> FRows;
    std::vector<std::unique_ptr<char[]>> FChunks;
    qsizetype FChunkUsed = ChunkSize;
    QStringList FAddresses;
    QHash<QString, quint32> FAddressIndex;
    QStringList FMacs{QString()};
    QHash<QString, quint32> FMacIndex;
    int FPublished = 0;
};
