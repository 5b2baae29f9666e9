#include "receiver/ReceiverAccess.h"

#include <QList>

namespace {
// Every receiver alive, in order of creation; the program has one, tests may make several.
QList<IReceiverAccess *> &Alive()
{
    static QList<IReceiverAccess *> alive;
    return alive;
}
} // namespace

IReceiverAccess::IReceiverAccess()
{
    Alive().append(this);
}

IReceiverAccess::~IReceiverAccess()
{
    Alive().removeOne(this);
}

IReceiverAccess *IReceiverAccess::Current()
{
    return Alive().isEmpty() ? nullptr : Alive().last();
}
