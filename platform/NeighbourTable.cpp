/*
 * Answers HardwareAddress over one rtnetlink socket per call. LookupRoute asks the kernel which
 * route it would take to the address, and LookupNeighbour reads the neighbour entry on that
 * route's output interface. When that entry holds no address, ProvokeResolution starts resolution
 * and the entry is polled until it settles or time runs out. Requests are built in a fixed-size
 * Request buffer, and NetlinkSocket matches each answer to its request by sequence number.
 */
#include "platform/NeighbourTable.h"

#include <QNetworkInterface>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

class NetlinkSocket
{
public:
    NetlinkSocket()
    {
        FFd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (FFd >= 0) {
            timeval tv{1, 0}; // the kernel answers at once; this only guards against a hang
            ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
    }
    ~NetlinkSocket()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool Valid() const { return FFd >= 0; }

    // Sends one request and returns the first answer that belongs to it: a message of the
    // wanted type (copied into Reply) or an error code (0 for a plain acknowledgement).
    int Exchange(nlmsghdr *Request, std::vector<char> &Reply)
    {
        // A fresh sequence number per request lets a late answer to an earlier request, left over
        // after a timed-out recv, be skipped.
        Request->nlmsg_seq = ++FSeq;
        sockaddr_nl kernel{};
        // A zero port id addresses the kernel.
        kernel.nl_family = AF_NETLINK;
        if (::sendto(FFd, Request, Request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                     sizeof kernel) < 0)
            return -errno;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
            // A failed recv, the one-second timeout included, ends the exchange with a negative
            // errno.
            if (n < 0)
                return errno == EINTR ? -EINTR : -errno;
            int len = static_cast<int>(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(h, len);
                 h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_seq != FSeq)
                    continue;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto *e = static_cast<const nlmsgerr *>(NLMSG_DATA(h));
                    // Negative errno for a refused request, 0 for an acknowledgement; Reply stays
                    // as it was, so callers that pass a fresh vector see it empty.
                    return e->error;
                }
                Reply.assign(reinterpret_cast<char *>(h),
                             reinterpret_cast<char *>(h) + h->nlmsg_len);
                return 0;
            }
        }
    }

private:
    int FFd = -1;
    unsigned FSeq = 0;
};

// One netlink message in a single buffer: header, fixed body, then space for attributes. Callers
// zero-initialise it with {}, so unused fields go out as 0.
template <typename Body> struct Request
{
    nlmsghdr Header;
    Body Message;
    char Attributes[64];
};

template <typename Body>
void AddAttribute(Request<Body> &r, unsigned short type, const void *data, int len)
{
    // Appends at the aligned end of the message so far and grows nlmsg_len. Example: a 12-byte
    // rtmsg makes the message 28 bytes, and a 4-byte address attribute takes RTA_LENGTH(4) = 8
    // more, giving 36 of the buffer's room.
    auto *rta =
        reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&r) + NLMSG_ALIGN(r.Header.nlmsg_len));
    rta->rta_type = type;
    rta->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(rta), data, static_cast<size_t>(len));
    r.Header.nlmsg_len = NLMSG_ALIGN(r.Header.nlmsg_len) + RTA_ALIGN(rta->rta_len);
}

enum class RouteKind
{
    OnLink,
    Local,
    Unusable
};

struct Route
{
    RouteKind Kind = RouteKind::Unusable;
    int Interface = 0;
};

// Asks for the route to one host (destination length 32) and classifies it. RTN_LOCAL means one of
// this machine's own addresses. A unicast route with an output interface and no gateway means the
// host shares a link. Anything else, a failed request included, stays Unusable, because behind a
// gateway the neighbour table would hold the gateway's address, not the host's.
Route LookupRoute(NetlinkSocket &nl, std::uint32_t ip)
{
    Request<rtmsg> r{};
    r.Header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    r.Header.nlmsg_type = RTM_GETROUTE;
    r.Header.nlmsg_flags = NLM_F_REQUEST;
    r.Message.rtm_family = AF_INET;
    r.Message.rtm_dst_len = 32;
    const std::uint32_t dst = htonl(ip);
    AddAttribute(r, RTA_DST, &dst, 4);

    std::vector<char> reply;
    if (nl.Exchange(&r.Header, reply) != 0 || reply.empty())
        return {};
    auto *h = reinterpret_cast<nlmsghdr *>(reply.data());
    if (h->nlmsg_type != RTM_NEWROUTE)
        return {};
    auto *rt = static_cast<rtmsg *>(NLMSG_DATA(h));
    Route result;
    bool viaGateway = false;
    int len = static_cast<int>(RTM_PAYLOAD(h));
    // RTM_PAYLOAD is the attribute space behind the rtmsg; RTA_OK stops at the first attribute
    // that does not fit.
    for (auto *a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_OIF)
            std::memcpy(&result.Interface, RTA_DATA(a), sizeof(int));
        else if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA)
            viaGateway = true;
    }
    if (rt->rtm_type == RTN_LOCAL)
        result.Kind = RouteKind::Local;
    else if (rt->rtm_type == RTN_UNICAST && !viaGateway && result.Interface > 0)
        result.Kind = RouteKind::OnLink;
    return result;
}

struct Neighbour
{
    bool Found = false;
    std::uint16_t State = 0;
    unsigned char Address[8] = {};
    int AddressLength = 0;
};

