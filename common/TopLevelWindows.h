#pragma once

#include <QApplication>
#include <QWidget>

// The program's windows find each other among the application's top-level windows, as the
// original found them among its forms: when several match, the one found last is used.
// OpenOnly skips windows that are hidden (a closed window waiting to be deleted among them).
template <typename T> T *LastTopLevel(bool OpenOnly = false)
{
    T *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (OpenOnly && w->isHidden())
            continue;
        if (auto *match = dynamic_cast<T *>(w))
            found = match;
    }
    return found;
}
