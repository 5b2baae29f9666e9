#pragma once

#include <optional>

class QRect;
class RegistryKey;

// A window's restored rectangle in its settings key: "Top", "Left", "Height", "Width", each
// applied on its own when present.
struct StoredBounds
{
    std::optional<int> Top, Left, Width, Height;

    // Reads the four values from an open key; a missing one, or one of another type, stays unset.
    static StoredBounds Read(const RegistryKey &Registry);
    // Writes Top, Left, Height, Width in this order, each only when set.
    void Write(RegistryKey &Registry) const;

    static StoredBounds From(const QRect &Rect);
    // The designed rectangle with every stored part put in.
    QRect AppliedTo(const QRect &Designed) const;
};
