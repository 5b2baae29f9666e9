#pragma once

#include "receiver/PacketReceiver.h"

// What the receiver service asks of the window that shows it. The service lists datagrams and
// keeps the session; only a window can repaint, scroll and let the user act.
class IReceiverView
{
public:
    virtual ~IReceiverView() = default;
    // The options a datagram is listed under, read from the window's controls at that moment.
    virtual TPacketReceiver::ListingOptions ListingOptions() const = 0;
    // A refresh point of the drain: the rows published so far are in the model; the window
    // scrolls to the last one and lets the user act (the event loop runs here). Final after the
    // last record of the drain.
    virtual void DrainRefresh(bool Final) = 0;
    // The packet counter changed: the list buttons follow it.
    virtual void PacketCounterChanged() = 0;
    // A drain has left: the last call of every drain, also after an error.
    virtual void DrainEnded() = 0;
};
