/*
 * Implements the row's cell access and the stateless rules of the monitor table. Each function
 * works only on the rows or texts passed to it. Whether a type is "BIT" and whether a registry is
 * a bit area are both judged through MonitorCodec's TypeOf and AreaOf. That keeps the drop-down
 * offers, the edit rules and the pairing of "Data Type" with "Registry" in agreement.
 */
#include "modbus/MonitorTable.h"

#include "modbus/MonitorCodec.h"

#include <algorithm>

QString MonitorRow::Cell(int Column) const
{
    switch (Column) {
    case MonitorTable::NameColumn:
        return Name;
    case MonitorTable::StartColumn:
        return Start;
    case MonitorTable::TypeColumn:
        return DataType;
    case MonitorTable::RegistryColumn:
        return Registry;
    case MonitorTable::AccessColumn:
        return Access;
    case MonitorTable::ValueColumn:
        return Value;
    default:
        return {};
    }
}

void MonitorRow::SetCell(int Column, const QString &Text)
{
    // The array is indexed by Column values, and slot 0 (CheckColumn) is null. The range check
    // keeps both that slot and any column at or past ColumnCount from being written. For example,
    // SetCell(6, t) sets Value, while SetCell(0, t) and SetCell(7, t) do nothing.
    QString *cells[] = {nullptr, &Name, &Start, &DataType, &Registry, &Access, &Value};
    if (Column > MonitorTable::CheckColumn && Column < MonitorTable::ColumnCount)
        *cells[Column] = Text;
}

namespace MonitorTable {

namespace {

bool IsBitType(const QString &Type)
{
    return MonitorCodec::TypeOf(Type) == MonitorType::Bit;
}

bool IsBitArea(const QString &Registry)
{
    const auto area = MonitorCodec::AreaOf(Registry);
    return area == MonitorArea::Coils || area == MonitorArea::Bits;
}

} // namespace

QStringList Headers()
{
    return {QString(),
            QStringLiteral("Name"),
            QStringLiteral("Start"),
            QStringLiteral("Data Type"),
            QStringLiteral("Registry"),
            QStringLiteral("Access"),
            QStringLiteral("Value")};
}

QList<int> ColumnWidths()
{
    return {20, 90, 50, 70, 80, 70, 90};
}

QStringList TypeOffers()
{
    QStringList types;
    for (MonitorType t :
         {MonitorType::Bit, MonitorType::Int, MonitorType::UInt, MonitorType::DInt,
          MonitorType::UDInt, MonitorType::LInt, MonitorType::Real, MonitorType::Double})
        types << MonitorCodec::TypeText(t);
    return types;
}

QStringList RegistryOffers(const QString &Type)
{
    using MonitorCodec::AreaText;
    // Any type that TypeOf does not take for Bit, including an empty one, is offered the two
    // register areas.
    if (IsBitType(Type))
        return {AreaText(MonitorArea::Coils), AreaText(MonitorArea::Bits)};
    return {AreaText(MonitorArea::InputRegisters), AreaText(MonitorArea::HoldingRegisters)};
}

QStringList AccessOffers(const QString &Registry)
{
    const auto area = MonitorCodec::AreaOf(Registry);
    // Discrete bits and input registers are read-only. Coils, holding registers and any other
    // registry text are offered both accesses.
    if (area == MonitorArea::Bits || area == MonitorArea::InputRegisters)
        return {ReadText};
    return {ReadText, WriteText};
}

bool IsWrite(const MonitorRow &Row)
{
    // The test ignores case, so "write" counts. Any other text, including an empty one, makes a
    // read row.
    return Row.Access.compare(WriteText, Qt::CaseInsensitive) == 0;
}

bool CanEditCell(const MonitorRow &Row, int Column, bool Running)
{
    // Column 0 (the check box) and any column from ColumnCount on are never editable.
    if (Column <= CheckColumn || Column >= ColumnCount)
        return false;
    if (Running)
        return IsWrite(Row) && Column == ValueColumn;
    // For example, an idle read row may edit columns 1 to 5 but not column 6, while an idle write
    // row may edit all six.
    return IsWrite(Row) || Column != ValueColumn;
}

void CommitType(MonitorRow &Row, const QString &Type)
{
    Row.DataType = Type;
    // Example: a row holding "BIT" with a coil area that commits "INT" gets a register type
    // against a bit area, so its registry is cleared. An empty registry counts as no bit area and
    // stays empty.
    if (IsBitType(Type) != IsBitArea(Row.Registry))
        Row.Registry.clear();
}

void CommitRegistry(MonitorRow &Row, const QString &Registry)
{
    Row.Registry = Registry;
    // This is the mirror of CommitType: the type is cleared when the new area's kind no longer
    // matches it.
    if (IsBitArea(Registry) != IsBitType(Row.DataType))
        Row.DataType.clear();
}

int CountChecked(const QList<MonitorRow> &Rows)
{
    return static_cast<int>(
        std::count_if(Rows.cbegin(), Rows.cend(), [](const MonitorRow &r) { return r.Checked; }));
}

void DeleteChecked(QList<MonitorRow> &Rows)
{
    Rows.removeIf([](const MonitorRow &r) { return r.Checked; });
    // The table never ends up empty.
    if (Rows.isEmpty())
        Rows.append(MonitorRow{});
}

QString DeleteQuestion(int Checked)
{
    return Checked == 1 ? QStringLiteral("Are you sure you want to remove selected row?")
                        : QStringLiteral("Are you sure you want to remove selected rows?");
}

QList<MonitorRow> DefaultRows()
{
    return QList<MonitorRow>(6);
}

} // namespace MonitorTable
