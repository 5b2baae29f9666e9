/*
 * Moves a window's restored rectangle to and from its registry key. Each of the four values is
 * read, written and applied on its own, so a key that holds only some of them still works.
 */
#include "common/StoredBounds.h"

#include "platform/RegistryKey.h"

#include <QRect>

namespace {

std::optional<int> OptionalInteger(const RegistryKey &r, const char *name)
{
    const auto v = r.ReadDWord(QString::fromLatin1(name));
    return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt;
}

} // namespace

StoredBounds StoredBounds::Read(const RegistryKey &Registry)
{
    StoredBounds b;
    b.Top = OptionalInteger(Registry, "Top");
    b.Left = OptionalInteger(Registry, "Left");
    b.Width = OptionalInteger(Registry, "Width");
    b.Height = OptionalInteger(Registry, "Height");
    return b;
}

void StoredBounds::Write(RegistryKey &Registry) const
{
    const std::pair<const char *, std::optional<int>> values[] = {
        {"Top", Top}, {"Left", Left}, {"Height", Height}, {"Width", Width}};
    for (const auto &[name, value] : values)
        if (value)
            Registry.WriteInteger(QString::fromLatin1(name), *value);
}

StoredBounds StoredBounds::From(const QRect &Rect)
{
    // The braces fill Top, Left, Width and Height in declaration order, so every part is set.
    return {Rect.top(), Rect.left(), Rect.width(), Rect.height()};
}

QRect StoredBounds::AppliedTo(const QRect &Designed) const
{
    QRect r = Designed;
    // Top and Left move the rectangle and keep its size; Width and Height then resize it from that
    // moved corner.
    if (Top)
        r.moveTop(*Top);
    if (Left)
        r.moveLeft(*Left);
    if (Width)
        r.setWidth(*Width);
    if (Height)
        r.setHeight(*Height);
    return r;
}
