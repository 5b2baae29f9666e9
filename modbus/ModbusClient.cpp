#include "modbus/ModbusClient.h"

#include "modbus/ModbusBytes.h"
#include "platform/VeloxError.h"

#include <QDeadlineTimer>

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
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
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

void SetTimeout(modbus_t *ctx, qint64 ms)
{
    const qint64 clamped = std::max<qint64>(ms, 1);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(clamped / 1000),
                                static_cast<uint32_t>((clamped % 1000) * 1000));
}

[[noreturn]] void RaiseBroken(int error)
{
    throw VeloxError(error == ECONNRESET ? QStringLiteral("Connection closed gracefully.")
                                         : QString::fromLocal8Bit(modbus_strerror(error)));
}

// A connected context, or nothing when no connection could be made within ConnectTimeout.
Context Open(const QString &Host, quint16 Port, int ConnectTimeout)
{
    const QByteArray host = Host.trimmed().toUtf8();
    const QByteArray service = QByteArray::number(Port);
    Context ctx(modbus_new_tcp_pi(host.constData(), service.constData()));
    if (!ctx)
        return {};
    modbus_set_byte_timeout(ctx.get(), 0, 0); // the answer time-out alone governs the answer
    SetTimeout(ctx.get(), ConnectTimeout);    // libmodbus connects within the response time-out
    if (modbus_connect(ctx.get()) == -1) {
        modbus_free(ctx.release()); // nothing to close
        return {};
    }
    return ctx;
}

struct Received
{
    enum Kind
    {
        Answer,   // Frame holds a whole frame
        NoAnswer, // nothing (more) in time
        Unframed, // bytes that make no frame: the stream is out of step
        Broken,   // the connection failed; Error holds errno
    } What = NoAnswer;
    QByteArray Frame;
    int Error = 0;
};

// The answer to Transaction, waited for until Deadline. With SkipOthers, frames of other
// transactions are read and dropped: on a kept connection they answer earlier requests that
// timed out, and taking one of them for this request's answer would put every later answer one
// request behind.
Received Receive(modbus_t *ctx, quint16 Transaction, const QDeadlineTimer &Deadline,
                 bool SkipOthers)
{
    for (;;) {
        const qint64 left = Deadline.remainingTime();
        if (left == 0)
            return {Received::NoAnswer, {}, 0};
        SetTimeout(ctx, left);
        uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx, answer);
        if (n == -1) {
            const int error = errno;
            if (error == ETIMEDOUT)
                return {Received::NoAnswer, {}, 0};
            if (error >= MODBUS_ENOBASE)
                return {Received::Unframed, {}, error};
            return {Received::Broken, {}, error};
        }
        QByteArray frame(reinterpret_cast<const char *>(answer), n);
        if (frame.size() < 8)
            return {Received::Unframed, {}, 0};
        if (SkipOthers && Word(frame, 0) != Transaction) {
            if (Word(frame, 2) != 0) // no MODBUS frame: the stream is out of step
                return {Received::Unframed, {}, 0};
            continue;
        }
        return {Received::Answer, frame, 0};
    }
}

// Sends the request and waits for its answer.
Received Transact(modbus_t *ctx, quint16 Transaction, quint8 Unit, const QByteArray &RequestPdu,
                  int TimeOut, bool SkipOthers)
{
    const QByteArray adu = ModbusBytes::Frame(Transaction, Unit, RequestPdu);
    const int fd = modbus_get_socket(ctx);
    if (::send(fd, adu.constData(), static_cast<size_t>(adu.size()), MSG_NOSIGNAL) != adu.size())
        return {Received::Broken, {}, errno};
    return Receive(ctx, Transaction, QDeadlineTimer(std::max(TimeOut, 1)), SkipOthers);
}

// The PDU of a normal answer to RequestPdu, or nothing for an exception, another function,
// another unit or another transaction.
std::optional<QByteArray> Checked(const QByteArray &Reply, quint16 Transaction, quint8 Unit,
                                  const QByteArray &RequestPdu)
{
    if (Reply.size() < 8 || Word(Reply, 0) != Transaction || Word(Reply, 2) != 0 ||
        static_cast<quint8>(Reply[6]) != Unit || Reply[7] != RequestPdu[0])
        return std::nullopt;
    return Reply.mid(7);
}

// The exception code of an exception answer to RequestPdu; 0 for any other frame.
quint8 ExceptionCode(const QByteArray &Reply, quint16 Transaction, quint8 Unit,
                     const QByteArray &RequestPdu)
{
    if (Reply.size() < 9 || Word(Reply, 0) != Transaction || Word(Reply, 2) != 0 ||
        static_cast<quint8>(Reply[6]) != Unit ||
        static_cast<quint8>(Reply[7]) != (static_cast<quint8>(RequestPdu[0]) | 0x80))
        return 0;
    return static_cast<quint8>(Reply[8]);
}

} // namespace

struct TModbusClient::Link
{
    std::mutex Lock;         // held while Fd changes, so that Abort never meets a reused one
    modbus_t *Ctx = nullptr; // touched only by the thread that makes the requests
    int Fd = -1;
    // Set by Abort until the next Connect: a connection made after it (a reconnect after a broken
    // one) is shut at once, so that its request fails now instead of waiting out its time-out.
    bool Aborted = false;
    bool Kept = false; // from Connect to Disconnect

