#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The files of the shared memory window's tables. A table is its rows of cell texts, the title
// row first, as the grid holds them. Two formats: CSV, and the program's own cell file for
// every other extension. Both are UTF-8; a file that is not valid UTF-8 is read as ISO-8859-1,
// as files from older Windows tools are.
namespace SHMemTableFile {

using Rows = QList<QStringList>;

enum class Format
{
    Csv,
    Cells,
};

// ".CSV" exactly, in upper case, means CSV; any other extension, ".csv" included, the cell file.
Format FormatFor(const QString &FileName);

// One line per row, cells separated by commas; a cell holding a comma, a double quote or a line
// break is enclosed in double quotes, its quotes doubled. Lines end in CR LF.
QByteArray ToCsv(const Rows &Table);
// Every line of Data; a quote left open runs to the end of the file.
Rows FromCsv(const QByteArray &Data);

// A first line naming the format, then one line per row with the cells separated by tabs;
// backslash, tab, line feed and carriage return inside a cell are written \\, \t, \n and \r.
QByteArray ToCells(const Rows &Table);
// Nothing, with the reason in *Error, for a file that is not a cell file.
std::optional<Rows> FromCells(const QByteArray &Data, QString *Error = nullptr);

// Writes the file atomically; false with the reason in *Error when it could not be written.
bool Save(const QString &FileName, Format Kind, const Rows &Table, QString *Error = nullptr);
// Nothing, with the reason in *Error, when the file cannot be read or is not of the format.
std::optional<Rows> Load(const QString &FileName, Format Kind, QString *Error = nullptr);

// True when no cell below the title row holds text: a table nobody has filled.
bool IsEmpty(const Rows &Table);

// Where the window keeps its tables between sessions: "BRTallyport/Data" in the machine-wide
// data folder, with the files "SHMemTable.CSV" (read table) and "SHWriteTable.CSV" (write table).
QString StoredTablesFolder();
inline constexpr const char *ReadTableFile = "SHMemTable.CSV";
inline constexpr const char *WriteTableFile = "SHWriteTable.CSV";

} // namespace SHMemTableFile
