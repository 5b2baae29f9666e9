#pragma once

#include "receiver/PcapWriter.h"

class TReceiverService;

namespace PcapDestination {

// Where the listener received the datagrams, with the hardware address of its interface, for
// the frames of a capture of its list. The address is one of this machine's own, which the
// neighbour table answers at once.
PcapWriter::Destination ListeningEnd(const TReceiverService &Receiver);

} // namespace PcapDestination
