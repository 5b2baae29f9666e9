#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// Hardware addresses of IPv4 neighbours, from the kernel's neighbour table over rtnetlink.
//
// An entry that already holds a hardware address answers at once. A missing or incomplete entry
// makes the kernel resolve the address, and the call waits for a final state (the kernel gives up
// after about 3 s). An address that is not on a local link fails at once; one of this machine's
// own addresses answers with its interface's address.
class NeighbourTable
{
public:
    // The address as "00:1A:2B:3C:4D:5E", or nothing. Addresses in host byte order.
    static std::optional<QString> HardwareAddress(std::uint32_t Ip, int MaxWaitMs = 3500);

    // Formats a kernel link-layer address the way the program shows it: the first six bytes,
    // upper-case, colon-separated. Nothing when the length is 0 or the first four bytes are zero.
    static std::optional<QString> FormatHardwareAddress(const unsigned char *Bytes, int Length);
};
