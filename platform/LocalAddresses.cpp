/*
 * Walks the system's interface address list once per call and copies each IPv4 address of an
 * interface that is up into a LocalIPv4, so an interface with two addresses gives two entries.
 * List leaves loopback out; Find keeps it and returns the first match.
 */
#include "platform/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

QList<LocalIPv4> Collect(bool withLoopback)
{
    QList<LocalIPv4> out;
    ifaddrs *list = nullptr;
    // On failure nothing was allocated, so the empty list returns without freeing.
    if (::getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP))
            continue;
        if ((i->ifa_flags & IFF_LOOPBACK) && !withLoopback)
            continue;
        LocalIPv4 e;
        e.Address = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        if (i->ifa_flags & IFF_BROADCAST) {
            if (i->ifa_broadaddr != nullptr)
                e.Broadcast =
                    ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr.s_addr);
            // An address added without "brd" has none recorded (getifaddrs then reports the
            // address itself); the subnet still has one.
            if ((e.Broadcast == 0 || e.Broadcast == e.Address) && i->ifa_netmask != nullptr) {
                const std::uint32_t mask =
                    ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
                if (mask != 0xFFFFFFFFU)
                    e.Broadcast = e.Address | ~mask;
            }
        }
        e.InterfaceName = QString::fromLocal8Bit(i->ifa_name);
        // 0 when the name does not resolve to an index.
        e.InterfaceIndex = static_cast<int>(::if_nametoindex(i->ifa_name));
        out << e;
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace

QList<LocalIPv4> LocalAddresses::List()
{
    return Collect(false);
}

std::optional<LocalIPv4> LocalAddresses::Find(std::uint32_t Address)
{
    for (const LocalIPv4 &e : Collect(true))
        if (e.Address == Address)
            return e;
    return std::nullopt;
}
