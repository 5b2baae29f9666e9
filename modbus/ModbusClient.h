#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>

// A MODBUS/TCP master. By default every request opens its own connection and closes it after
// the answer or the time-out. After Connect the requests share one kept connection until
// Disconnect. Built on libmodbus for connecting and receiving; the request frame and every check
// of the answer (transaction, protocol, unit, function) are ours.
//
// Each operation returns true for a normal answer with the request's function code; false when
// no connection could be made, no answer came in time, or the answer was an exception or
// carried another function code. A connection that breaks during the exchange raises
// VeloxError.
class TModbusClient
{
public:
    QString Host = QStringLiteral("127.0.0.1");
    quint16 Port = 502;
    quint8 UnitID = 1;
    int BaseRegister = 1;      // subtracted from every address before it is sent
    int ConnectTimeout = 2000; // ms
    int TimeOut = 15000;       // ms from sending to the end of the answer

    using Bits = std::array<bool, 250>;
    using Words = std::array<quint16, 123>;

    bool ReadCoils(int Start, int Count, Bits &Values);
    bool ReadInputBits(int Start, int Count, Bits &Values);
    bool ReadHoldingRegisters(int Start, int Count, Words &Values);
    bool ReadInputRegisters(int Start, int Count, Words &Values);
    bool ReadSlaveID(Words &Values);
    // The slave id answer's bytes as they came (ReadSlaveID pairs them into registers).
    bool ReadSlaveIDBytes(QByteArray &Bytes);
    bool WriteCoil(int Address, bool Value);
    bool WriteCoils(int Start, const QList<bool> &Values);
    bool WriteRegister(int Address, quint16 Value);
    bool WriteRegisters(int Start, const QList<quint16> &Values);

    // One exchange: the answer's PDU for a normal answer, nothing for a failure.
    std::optional<QByteArray> Exchange(const QByteArray &RequestPdu);

    // Why the last operation failed, for callers that say more than "failed": no connection
    // could be made, no answer came in time, the slave answered with an exception (its code in
    // LastException), or the answer did not fit the request.
    enum class Failure
    {
        None,
        NoConnection,
        NoAnswer,
        Exception,
        OtherAnswer
    };
    Failure LastFailure() const { return FLastFailure; }
    quint8 LastException() const { return FLastException; }

    // Opens the kept connection within ConnectTimeout (closing one already open); false when
    // none could be made. On a kept connection an answer that arrives after its request timed
    // out is read and dropped, so one slow answer costs that one request only; an answer that
    // cannot be framed, or a broken connection, closes it, and the next request connects anew.
    bool Connect();
    // Closes the kept connection; requests go back to a connection each.
    void Disconnect();
    bool Connected() const;
    // May be called from any thread: cuts the exchange in flight on the kept connection short
    // (it fails or raises at once) and leaves the connection to be closed.
    void Abort();

private:
    bool ReadBits(quint8 Function, int Start, int Count, Bits &Values);
    bool ReadWords(quint8 Function, int Start, int Count, Words &Values);
    QByteArray AddressPdu(quint8 Function, int Address, quint16 Second) const;
    // Notes why an operation failed; nothing to return.
    std::nullopt_t Failed(Failure Why);
    // The PDU of a normal answer to RequestPdu; else nothing, with the reason noted.
    std::optional<QByteArray> Judged(const QByteArray &Reply, quint16 Transaction,
                                     const QByteArray &RequestPdu);

    // The kept connection. A copy of a client does not take it over: the copy starts without
    // one. Its address never changes, so that Abort can reach it from another thread.
    struct Link;
    class LinkHolder
    {
    public:
        LinkHolder();
        LinkHolder(const LinkHolder &);
        LinkHolder &operator=(const LinkHolder &);
        ~LinkHolder();
        Link &operator*() const { return *FLink; }
        Link *operator->() const { return FLink.get(); }

    private:
        std::unique_ptr<Link> FLink;
    };
    LinkHolder FKept;
    Failure FLastFailure = Failure::None;
    quint8 FLastException = 0;
};
