#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One data row of the online monitor's table: the check box that selects it for deletion and
// the texts of its six cells, as the user typed them or a settings file held them.
struct MonitorRow
{
    bool Checked = false;
    QString Name, Start, DataType, Registry, Access, Value;

    // The text of column 1 ("Name") to 6 ("Value"); nothing for any other column.
    QString Cell(int Column) const;
    void SetCell(int Column, const QString &Text);

    bool operator==(const MonitorRow &) const = default;
};

// The rules of the monitor table: its columns, what its drop-down lists offer, which cells may be
// edited, how "Data Type" and "Registry" are kept a pair, and deleting rows.
namespace MonitorTable {

enum Column
{
    CheckColumn,
    NameColumn,
    StartColumn,
    TypeColumn,
    RegistryColumn,
    AccessColumn,
    ValueColumn,
    ColumnCount,
};

QStringList Headers();
QList<int> ColumnWidths();

inline const QString ReadText = QStringLiteral("READ");
inline const QString WriteText = QStringLiteral("WRITE");

// The drop-down lists: every type; the two bit areas for "BIT" and the two register areas for
// any other type; "READ" alone for a read-only area, otherwise "READ" and "WRITE".
QStringList TypeOffers();
QStringList RegistryOffers(const QString &Type);
QStringList AccessOffers(const QString &Registry);

bool IsWrite(const MonitorRow &Row);
// While idle every cell of a row but a read row's "Value"; while running only a write row's
// "Value", so that values to send can change between passes. The check box is no cell here.
bool CanEditCell(const MonitorRow &Row, int Column, bool Running);

// A committed "Data Type" or "Registry" is always taken; the other of the two is emptied when
// the pair no longer fits ("BIT" with a bit area, every other type with a register area).
// "Access" is left alone.
void CommitType(MonitorRow &Row, const QString &Type);
void CommitRegistry(MonitorRow &Row, const QString &Registry);

int CountChecked(const QList<MonitorRow> &Rows);
// Removes the checked rows; when none is left, one empty row takes their place.
void DeleteChecked(QList<MonitorRow> &Rows);
QString DeleteQuestion(int Checked);

// The table when there is no history: six empty rows.
QList<MonitorRow> DefaultRows();

} // namespace MonitorTable
