#pragma once

#include <QByteArray>
#include <QList>
#include <QtEndian>

// The byte forms of MODBUS/TCP that the master, the slave and their test peers share: words
// travel high byte first; bits travel eight to a byte, the first in the lowest bit; every frame
// starts with the MBAP header (transaction, protocol 0, the length of what follows, unit).
namespace ModbusBytes {

inline constexpr int HeaderLength = 7;

// The word that starts at Data, high byte first.
inline quint16 Word(const char *Data)
{
    return qFromBigEndian<quint16>(Data);
}
inline quint16 Word(const QByteArray &Data, qsizetype At)
{
    return Word(Data.constData() + At);
}
// Appends Value high byte first.
void PutWord(QByteArray &Data, quint16 Value);

// The bytes that carry Bits bits.
inline constexpr int PackedLength(int Bits)
{
    return (Bits + 7) / 8;
}
// The first Count values, eight to a byte, the first in the lowest bit.
QByteArray PackBits(const QList<bool> &Values, int Count);
// Bit Index of the packed bits that start at byte At.
inline bool Bit(const QByteArray &Packed, qsizetype At, int Index)
{
    return (static_cast<quint8>(Packed[At + Index / 8]) >> (Index % 8)) & 1;
}

// Pdu behind its MBAP header.
QByteArray Frame(quint16 Transaction, quint8 Unit, const QByteArray &Pdu);

} // namespace ModbusBytes
