#pragma once

#include "modbus/MonitorTable.h"

#include <QStringList>

// Monitor table rows for the monitor's tests.

inline MonitorRow MakeRow(const QString &Start, const QString &Type, const QString &Registry,
                          const QString &Access = QStringLiteral("READ"),
                          const QString &Value = QString())
{
    MonitorRow r;
    r.Start = Start;
    r.DataType = Type;
    r.Registry = Registry;
    r.Access = Access;
    r.Value = Value;
    return r;
}

// A row as one text, "x|Name|Start|Type|Registry|Access|Value", x for a checked row.
inline QString RowText(const MonitorRow &Row)
{
    QStringList cells{Row.Checked ? QStringLiteral("x") : QStringLiteral(" ")};
    for (int c = MonitorTable::NameColumn; c < MonitorTable::ColumnCount; ++c)
        cells << Row.Cell(c);
    return cells.join(u'|');
}
