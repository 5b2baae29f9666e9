/*
 * Serves a range of MODBUS/TCP holding registers until SIGINT or SIGTERM. The options are checked
 * first, then a TSlaveRegisters store is given its bounds and a start value for every register,
 * and a TModbusServer answers masters from that store under the same bounds and the chosen unit
 * id. With --print-writes, the store's Changed signal prints every register taken from
 * TakeChanged. The server starts only after the store is filled and stops after the event loop
 * returns.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "modbus/ModbusServer.h"
#include "modbus/SlaveRegisters.h"
#include "platform/VeloxError.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QRandomGenerator>

namespace {

const QString Command = QStringLiteral("slave");

} // namespace

int RunSlave(const QStringList &Arguments)
{
    QCommandLineParser p;
    Cli::Describe(
        p, QStringLiteral("Serves the MODBUS/TCP slave's holding registers, as the commander's "
                          "slave page does, until SIGINT or SIGTERM. Registers outside the bounds "
                          "answer exception 2, another unit id exception 4.\nWith --print-writes "
                          "every register a master wrote is printed as \"[register]: value\"."));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Port to serve on (default 502; 0 for any "
                                                 "free port)."),
                                  QStringLiteral("port"), QStringLiteral("502"));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Local address to serve on (default: all)."),
                                     QStringLiteral("address"));
    const QCommandLineOption first(QStringLiteral("first"),
                                   QStringLiteral("First register served (default 0)."),
                                   QStringLiteral("register"), QStringLiteral("0"));
    const QCommandLineOption last(QStringLiteral("last"),
                                  QStringLiteral("Last register served (default 0)."),
                                  QStringLiteral("register"), QStringLiteral("0"));
    const QCommandLineOption unit({QStringLiteral("u"), QStringLiteral("unit")},
                                  QStringLiteral("Unit id answered (default 1, as the "
                                                 "modbus command asks)."),
                                  QStringLiteral("id"), QStringLiteral("1"));
    const QCommandLineOption value(QStringLiteral("value"),
                                   QStringLiteral("Value every register starts with (default: "
                                                  "random values, as the slave page)."),
                                   QStringLiteral("value"));
    const QCommandLineOption printWrites(QStringLiteral("print-writes"),
                                         QStringLiteral("Print each register a master writes."));
    p.addOptions({port, address, first, last, unit, value, printWrites});
    if (const std::optional<int> end = Cli::ParseOptionsOnly(p, Command, Arguments))
        return *end;
    // Each value is parsed only if the one before it was good, so only the first bad option is
    // reported and the check on unitId covers all four.
    const auto portNumber = Cli::Integer(Command, p.value(port), 0, 65535);
    const auto firstRegister =
        portNumber ? Cli::Integer(Command, p.value(first), 0, 65535) : std::nullopt;
    const auto lastRegister =
        firstRegister ? Cli::Integer(Command, p.value(last), 0, 65535) : std::nullopt;
    const auto unitId = lastRegister ? Cli::Integer(Command, p.value(unit), 0, 255) : std::nullopt;
    if (!unitId)
        return Cli::LocalError;
    std::optional<qlonglong> startValue;
    // Without --value, startValue stays empty and each register gets a random start value below.
    if (p.isSet(value) && !(startValue = Cli::Integer(Command, p.value(value), 0, 65535)))
        return Cli::LocalError;
    // Equal bounds are allowed: the defaults 0 and 0 serve the single register 0.
    if (*lastRegister < *firstRegister)
        return Cli::Fail(Command, QStringLiteral("Invalid registry bounds!"), Cli::LocalError);
    QHostAddress listenOn(QHostAddress::AnyIPv4);
    // setAddress takes only a literal address, so a host name given here is reported as an invalid
    // local address.
    if (p.isSet(address) && !listenOn.setAddress(p.value(address).trimmed()))
        return Cli::Fail(Command, QStringLiteral("Invalid local address: %1").arg(p.value(address)),
                         Cli::LocalError);

    TSlaveRegisters registers;
    // The bounds are set before the registers are filled, so every register from first to last
    // gets a start value.
    registers.SetBounds(int(*firstRegister), int(*lastRegister));
    for (int r = int(*firstRegister); r <= int(*lastRegister); ++r)
        registers.SetSlaveRegister(
            r, quint16(startValue ? *startValue : QRandomGenerator::global()->bounded(65535)));
    TModbusServer server(registers);
    // Gives the server the same bounds as the store and the unit id to answer; requests outside
    // them are turned away by the server.
    server.Settings = {int(*firstRegister), int(*lastRegister), 0, quint8(*unitId)};
    if (p.isSet(printWrites)) {
        // Every announcement is answered with TakeChanged, or later writes would not announce
        // themselves.
        QObject::connect(&registers, &TSlaveRegisters::Changed, &registers, [&registers] {
            // Each register that changed is printed with its value as it is now in the store.
            for (int r : registers.TakeChanged())
                Cli::Out(QStringLiteral("[%1]: %2").arg(r).arg(registers.GetSlaveRegister(r)));
        });
    }
    try {
        // With port 0 a free port is chosen, so the message below reads the port from the server
        // rather than from the option.
        server.Start(quint16(*portNumber), listenOn);
    } catch (const VeloxError &e) {
        return Cli::Fail(Command, e.Message(), Cli::LocalError);
    }
    Cli::Err(QStringLiteral("Serving registers %1 to %2 of unit %3 on port %4")
                 .arg(*firstRegister)
                 .arg(*lastRegister)
                 .arg(*unitId)
                 .arg(server.ServerPort()));

    QEventLoop loop;
    Cli::StopSignals stop;
    QObject::connect(&stop, &Cli::StopSignals::Raised, &loop, &QEventLoop::quit);
    // Only a stop signal ends this loop.
    loop.exec();
    server.Stop();
    return Cli::Done;
}
