#pragma once

#include <QtGlobal>

// What the packet list tells an open shared memory window. Both are posted: they reach the
// window after the current drain step, never while the poster waits.
class ISHMemNotifications
{
public:
    virtual ~ISHMemNotifications() = default;
    // Message 0x0414: a listed packet; low 16 bits of LParam the start offset, high 16 bits the
    // byte count read from the datagram (both 0 for a datagram of 10 bytes or fewer).
    virtual void WMImageRangeChanged(quint32 LParam) = 0;
    // Message 0x0415: the list of peer addresses grew.
    virtual void WMPeerListGrew() = 0;
};
