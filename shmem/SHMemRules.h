#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The two variable tables of the shared memory window, apart from their widgets: columns, the
// seven data types and the editing rules. A row is the list of its cell texts in column order.
namespace SHMem {

enum Column
{
    ColName = 0,
    ColAddress = 1,
    ColType = 2,
    ColSize = 3,
    ColEndian = 4,
    ColValue = 5, // "Read Value" in the read table, "Value to Write" in the write table
    ColSet = 6,   // write table only: the "Set" button of a row with an unsent change
};

constexpr int ReadColumnCount = 6;
constexpr int WriteColumnCount = 7;
// A new table has 20 rows counting its title row.
constexpr int NewTableRows = 19;

// The spin editor's range for "Address" and "Size": the image's offsets.
constexpr int MaxOffset = 3071;

// "BYTE", "INT", "UINT", "DINT", "UDINT", "REAL", "STRING", in this order.
const QStringList &TypeNames();
// "LITTLE", "BIG".
const QStringList &EndianNames();
// The size choosing Type enters in "Size"; nothing for a text that names no type. Letter case
// does not matter.
std::optional<int> SizeOfType(const QString &Type);

// The read table: "Read Value" never opens, "Size" only for a STRING, the rest always.
bool ReadCellEditable(const QStringList &Row, int Column);
// The write table: each column opens only once the one before it holds text ("Size" only for a
// STRING); the button column never opens.
bool WriteCellEditable(const QStringList &Row, int Column);

// What entering Text into Column does to the rest of the row, in both tables: a non-empty
// "Data Type" fills "Size" when it names a type and an empty "Endian" with "LITTLE".
void ApplyEdit(QStringList &Row, int Column, const QString &Text);

// True when a write row has its address, type, size and endian: it gets a "Set" button.
bool WriteRowComplete(const QStringList &Row);

} // namespace SHMem
