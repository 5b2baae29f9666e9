/*
 * Builds CSV bytes from the packet list's stored rows and hands them to WriteFileAtomically.
 * Content picks five columns per row, converts the delimiter once and each cell to the system code
 * page, and joins them.
 */
#include "receiver/CsvExport.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "receiver/PacketListModel.h"

QString CsvExport::WithCsvExtension(const QString &FileName)
{
    if (FileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return FileName;
    return FileName + QStringLiteral(".csv");
}

QByteArray CsvExport::Content(const PacketListModel &List, const QString &Delimiter,
                              bool DataAsString, const std::vector<int> *Rows)
{
    const QByteArray delimiter = ToSystemCodePage(Delimiter);
    // Which of ColData and ColOtherForm holds the text form depends on DataAsString, so the two
    // are swapped to keep the text form fourth and the hex form fifth.
    const int fourth = DataAsString ? PacketListModel::ColData : PacketListModel::ColOtherForm;
    const int fifth = DataAsString ? PacketListModel::ColOtherForm : PacketListModel::ColData;
    const int fields[] = {PacketListModel::ColDateTime, PacketListModel::ColSender,
                          PacketListModel::ColMac, fourth, fifth};
    QByteArray out;
    const auto writeRow = [&](int row) {
        for (int f = 0; f < 5; ++f) {
            if (f > 0)
                out += delimiter;
            out += ToSystemCodePage(List.CellText(row, fields[f]));
        }
        out += "\r\n";
    };
    if (Rows) {
        // Rows are written in the given order, a duplicate index twice; indices outside the stored
        // rows are skipped without notice.
        for (const int row : *Rows) {
            if (row >= 0 && row < List.StoredRows())
                writeRow(row);
        }
    } else {
        for (int row = 0; row < List.StoredRows(); ++row)
            writeRow(row);
    }
    return out;
}

bool CsvExport::SaveListToCsv(const PacketListModel &List, const QString &FileName,
                              const QString &Delimiter, bool DataAsString,
                              const std::vector<int> *Rows)
{
    return WriteFileAtomically(FileName, Content(List, Delimiter, DataAsString, Rows));
}
