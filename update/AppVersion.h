#pragma once

#include <QString>
#include <array>
#include <compare>
#include <optional>

// A four-part program version, "major.minor.patch.build", each part 0 to 65535 as in a file
// version. Versions compare part by part from the left.
struct AppVersion
{
    std::array<int, 4> Parts{};

    // Exactly four decimal parts separated by dots; anything else reads as nothing.
    static std::optional<AppVersion> Parse(const QString &Text);
    // The running program's version, compiled in.
    static AppVersion Running();

    QString ToString() const;
    auto operator<=>(const AppVersion &) const = default;
};
