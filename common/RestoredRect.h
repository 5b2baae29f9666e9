#pragma once

#include <QRect>
#include <QWidget>

// The rectangle a window has in its normal state: a maximised or minimised window gives the
// bounds it returns to.
inline QRect RestoredRect(const QWidget *Window)
{
    const bool special = Window->isMaximized() || Window->isMinimized() || Window->isFullScreen();
    return special ? Window->normalGeometry() : Window->geometry();
}
