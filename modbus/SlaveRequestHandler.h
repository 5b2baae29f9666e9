#pragma once

#include "modbus/ModbusBytes.h"

#include <QByteArray>
#include <QtGlobal>

// The MODBUS/TCP slave's answers, as a pure function of the request's bytes.
//
//   unit id other than UnitID, protocol id other than 0      exception 4
//   function other than 1, 2, 3, 4, 5, 6, 15, 16             exception 1 (17 included)
//   quantity 0 or above the protocol's limit, byte count off exception 3
//   an address outside MinRegister..MaxRegister              exception 2
//   FC 3 from the registers; FC 1, 2, 4 zeros; FC 15 acknowledged, nothing stored;
//   FC 5 stores its 16-bit value field (65280 for ON); FC 6 and FC 16 store their values.

// Where the answers come from and the writes go to.
class ISlaveRegisterAccess
{
public:
    virtual ~ISlaveRegisterAccess() = default;
    // Fills Count values from register First on. Called only within the bounds.
    virtual void ReadHoldingRegisters(int First, int Count, quint16 *Values) = 0;
    virtual void WriteRegisters(int First, int Count, const quint16 *Values) = 0;
};

struct SlaveSettings
{
    int MinRegister = 0;
    int MaxRegister = 0;
    int BaseRegister = 0; // register number = address on the wire + BaseRegister
    quint8 UnitID = 0;
};

class SlaveRequestHandler
{
public:
    static constexpr int HeaderLength = ModbusBytes::HeaderLength;
    static constexpr int MaxAduLength = 260;

    // The length of the whole frame that starts the buffer: 0 while the header is incomplete,
    // -1 when its length field is impossible (the connection is then closed).
    static int FrameLength(const char *Data, qsizetype Available);

    // The answer to one complete frame.
    static QByteArray Answer(const QByteArray &Request, const SlaveSettings &Settings,
                             ISlaveRegisterAccess &Registers);

    static QByteArray Exception(const QByteArray &Request, quint8 Code);
};
