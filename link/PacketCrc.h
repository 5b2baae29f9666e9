#pragma once

#include <QByteArray>
#include <cstddef>

// CRC-16/MODBUS trailer of the datagrams exchanged with controllers: two bytes after the
// protected bytes, low-order byte first, exactly as in a MODBUS RTU frame.

// Computes the CRC over all bytes of Data and appends the two trailer bytes.
void AppendCrc(QByteArray &Data);

// True when the CRC over the first Length - 2 bytes equals the trailer in bytes Length - 2 and
// Length - 1. Lengths below 2 never pass; nothing beyond Length is read.
bool VerifyCrc(const void *Buffer, qsizetype Length);
inline bool VerifyCrc(const QByteArray &Data)
{
    return VerifyCrc(Data.constData(), Data.size());
}
