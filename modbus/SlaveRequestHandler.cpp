/*
 * Answers MODBUS/TCP frames. The header holds the transaction id in bytes 0-1, the protocol id in
 * bytes 2-3, the length in bytes 4-5 and the unit in byte 6, and the function code is byte 7.
 * Answer checks the header and then validates each function's fields in order: length, quantity,
 * address range. It reads or writes through ISlaveRegisterAccess with wire addresses shifted by
 * BaseRegister. Every reply, exceptions included, is framed with the request's transaction id and
 * unit.
 */
#include "modbus/SlaveRequestHandler.h"

#include "modbus/ModbusBytes.h"

#include <vector>

using ModbusBytes::PutWord;
using ModbusBytes::Word;

namespace {

// The answer: the request's transaction and unit, then the PDU.
QByteArray Frame(const QByteArray &request, const QByteArray &pdu)
{
    // Copies the transaction id from bytes 0-1 and the unit from byte 6, so the master can match
    // the reply to its request.
    return ModbusBytes::Frame(Word(request, 0), static_cast<quint8>(request[6]), pdu);
}

} // namespace

int SlaveRequestHandler::FrameLength(const char *Data, qsizetype Available)
{
    // The first 6 bytes hold the transaction, protocol and length fields, so the length can be
    // read once they are present.
    if (Available < 6)
        return 0;
    const int length = Word(Data + 4);
    // The length counts the unit identifier and the PDU: at least a function code, at most the
    // largest PDU of 253 bytes.
    if (length < 2 || length > 254)
        return -1;
    // Example: a read request's length field of 6 (unit plus a 5-byte PDU) gives a 12-byte frame.
    return 6 + length;
}

QByteArray SlaveRequestHandler::Exception(const QByteArray &Request, quint8 Code)
{
    QByteArray pdu;
    // The exception's function code is the request's with the high bit set; for example, 3 becomes
    // 0x83.
    pdu.append(static_cast<char>(static_cast<quint8>(Request[7]) | 0x80));
    pdu.append(static_cast<char>(Code));
    return Frame(Request, pdu);
}

QByteArray SlaveRequestHandler::Answer(const QByteArray &Request, const SlaveSettings &Settings,
                                       ISlaveRegisterAccess &Registers)
{
    // A request with no function code gets no answer, only an empty array.
    if (Request.size() < HeaderLength + 1)
        return {};
    const quint8 unit = static_cast<quint8>(Request[6]);
    const quint8 function = static_cast<quint8>(Request[7]);
    // Checked before the function code, so a wrong unit or protocol id gets exception 4 even for
    // an unknown function.
    if (Word(Request, 2) != 0 || unit != Settings.UnitID)
        return Exception(Request, 4);

    const qsizetype pduLength = Request.size() - HeaderLength; // function code included
    const auto fixedLength = [&](qsizetype wanted) { return pduLength == wanted; };
    // The sum is done in 64 bits so address + base + count cannot overflow. Example: base 1,
    // address 0 and count 10 check registers 1 to 10 against MinRegister..MaxRegister.
    const auto inBounds = [&](int address, int count) {
        const qint64 first = static_cast<qint64>(address) + Settings.BaseRegister;
        const qint64 last = first + count - 1;
        return first >= Settings.MinRegister && last <= Settings.MaxRegister;
    };

    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        // A read PDU is exactly the function code, a 2-byte address and a 2-byte quantity.
        if (!fixedLength(5))
            return Exception(Request, 3);
        const int address = Word(Request, 8);
        const int count = Word(Request, 10);
        // Up to 2000 bits for FC 1 and 2, and up to 125 registers for FC 3 and 4.
        const int limit = function <= 2 ? 2000 : 125;
        if (count < 1 || count > limit)
            return Exception(Request, 3);
        if (!inBounds(address, count))
            return Exception(Request, 2);
        QByteArray pdu;
        pdu.append(static_cast<char>(function));
        if (function <= 2) {
            const int bytes = ModbusBytes::PackedLength(count);
            pdu.append(static_cast<char>(bytes));
            pdu.append(QByteArray(bytes, '\0')); // coils and inputs read as off
        } else {
            // At most 125 × 2 = 250, which fits the one-byte count.
            pdu.append(static_cast<char>(count * 2));
            std::vector<quint16> values(static_cast<size_t>(count), 0);
            // FC 4 leaves its values at zero.
            if (function == 3)
                Registers.ReadHoldingRegisters(address + Settings.BaseRegister, count,
                                               values.data());
            for (quint16 v : values)
                PutWord(pdu, v);
        }
        return Frame(Request, pdu);
    }
    case 5:
    case 6: {
        if (!fixedLength(5))
            return Exception(Request, 3);
        const int address = Word(Request, 8);
        const quint16 value = Word(Request, 10);
        if (!inBounds(address, 1))
            return Exception(Request, 2);
        // FC 5 and FC 6 both store the raw 16-bit value field, so a coil switched ON is stored as
        // 65280.
        Registers.WriteRegisters(address + Settings.BaseRegister, 1, &value);
        // The 5 echoed bytes are the function code, address and value.
        return Frame(Request, Request.mid(HeaderLength, 5)); // the echo
    }
    case 15:
    case 16: {
        // The smallest valid PDU is the function code, address, quantity and byte count.
        if (pduLength < 6)
            return Exception(Request, 3);
        const int address = Word(Request, 8);
        const int count = Word(Request, 10);
        // Byte 12 is the byte count, and the data starts at byte 13.
        const int bytes = static_cast<quint8>(Request[12]);
        const int limit = function == 15 ? 1968 : 123;
        const int wanted = function == 15 ? ModbusBytes::PackedLength(count) : count * 2;
        // Example: FC 16 with count 2 needs a byte count of 4 and a PDU length of 10.
        if (count < 1 || count > limit || bytes != wanted || pduLength != 6 + bytes)
            return Exception(Request, 3);
        if (!inBounds(address, count))
            return Exception(Request, 2);
        // FC 15 is validated and acknowledged, but nothing is stored.
        if (function == 16) {
            std::vector<quint16> values(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                values[static_cast<size_t>(i)] = Word(Request, 13 + 2 * i);
            Registers.WriteRegisters(address + Settings.BaseRegister, count, values.data());
        }
        return Frame(Request, Request.mid(HeaderLength, 5)); // function, address, quantity
    }
    default:
        // Any other function code gets exception 1.
        return Exception(Request, 1);
    }
}
