#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QLabel;
class QSpinBox;
class QTableWidget;
class QWidget;

// Small pieces the commander's pages share.
namespace CommanderWidgets {

inline const QColor ValueGreen(0, 128, 0);
inline const QColor FalseRed(255, 0, 0);

QPixmap ErrorSign(int Size);
QPixmap PageIcon(const QColor &Colour, const QString &Letter);
// Red and green 48 x 48 circles: a server or a monitor stopped, and running.
QList<QPixmap> RunStatePictures();

QSpinBox *SpinField(const char *Name, int Minimum, int Maximum, int Value = 0);
// The number field that a settings row feeds: the row's control name and range, showing the
// row's default.
QSpinBox *SettingField(const char *Control);
QLabel *FieldLabel(const QString &Text, const char *Name = nullptr);

// A read-only result table: a title row of Titles (none when empty), columns ColumnWidth wide,
// nothing selectable or editable.
QTableWidget *ResultTable(const char *Name, const QStringList &Titles, int ColumnWidth);
// Sets a cell: right-aligned and vertically centred, in Colour.
void SetCell(QTableWidget *Table, int Row, int Column, const QString &Text,
             const QColor &Colour = Qt::black, bool Editable = false);
// Back to the title row and one empty row.
void ResetTable(QTableWidget *Table);

} // namespace CommanderWidgets
