#pragma once

// What the receiver does to an open packet sender window. The sender may only send while the
// receiver listens, and its interval sending pauses while received datagrams wait.
class IPacketSenderHooks
{
public:
    virtual ~IPacketSenderHooks() = default;
    // Start: interval timer off, Send enabled, interval sending unchecked and enabled.
    virtual void ReceiverStarted() = 0;
    // Stop: interval sending unchecked and disabled, Send disabled, interval timer off.
    virtual void ReceiverStopped() = 0;
    // After a drain: the interval timer on again when interval sending is checked and the timer
    // is off.
    virtual void ReceiverDrained() = 0;
};
