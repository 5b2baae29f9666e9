// Tries to serve MODBUS/TCP on the port given and prints the error text, if any.
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"
#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TSlaveRegisters registers;
    TModbusServer server(registers);
    try {
        server.Start(static_cast<quint16>(argc > 1 ? QByteArray(argv[1]).toInt() : 502));
    } catch (const VeloxError &e) {
        std::printf("%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    std::printf("listening\n");
    return 0;
}
