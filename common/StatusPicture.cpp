/*
 * Paints the status disc on a transparent pixmap with antialiasing. The rim is a darker pen 2
 * pixels wide, centred on the disc's edge.
 */
#include "common/StatusPicture.h"

#include <QPainter>

QPixmap StatusPicture(const QColor &Colour, int Size, int Margin)
{
    QPixmap p(Size, Size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Colour.darker(150), 2));
    g.setBrush(Colour);
    g.drawEllipse(QRectF(Margin, Margin, Size - 2 * Margin, Size - 2 * Margin));
    return p;
}