// Reads one neighbour entry by interface and destination. An error answer, as for an address with
// no entry, leaves Found false; a found entry may still be in a state without a usable address.
Neighbour LookupNeighbour(NetlinkSocket &nl, std::uint32_t ip, int ifindex)
{
    Request<ndmsg> r{};
    r.Header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    r.Header.nlmsg_type = RTM_GETNEIGH;
    r.Header.nlmsg_flags = NLM_F_REQUEST;
    r.Message.ndm_family = AF_INET;
    r.Message.ndm_ifindex = ifindex;
    const std::uint32_t dst = htonl(ip);
    AddAttribute(r, NDA_DST, &dst, 4);

    Neighbour n;
    std::vector<char> reply;
    if (nl.Exchange(&r.Header, reply) != 0 || reply.empty())
        return n;
    auto *h = reinterpret_cast<nlmsghdr *>(reply.data());
    if (h->nlmsg_type != RTM_NEWNEIGH)
        return n;
    auto *nd = static_cast<ndmsg *>(NLMSG_DATA(h));
    n.Found = true;
    n.State = nd->ndm_state;
    int len = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (auto *a =
             reinterpret_cast<rtattr *>(reinterpret_cast<char *>(nd) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == NDA_LLADDR) {
            // Capped at the 8 bytes that Address holds.
            n.AddressLength = std::min<int>(static_cast<int>(RTA_PAYLOAD(a)), 8);
            std::memcpy(n.Address, RTA_DATA(a), static_cast<size_t>(n.AddressLength));
        }
    }
    return n;
}

// Asks the kernel to resolve the neighbour. With CAP_NET_ADMIN the neighbour table is told to use
// the entry, which sends the ARP request and nothing else. Without it an empty datagram to the
// discard port makes the kernel resolve the address before it can send.
void ProvokeResolution(NetlinkSocket &nl, std::uint32_t ip, int ifindex)
{
    Request<ndmsg> r{};
    r.Header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    r.Header.nlmsg_type = RTM_NEWNEIGH;
    // NLM_F_ACK makes the kernel answer success with an acknowledgement, so Exchange returns 0
    // only when the request was accepted; a refusal, such as one for missing permission, falls
    // through to the datagram.
    r.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
    r.Message.ndm_family = AF_INET;
    r.Message.ndm_ifindex = ifindex;
    r.Message.ndm_state = NUD_NONE;
    r.Message.ndm_flags = NTF_USE;
    const std::uint32_t dst = htonl(ip);
    AddAttribute(r, NDA_DST, &dst, 4);
    std::vector<char> reply;
    if (nl.Exchange(&r.Header, reply) == 0)
        return;

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = dst;
    ::sendto(fd, "", 0, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ::close(fd);
}

// States in which the entry holds a usable link-layer address; NONE, INCOMPLETE and FAILED are
// left out.
constexpr std::uint16_t KnownStates =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;

std::optional<QString> OwnInterfaceAddress(std::uint32_t ip)
{
    const QHostAddress wanted(ip);
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip() != wanted)
                continue;
            // Qt gives the hardware address as colon-separated hex, and fromHex skips the colons.
            // A loopback interface reports all zeros, which FormatHardwareAddress turns into
            // nothing.
            const QByteArray raw = QByteArray::fromHex(iface.hardwareAddress().toLatin1());
            return NeighbourTable::FormatHardwareAddress(
                reinterpret_cast<const unsigned char *>(raw.constData()),
                static_cast<int>(raw.size()));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> NeighbourTable::FormatHardwareAddress(const unsigned char *Bytes, int Length)
{
    // Zero-filled, so an address shorter than six bytes prints its missing bytes as 00: a 4-byte
    // address ends in ":00:00".
    unsigned char b[8] = {};
    if (Bytes == nullptr || Length <= 0)
        return std::nullopt;
    std::memcpy(b, Bytes, static_cast<size_t>(std::min(Length, 8)));
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return std::nullopt;
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
}

std::optional<QString> NeighbourTable::HardwareAddress(std::uint32_t Ip, int MaxWaitMs)
{
    // An address of 0 is never looked up.
    if (Ip == 0)
        return std::nullopt;
    NetlinkSocket nl;
    if (!nl.Valid())
        return std::nullopt;
    const Route route = LookupRoute(nl, Ip);
    if (route.Kind == RouteKind::Local)
        return OwnInterfaceAddress(Ip);
    if (route.Kind != RouteKind::OnLink)
        return std::nullopt;

    Neighbour n = LookupNeighbour(nl, Ip, route.Interface);
    if (n.Found && (n.State & KnownStates))
        return FormatHardwareAddress(n.Address, n.AddressLength);

    // Polled every 20 ms until the entry gains an address, turns FAILED, or MaxWaitMs passes; a
    // MaxWaitMs of 0 or less skips the loop and returns nothing.
    ProvokeResolution(nl, Ip, route.Interface);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(MaxWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(20);
        n = LookupNeighbour(nl, Ip, route.Interface);
        if (n.Found && (n.State & KnownStates))
            return FormatHardwareAddress(n.Address, n.AddressLength);
        if (n.Found && (n.State & NUD_FAILED))
            return std::nullopt;
    }
    return std::nullopt;
}
