/*
 * Writes the high-byte-first words, bit-packed values and MBAP-headed frames that the header
 * declares.
 */
#include "modbus/ModbusBytes.h"

namespace ModbusBytes {

void PutWord(QByteArray &Data, quint16 Value)
{
    Data.append(static_cast<char>(Value >> 8));
    Data.append(static_cast<char>(Value & 0xFF));
}

QByteArray PackBits(const QList<bool> &Values, int Count)
{
    QByteArray packed(PackedLength(Count), '\0');
    for (int i = 0; i < Count; ++i)
        if (Values[i])
            packed[i / 8] = static_cast<char>(static_cast<quint8>(packed[i / 8]) | (1 << (i % 8)));
    return packed;
}

QByteArray Frame(quint16 Transaction, quint8 Unit, const QByteArray &Pdu)
{
    QByteArray frame;
    frame.reserve(HeaderLength + Pdu.size());
    PutWord(frame, Transaction);
    PutWord(frame, 0); // protocol identifier
    // The length counts the unit byte as well as the PDU, so a 5-byte PDU gives 6.
    PutWord(frame, static_cast<quint16>(Pdu.size() + 1));
    frame.append(static_cast<char>(Unit));
    frame.append(Pdu);
    return frame;
}

} // namespace ModbusBytes
