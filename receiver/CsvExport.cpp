#include "receiver/CsvExport.h"

#include "receiver/PacketListModel.h"
#include "platform/CodePage.h"

#include <QSaveFile>

QString CsvExport::WithCsvExtension(const QString &FileName)
{
    if (FileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        return FileName;
    return FileName + QStringLiteral(".csv");
}

QByteArray CsvExport::Content(const PacketListModel &List, const QString &Delimiter,
                              bool DataAsString)
{
    const QByteArray delimiter = ToSystemCodePage(Delimiter);
    const int fourth = DataAsString ? PacketListModel::ColData : PacketListModel::ColOtherForm;
    const int fifth = DataAsString ? PacketListModel::ColOtherForm : PacketListModel::ColData;
    const int fields[] = {PacketListModel::ColDateTime, PacketListModel::ColSender,
                          PacketListModel::ColMac, fourth, fifth};
    QByteArray out;
    for (int row = 0; row < List.StoredRows(); ++row) {
        for (int f = 0; f < 5; ++f) {
            if (f > 0)
                out += delimiter;
            out += ToSystemCodePage(List.CellText(row, fields[f]));
        }
        out += "\r\n";
    }
    return out;
}

bool CsvExport::SaveListToCsv(const PacketListModel &List, const QString &FileName,
                              const QString &Delimiter, bool DataAsString)
{
    const QByteArray content = Content(List, Delimiter, DataAsString);
    QSaveFile file(FileName);
    // A folder the user may not write, holding a file the user may: no temporary file can go
    // beside it, so the file is rewritten in place rather than not at all.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