    void Take(Context ctx)
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Ctx = ctx.release();
        Fd = modbus_get_socket(Ctx);
        if (Aborted && Fd >= 0)
            ::shutdown(Fd, SHUT_RDWR);
    }
    void Close()
    {
        modbus_t *ctx = nullptr;
        {
            const std::lock_guard<std::mutex> guard(Lock);
            std::swap(ctx, Ctx);
            if (ctx != nullptr)
                modbus_close(ctx);
            Fd = -1;
        }
        if (ctx != nullptr)
            modbus_free(ctx);
    }
};

TModbusClient::LinkHolder::LinkHolder() : FLink(std::make_unique<Link>()) {}
TModbusClient::LinkHolder::LinkHolder(const LinkHolder &) : LinkHolder() {}
TModbusClient::LinkHolder &TModbusClient::LinkHolder::operator=(const LinkHolder &Other)
{
    if (this != &Other) {
        FLink->Close();
        FLink->Kept = false;
    }
    return *this;
}
TModbusClient::LinkHolder::~LinkHolder()
{
    FLink->Close();
}

bool TModbusClient::Connect()
{
    FKept->Close();
    {
        const std::lock_guard<std::mutex> guard(FKept->Lock);
        FKept->Aborted = false;
    }
    Context ctx = Open(Host, Port, ConnectTimeout);
    FKept->Kept = ctx != nullptr;
    if (!ctx)
        return false;
    FKept->Take(std::move(ctx));
    return true;
}

void TModbusClient::Disconnect()
{
    FKept->Kept = false;
    FKept->Close();
}

bool TModbusClient::Connected() const
{
    return FKept->Ctx != nullptr;
}

void TModbusClient::Abort()
{
    const std::lock_guard<std::mutex> guard(FKept->Lock);
    FKept->Aborted = true;
    if (FKept->Fd >= 0)
        ::shutdown(FKept->Fd, SHUT_RDWR);
}

std::nullopt_t TModbusClient::Failed(Failure Why)
{
    FLastFailure = Why;
    return std::nullopt;
}

std::optional<QByteArray> TModbusClient::Judged(const QByteArray &Reply, quint16 Transaction,
                                                const QByteArray &RequestPdu)
{
    std::optional<QByteArray> pdu = Checked(Reply, Transaction, UnitID, RequestPdu);
    if (pdu)
        return pdu;
    FLastException = ExceptionCode(Reply, Transaction, UnitID, RequestPdu);
    return Failed(FLastException != 0 ? Failure::Exception : Failure::OtherAnswer);
}

std::optional<QByteArray> TModbusClient::Exchange(const QByteArray &RequestPdu)
{
    FLastFailure = Failure::None;
    FLastException = 0;
    const quint16 transaction = NextTransaction++;
    if (!FKept->Kept) {
        const Context ctx = Open(Host, Port, ConnectTimeout);
        if (!ctx)
            return Failed(Failure::NoConnection);
        const Received r = Transact(ctx.get(), transaction, UnitID, RequestPdu, TimeOut, false);
        if (r.What == Received::Broken)
            RaiseBroken(r.Error);
        if (r.What != Received::Answer) // no answer in time, or one libmodbus could not frame
            return Failed(r.What == Received::NoAnswer ? Failure::NoAnswer : Failure::OtherAnswer);
        return Judged(r.Frame, transaction, RequestPdu);
    }

    if (FKept->Ctx == nullptr) { // closed after a failure: the next request connects anew
        Context ctx = Open(Host, Port, ConnectTimeout);
        if (!ctx)
            return Failed(Failure::NoConnection);
        FKept->Take(std::move(ctx));
    }
    const Received r = Transact(FKept->Ctx, transaction, UnitID, RequestPdu, TimeOut, true);
    switch (r.What) {
    case Received::Answer:
        return Judged(r.Frame, transaction, RequestPdu);
    case Received::NoAnswer:
        return Failed(Failure::NoAnswer); // a late answer is dropped when the next request reads
    case Received::Unframed:
        FKept->Close();
        return Failed(Failure::OtherAnswer);
    case Received::Broken:
        FKept->Close();
        RaiseBroken(r.Error);
    }
    return std::nullopt;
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
    if (answer->size() < 2 + bytes || static_cast<quint8>(answer->at(1)) < bytes) {
        Failed(Failure::OtherAnswer);
        return false;
    }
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
    if (answer->size() < 2 + 2 * count || static_cast<quint8>(answer->at(1)) < 2 * count) {
        Failed(Failure::OtherAnswer);
        return false;
    }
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

bool TModbusClient::ReadSlaveIDBytes(QByteArray &Bytes)
{
    const auto answer = Exchange(QByteArray(1, '\x11'));
    if (answer && answer->size() < 2)
        Failed(Failure::OtherAnswer);
    if (!answer || answer->size() < 2)
        return false;
    const int n =
        std::min<int>(static_cast<quint8>(answer->at(1)), static_cast<int>(answer->size()) - 2);
    Bytes = answer->mid(2, n);
    return true;
}

bool TModbusClient::ReadSlaveID(Words &Values)
{
    QByteArray bytes;
    if (!ReadSlaveIDBytes(bytes))
        return false;
    Values.fill(0);
    for (int k = 0; k < std::min(static_cast<int>(bytes.size()) / 2, 123); ++k)
        Values[static_cast<size_t>(k)] = Word(bytes, 2 * k);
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
