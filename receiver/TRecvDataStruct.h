#pragma once

#include "link/UdpListener.h"

#include <QByteArray>

// One received datagram waiting in the intake queue: a copy of its bytes and of the socket
// binding it arrived on.
struct TRecvDataStruct
{
    QByteArray RData;
    UdpSocketBinding RBinding;
    // When the queue took it, on the monotonic clock in ms; set by the queue.
    qint64 ArrivedMs = 0;
    // The same moment in us, for the exports' time stamps.
    qint64 ArrivedUs = 0;
};
