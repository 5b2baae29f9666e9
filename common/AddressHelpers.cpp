/*
 * Converts dotted IPv4 texts to host-order numbers, either to compare two of them or to look up
 * the hardware address of a neighbour in the platform's neighbour table.
 */
#include "common/AddressHelpers.h"

#include "platform/Ipv4.h"
#include "platform/NeighbourTable.h"

#include <cstdint>

int CompareIPv4(const QString &a, const QString &b)
{
    const auto na = static_cast<std::int32_t>(InetAddrHostOrder(a));
    const auto nb = static_cast<std::int32_t>(InetAddrHostOrder(b));
    if (na > nb)
        return -1;
    if (na < nb)
        return 1;
    return 0;
}

bool LookupMacAddress(QString &Address)
{
    const std::uint32_t ip = InetAddrHostOrder(Address);
    // A zero address stops the lookup before the neighbour table is asked.
    if (ip == 0)
        return false;
    const auto mac = NeighbourTable::HardwareAddress(ip);
    if (!mac)
        return false;
    Address = *mac;
    return true;
}
