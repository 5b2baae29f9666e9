#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// The IPv4 addresses of this machine's interfaces that are up, in the order the system lists
// them, loopback excluded.
struct LocalIPv4
{
    std::uint32_t Address = 0;   // host byte order
    std::uint32_t Broadcast = 0; // 0 when the interface has none
    int InterfaceIndex = 0;
    QString InterfaceName;
};

class LocalAddresses
{
public:
    static QList<LocalIPv4> List();
    // The entry for one address, loopback interfaces included.
    static std::optional<LocalIPv4> Find(std::uint32_t Address);
};
