#pragma once

#include <QColor>
#include <QPixmap>

// The round picture the windows show for a state: a disc of Colour with a darker rim, Margin
// pixels inside a transparent square of Size pixels. A window may draw its own sign over it.
QPixmap StatusPicture(const QColor &Colour, int Size, int Margin = 2);
