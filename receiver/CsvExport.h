#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class PacketListModel;

// The packet list as a CSV file: per row the date and time, the sender, the MAC address, the
// text form and the hex form, joined by the delimiter exactly as given. No header, no quoting,
// CR LF after every line, in the system's 8-bit code page.
class CsvExport
{
public:
    // Appends ".csv" unless the name already ends in ".csv" in any letter case.
    static QString WithCsvExtension(const QString &FileName);

    // DataAsString: the setting at the time of saving; it decides which hidden column is which.
    // Rows: the stored rows to write, in this order; every row when null.
    static QByteArray Content(const PacketListModel &List, const QString &Delimiter,
                              bool DataAsString, const std::vector<int> *Rows = nullptr);

    // Writes the file atomically where its folder allows it, so that a failed save leaves an
    // existing file as it was; in a folder the user may not write, over a file the user may,
    // rewrites the file in place.
    static bool SaveListToCsv(const PacketListModel &List, const QString &FileName,
                              const QString &Delimiter, bool DataAsString,
                              const std::vector<int> *Rows = nullptr);
};
