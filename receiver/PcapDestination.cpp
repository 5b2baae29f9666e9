/*
 * Builds the capture's destination from the receiver's listening address and port, adding the
 * interface's hardware address from the neighbour table when that address parses as a dotted quad.
 */
#include "receiver/PcapDestination.h"

#include "platform/Ipv4.h"
#include "platform/NeighbourTable.h"
#include "receiver/ReceiverService.h"

namespace PcapDestination {

PcapWriter::Destination ListeningEnd(const TReceiverService &Receiver)
{
    PcapWriter::Destination to;
    to.Address = Receiver.ListeningIP();
    to.Port = static_cast<quint16>(Receiver.ListeningPort());
    quint32 ip = 0;
    // When the parse or the look-up fails, MacText stays empty.
    if (ParseDottedQuad(to.Address, ip)) {
        if (const std::optional<QString> mac = NeighbourTable::HardwareAddress(ip, 300))
            to.MacText = *mac;
    }
    return to;
}

} // namespace PcapDestination
