#include "receiver/ReceiverAccess.h"

#include <QList>
#include <QObject>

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

IReceiverAccess *IReceiverAccess::For(const QObject *Tool)
{
    for (const QObject *owner = Tool ? Tool->parent() : nullptr; owner; owner = owner->parent())
        for (IReceiverAccess *r : Alive())
            if (const auto *o = dynamic_cast<const QObject *>(r); o && o->parent() == owner)
                return r;
    return Current();
}
