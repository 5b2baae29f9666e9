#pragma once

#include <QObject>
#include <QString>

// Gives a control its name: tests and tools find controls by it.
template <typename T> T *Named(T *Object, const char *Name)
{
    Object->setObjectName(QString::fromLatin1(Name));
    return Object;
}
