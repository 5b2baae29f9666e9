#pragma once

#include <QString>

class TUDPConnection;

// One send of the packet sender: the data text made into bytes (with the CRC trailer when
// asked) and sent from the connection's socket to Address:Port. Sent to 255.255.255.255, the
// typed text goes out as typed, one byte per character, escape sequences and trailer left out.
// Returns the log line of the send; raises when the host is unknown or the send fails, and then
// nothing was sent.
QString SendPacketText(TUDPConnection &Connection, const QString &Data, const QString &Address,
                       quint16 Port, bool AppendCRC);
