/*
 * Sends a datagram's text through a TUDPConnection once and, if asked, again at an interval from a
 * QTimer in a local event loop. The data, destination, ports, count and interval are all checked
 * before the connection is set up once; that connection is then used for every send. times holds
 * how many sends to make: 1 returns right after the first, 0 goes on until SIGINT or SIGTERM, and
 * any other value stops once that many have gone. Each send prints the log line SendPacketText
 * returns, and the first send that fails ends the command with LocalError.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "link/BRUDPConnector.h"
#include "platform/VeloxError.h"
#include "sender/PacketSend.h"

#include <QEventLoop>
#include <QTimer>

#include <limits>

namespace {

const QString Command = QStringLiteral("send");

} // namespace

int RunSend(const QStringList &Arguments)
{
    QCommandLineParser p;
    Cli::Describe(
        p, QStringLiteral("Sends a datagram as the packet sender does, once or at an interval, "
                          "and prints the sender's log line for each.\nThe data is the sender's "
                          "text: plain characters, \\n (CR LF), \\r, \\t, \\xHH for a byte, \\\\ "
                          "for a backslash. To 255.255.255.255 the text goes out as typed."));
    const QCommandLineOption to({QStringLiteral("d"), QStringLiteral("to")},
                                QStringLiteral("Destination address or host name."),
                                QStringLiteral("address"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Destination port (default 58000)."),
                                  QStringLiteral("port"), QStringLiteral("58000"));
    const QCommandLineOption from({QStringLiteral("a"), QStringLiteral("from")},
                                  QStringLiteral("Local address to send from (default: any)."),
                                  QStringLiteral("address"));
    const QCommandLineOption localPort(QStringLiteral("local-port"),
                                       QStringLiteral("Local port to send from (default: any "
                                                      "free port)."),
                                       QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption crc(QStringLiteral("crc"),
                                 QStringLiteral("Append the CRC checksum to the data."));
    const QCommandLineOption interval({QStringLiteral("i"), QStringLiteral("interval")},
                                      QStringLiteral("Send again every this many ms (default "
                                                     "1000 when --count is above 1); without "
                                                     "--count until SIGINT or SIGTERM."),
                                      QStringLiteral("ms"));
    const QCommandLineOption count({QStringLiteral("c"), QStringLiteral("count")},
                                   QStringLiteral("How many times to send (default 1)."),
                                   QStringLiteral("n"));
    p.addOptions({to, port, from, localPort, crc, interval, count});
    p.addPositionalArgument(QStringLiteral("data"), QStringLiteral("The packet data text."));
    bool help = false;
    if (!Cli::Parse(p, Command, Arguments, help))
        return Cli::LocalError;
    if (help)
        return Cli::Done;
    const QStringList rest = p.positionalArguments();
    if (rest.size() != 1)
        return Cli::Fail(Command, QStringLiteral("give the data text as one argument"),
                         Cli::LocalError);
    if (p.value(to).trimmed().isEmpty())
        return Cli::Fail(Command, QStringLiteral("give the destination with --to"),
                         Cli::LocalError);
    const auto portNumber = Cli::Integer(Command, p.value(port), 0, 65535);
    const auto localNumber =
        portNumber ? Cli::Integer(Command, p.value(localPort), 0, 65535) : std::nullopt;
    if (!portNumber || !localNumber)
        return Cli::LocalError;
    // 1 when neither --count nor --interval is given; 0 later stands for no limit.
    qlonglong times = 1;
    if (p.isSet(count)) {
        const auto n = Cli::Integer(Command, p.value(count), 1, std::numeric_limits<int>::max());
        if (!n)
            return Cli::LocalError;
        times = *n;
    }
    // The default of 1000 ms applies when --count is above 1 and --interval is not given.
    int period = 1000;
    if (p.isSet(interval)) {
        // The interval is read as the sender window reads its field, with its messages.
        bool ok = false;
        // A value that is no whole number, or lies outside int, is "Invalid interval value!"
        // rather than being cut down: "abc" gives that message, while "-5" passes this check and
        // fails the next one.
        const qlonglong v = p.value(interval).trimmed().toLongLong(&ok);
        if (!ok || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
            return Cli::Fail(Command, QStringLiteral("Invalid interval value!"), Cli::LocalError);
        if (v <= 0)
            return Cli::Fail(Command, QStringLiteral("Interval value must be greater than 0!"),
                             Cli::LocalError);
        period = static_cast<int>(v);
        // An interval given without a count repeats until a stop signal; with a count, the count
        // decides.
        if (!p.isSet(count))
            times = 0; // until stopped
    }

    TUDPConnection connection;
    connection.SetIPSender(p.value(from).trimmed());
    connection.SetPortSender(static_cast<quint16>(*localNumber));
    connection.SetBroadcastEnable(true);
    connection.SetIPVer(TIPVersion::IPv4);
    try {
        connection.Init();
    } catch (const VeloxError &e) {
        return Cli::Fail(Command, e.Message(), Cli::LocalError);
    }

    const QString data = rest.first();
    const QString destination = p.value(to).trimmed();
    // Reports the error itself and returns false, leaving the exit code to the caller.
    const auto sendOnce = [&]() -> bool {
        try {
            Cli::Out(SendPacketText(connection, data, destination,
                                    static_cast<quint16>(*portNumber), p.isSet(crc)));
            return true;
        } catch (const VeloxError &e) {
            Cli::Fail(Command, e.Message(), Cli::LocalError);
            return false;
        }
    };
    // The first send goes out at once, before the timer starts: count 3 with interval 500 sends at
    // about 0, 500 and 1000 ms.
    if (!sendOnce())
        return Cli::LocalError;
    if (times == 1)
        return Cli::Done;

    QEventLoop loop;
    int result = Cli::Done;
    // Starts at 1 because the first send has already gone.
    qlonglong sent = 1;
    QTimer timer;
    timer.setInterval(period);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (!sendOnce()) {
            result = Cli::LocalError;
            loop.quit();
        } else if (times > 0 && ++sent >= times) {
            loop.quit();
        }
    });
    // A stop signal quits the loop with result still Done.
    Cli::StopSignals stop;
    QObject::connect(&stop, &Cli::StopSignals::Raised, &loop, &QEventLoop::quit);
    timer.start();
    loop.exec();
    return result;
}
