#include "modbus/ModbusClient.h"

#include "modbus/ModbusBytes.h"
#include "platform/VeloxError.h"

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>

using ModbusBytes::PutWord;
using ModbusBytes::Word;

namespace {

std::atomic<quint16> NextTransaction{1};

struct ContextDeleter
{
    void operator()(modbus_t *ctx) const
    {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};

void SetTimeout(modbus_t *ctx, int ms)
{
    const int clamped = std::max(ms, 1);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(clamped / 1000),
                                static_cast<uint32_t>((clamped % 1000) * 1000));
}

[[noreturn]] void RaiseBroken(int error)
{
    throw VeloxError(error == ECONNRESET ? QStringLiteral("Connection closed gracefully.")
                                         : QString::fromLocal8Bit(modbus_strerror(error)));
}

} // namespace

std::optional<QByteArray> TModbusClient::Exchange(const QByteArray &RequestPdu)
{
    const QByteArray host = Host.trimmed().toUtf8();
    const QByteArray service = QByteArray::number(Port);
    std::unique_ptr<modbus_t, ContextDeleter> ctx(
        modbus_new_tcp_pi(host.constData(), service.constData()));
    if (!ctx)
        return std::nullopt;
    modbus_set_byte_timeout(ctx.get(), 0, 0); // the answer time-out alone governs the answer
    SetTimeout(ctx.get(), ConnectTimeout);    // libmodbus connects within the response time-out
    if (modbus_connect(ctx.get()) == -1)
        return std::nullopt;

    const quint16 transaction = NextTransaction++;
    const QByteArray adu = ModbusBytes::Frame(transaction, UnitID, RequestPdu);
    const int fd = modbus_get_socket(ctx.get());
    if (::send(fd, adu.constData(), static_cast<size_t>(adu.size()), MSG_NOSIGNAL) != adu.size())
        RaiseBroken(errno);

    SetTimeout(ctx.get(), TimeOut);
    uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
    const int n = modbus_receive_confirmation(ctx.get(), answer);
    if (n == -1) {
        const int error = errno;
        if (error == ETIMEDOUT || error >= MODBUS_ENOBASE)
            return std::nullopt; // no answer in time, or one libmodbus could not frame
        RaiseBroken(error);
    }
    const QByteArray reply(reinterpret_cast<const char *>(answer), n);
    if (reply.size() < 8 || Word(reply, 0) != transaction || Word(reply, 2) != 0 ||
        static_cast<quint8>(reply[6]) != UnitID || reply[7] != RequestPdu[0])
        return std::nullopt; // an exception, another function, another unit or transaction
    return reply.mid(7);
}

QByteArray TModbusClient::AddressPdu(quint8 Function, int Address, quint16 Second) const
{
    QByteArray pdu;
    pdu.append(static_cast<char>(Function));
    PutWord(pdu, static_cast<quint16>(Address - BaseRegister));
    PutWord(pdu, Second);
    return pdu;
}

bool TModbusClient::ReadBits(quint8 Function, int Start, int Count, Bits &Values)
{
    const int count = std::clamp(Count, 0, 250);
    const auto answer = Exchange(AddressPdu(Function, Start, static_cast<quint16>(count)));
    if (!answer)
        return false;
    const int bytes = ModbusBytes::PackedLength(count);
    if (answer->size() < 2 + bytes || static_cast<quint8>(answer->at(1)) < bytes)
        return false;
    Values.fill(false);
    for (int i = 0; i < count; ++i)
        Values[static_cast<size_t>(i)] = ModbusBytes::Bit(*answer, 2, i);
    return true;
}

bool TModbusClient::ReadWords(quint8 Function, int Start, int Count, Words &Values)
{
    const int count = std::clamp(Count, 0, 125);
    const auto answer = Exchange(AddressPdu(Function, Start, static_cast<quint16>(count)));
    if (!answer)
        return false;
    if (answer->size() < 2 + 2 * count || static_cast<quint8>(answer->at(1)) < 2 * count)
        return false;
    Values.fill(0);
    for (int i = 0; i < std::min(count, 123); ++i)
        Values[static_cast<size_t>(i)] = Word(*answer, 2 + 2 * i);
    return true;
}

bool TModbusClient::ReadCoils(int Start, int Count, Bits &Values)
{
    return ReadBits(1, Start, Count, Values);
}

bool TModbusClient::ReadInputBits(int Start, int Count, Bits &Values)
{
    return ReadBits(2, Start, Count, Values);
}

bool TModbusClient::ReadHoldingRegisters(int Start, int Count, Words &Values)
{
    return ReadWords(3, Start, Count, Values);
}

bool TModbusClient::ReadInputRegisters(int Start, int Count, Words &Values)
{
    return ReadWords(4, Start, Count, Values);
}

bool TModbusClient::ReadSlaveID(Words &Values)
{
    const auto answer = Exchange(QByteArray(1, '\x11'));
    if (!answer || answer->size() < 2)
        return false;
    const int n =
        std::min<int>(static_cast<quint8>(answer->at(1)), static_cast<int>(answer->size()) - 2);
    Values.fill(0);
    for (int k = 0; k < std::min(n / 2, 123); ++k)
        Values[static_cast<size_t>(k)] = Word(*answer, 2 + 2 * k);
    return true;
}

bool TModbusClient::WriteCoil(int Address, bool Value)
{
    return Exchange(AddressPdu(5, Address, Value ? 0xFF00 : 0x0000)).has_value();
}

bool TModbusClient::WriteCoils(int Start, const QList<bool> &Values)
{
    const int count = std::min<int>(static_cast<int>(Values.size()), 250);
    QByteArray pdu = AddressPdu(15, Start, static_cast<quint16>(count));
    pdu.append(static_cast<char>(ModbusBytes::PackedLength(count)));
    pdu.append(ModbusBytes::PackBits(Values, count));
    return Exchange(pdu).has_value();
}

bool TModbusClient::WriteRegister(int Address, quint16 Value)
{
    return Exchange(AddressPdu(6, Address, Value)).has_value();
}

bool TModbusClient::WriteRegisters(int Start, const QList<quint16> &Values)
{
    // Function 16 carries at most 123 registers.
    const int count = std::min<int>(static_cast<int>(Values.size()), 123);
    QByteArray pdu = AddressPdu(16, Start, static_cast<quint16>(count));
    pdu.append(static_cast<char>(count * 2));
    for (int i = 0; i < count; ++i)
        PutWord(pdu, Values[i]);
    return Exchange(pdu).has_value();
}
