/*
 * Decides for each table row which cells may be edited, and fills dependent cells after an edit,
 * using the seven type names and their sizes.
 */
#include "shmem/SHMemRules.h"

namespace SHMem {

namespace {

QString Cell(const QStringList &Row, int Column)
{
    return Row.value(Column);
}

bool IsString(const QStringList &Row)
{
    return Cell(Row, ColType) == QLatin1String("STRING");
}

} // namespace

const QStringList &TypeNames()
{
    static const QStringList names{"BYTE", "INT", "UINT", "DINT", "UDINT", "REAL", "STRING"};
    return names;
}

const QStringList &EndianNames()
{
    static const QStringList names{"LITTLE", "BIG"};
    return names;
}

std::optional<int> SizeOfType(const QString &Type)
{
    // This array matches TypeNames index for index, so STRING gets 80.
    static const int sizes[] = {1, 2, 2, 4, 4, 4, 80};
    const QStringList &names = TypeNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].compare(Type, Qt::CaseInsensitive) == 0)
            return sizes[i];
    return std::nullopt;
}

bool ReadCellEditable(const QStringList &Row, int Column)
{
    if (Column == ColValue)
        return false;
    if (Column == ColSize)
        return IsString(Row); // exactly "STRING", as the size of the other types is fixed
    return Column >= 0 && Column < ReadColumnCount;
}

bool WriteCellEditable(const QStringList &Row, int Column)
{
    switch (Column) {
    case ColName:
    case ColAddress:
        return true;
    case ColType:
        // Each write column unlocks from the one before it, so clearing Address locks Type again.
        return !Cell(Row, ColAddress).isEmpty();
    case ColSize:
        return IsString(Row);
    case ColEndian:
        return !Cell(Row, ColSize).isEmpty();
    case ColValue:
        return !Cell(Row, ColEndian).isEmpty();
    default:
        return false;
    }
}

void ApplyEdit(QStringList &Row, int Column, const QString &Text)
{
    // Padding up to ColEndian first keeps the Row[ColSize] and Row[ColEndian] writes below in
    // range; a Column past the end is ignored.
    while (Row.size() <= ColEndian)
        Row.append(QString());
    if (Column >= 0 && Column < Row.size())
        Row[Column] = Text;
    if (Column != ColType || Text.isEmpty())
        return;
    // For example, choosing "DINT" sets Size to "4" and fills an empty Endian with "LITTLE"; a
    // type name that is not known only fills Endian.
    if (const std::optional<int> size = SizeOfType(Text))
        Row[ColSize] = QString::number(*size);
    if (Row[ColEndian].isEmpty())
        Row[ColEndian] = EndianNames().first();
}

bool WriteRowComplete(const QStringList &Row)
{
    for (int c : {ColAddress, ColType, ColSize, ColEndian})
        if (Cell(Row, c).isEmpty())
            return false;
    return true;
}

} // namespace SHMem
