/*
 * Builds the shared pieces of the commander's pages: painted pictures for warnings, page icons and
 * run states, spin boxes whose range and start value come from a settings row, labels, and
 * read-only one-row result tables. ResultTable makes the table, SetCell then fills it cell by cell
 * and creates each item the first time that cell is written, and ResetTable empties it back to a
 * single row between runs.
 */
#include "modbus/CommanderWidgets.h"

#include "common/StatusPicture.h"
#include "modbus/CommanderSettings.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSpinBox>
#include <QTableWidget>

namespace CommanderWidgets {

QPixmap ErrorSign(int Size)
{
    QPixmap p(Size, Size);
    // A new pixmap's content is undefined, so it is cleared first and the corners outside the
    // triangle stay see-through.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // The corners sit 2 pixels in so the 2-pixel outline is not clipped; for Size 24 the apex is
    // at (12, 2) and the base at y 21.
    const QPolygonF triangle{QPointF(Size / 2.0, 2), QPointF(Size - 2, Size - 3),
                             QPointF(2, Size - 3)};
    g.setPen(QPen(QColor(160, 110, 0), 2));
    g.setBrush(QColor(255, 200, 0));
    g.drawPolygon(triangle);
    g.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    // For Size 20 the stroke runs from y 7 to y 13 and the dot sits at y 16.
    g.drawLine(QPointF(Size / 2.0, Size * 0.35), QPointF(Size / 2.0, Size * 0.65));
    g.drawPoint(QPointF(Size / 2.0, Size * 0.8));
    return p;
}

QPixmap PageIcon(const QColor &Colour, const QString &Letter)
{
    QPixmap p = StatusPicture(Colour, 32);
    QPainter g(&p);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(14);
    g.setFont(f);
    // The text box matches the 32-pixel picture, so the letter is centred on it.
    g.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, Letter);
    return p;
}

QList<QPixmap> RunStatePictures()
{
    // Index 0 is the stopped picture and index 1 the running one.
    return {StatusPicture(FalseRed, 48), StatusPicture(QColor(0, 200, 0), 48)};
}

QSpinBox *SpinField(const char *Name, int Minimum, int Maximum, int Value)
{
    auto *s = new QSpinBox;
    s->setObjectName(QString::fromLatin1(Name));
    s->setRange(Minimum, Maximum);
    s->setValue(Value);
    s->setAlignment(Qt::AlignRight);
    return s;
}

QSpinBox *SettingField(const char *Control)
{
    const CommanderSettings::Row *row = CommanderSettings::RowOf(Control);
    // The assertion stops only debug builds; otherwise a missing row gives a field fixed at 0.
    Q_ASSERT_X(row != nullptr, "SettingField", Control);
    if (row == nullptr)
        return SpinField(Control, 0, 0);
    // A default that does not convert gives 0, and setValue then clamps it into the range.
    return SpinField(Control, row->Minimum, row->Maximum, row->Default.toInt());
}

QLabel *FieldLabel(const QString &Text, const char *Name)
{
    auto *l = new QLabel(Text);
    if (Name != nullptr)
        l->setObjectName(QString::fromLatin1(Name));
    return l;
}

QTableWidget *ResultTable(const char *Name, const QStringList &Titles, int ColumnWidth)
{
    // With no titles the table still gets three columns, with its header hidden.
    auto *t = new QTableWidget(1, Titles.isEmpty() ? 3 : static_cast<int>(Titles.size()));
    t->setObjectName(QString::fromLatin1(Name));
    t->setHorizontalHeaderLabels(Titles);
    t->horizontalHeader()->setVisible(!Titles.isEmpty());
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    t->verticalHeader()->setVisible(false);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setFocusPolicy(Qt::NoFocus);
    // Widths are set after the column count is fixed, so every column gets ColumnWidth.
    for (int c = 0; c < t->columnCount(); ++c)
        t->setColumnWidth(c, ColumnWidth);
    return t;
}

void SetCell(QTableWidget *Table, int Row, int Column, const QString &Text, const QColor &Colour,
             bool Editable)
{
    auto *item = Table->item(Row, Column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        Table->setItem(Row, Column, item);
    }
    item->setText(Text);
    item->setForeground(Colour);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A read-only cell is only enabled, which matches the table's NoSelection mode.
    item->setFlags(Editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                            : Qt::ItemIsEnabled);
}

void ResetTable(QTableWidget *Table)
{
    // clearContents deletes the items but keeps the header labels, so the next SetCell creates new
    // items.
    Table->clearContents();
    Table->setRowCount(1);
}

} // namespace CommanderWidgets
