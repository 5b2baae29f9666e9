/*
 * Draws a row of Dots dots in which a light runs to and fro, driven by a timer that SetAnimate
 * starts and stops.
 */
#include "update/BusyAnimation.h"

#include <QPainter>

TBusyAnimation::TBusyAnimation(QWidget *parent) : QWidget(parent)
{
    FTimer.setInterval(FrameMs);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // The phase cycles over 0 to 2*Dots-3, that is 0 to 21 for 12 dots.
        FPhase = (FPhase + 1) % (2 * Dots - 2);
        update();
    });
    SetTransparent(true);
}

void TBusyAnimation::SetAnimate(bool On)
{
    if (On)
        FTimer.start();
    else
        FTimer.stop();
}

void TBusyAnimation::SetTransparent(bool On)
{
    setAutoFillBackground(!On);
    update();
}

void TBusyAnimation::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Phases past the end fold back, so phase 13 lights dot 22-13=9 and the light bounces.
    const int lit = FPhase < Dots ? FPhase : 2 * Dots - 2 - FPhase;
    const qreal size = qMin<qreal>(height() * 0.5, 8);
    const qreal gap = size * 1.2;
    const qreal total = Dots * size + (Dots - 1) * gap;
    qreal x = (width() - total) / 2;
    const qreal y = (height() - size) / 2;
    const QColor on = palette().color(QPalette::Highlight);
    for (int i = 0; i < Dots; ++i, x += size + gap) {
        const int distance = qAbs(i - lit);
        QColor c = on;
        // The lit dot is opaque, its neighbours 0.55, and all others 0.18.
        c.setAlphaF(distance == 0 ? 1.0 : distance == 1 ? 0.55 : 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(x, y, size, size));
    }
}
