#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "link/BRUDPConnector.h"
#include "platform/VeloxError.h"
#include "receiver/CsvExport.h"
#include "receiver/PcapDestination.h"
#include "receiver/PcapWriter.h"
#include "receiver/ReceiverService.h"
#include "receiver/ReceiverView.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <chrono>
#include <functional>
#include <limits>

namespace {

const QString Command = QStringLiteral("listen");

// The receiver's view on a terminal: the options come from the command line, and each listed
// datagram is reported as soon as it is in the list.
class ListenView : public IReceiverView
{
public:
    TPacketReceiver::ListingOptions Options;
    std::function<void()> CounterChanged;

    TPacketReceiver::ListingOptions ListingOptions() const override { return Options; }
    void DrainRefresh(bool) override {}
    void PacketCounterChanged() override { CounterChanged(); }
    void DrainEnded() override {}
};

// One line of the list: number, date and time, sender, MAC address and data, tab-separated.
// Control characters of the text form would break the line, so they are written as the packet
// sender's "\xHH"; a backslash of the data is doubled, so that "\x41" in a line is always an
// escape and "\\x41" the four characters.
QString ListLine(const PacketListModel &List, int Row)
{
    QStringList cells;
    for (int c = PacketListModel::ColNumber; c <= PacketListModel::ColData; ++c)
        cells << List.CellText(Row, c);
    QString &data = cells.last();
    QString escaped;
    escaped.reserve(data.size());
    for (const QChar ch : data) {
        if (ch == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            escaped += QStringLiteral("\\x") +
                       QStringLiteral("%1").arg(ch.unicode(), 2, 16, QChar(u'0')).toUpper();
        else
            escaped += ch;
    }
    data = escaped;
    return cells.join(u'\t');
}

// Whether FileName can be written at the end, found before anything is listened to so that a
// capture is not taken only to be lost: a temporary file beside it can be made (the atomic
// write's way), or the file exists and can be written in place (its way in a folder the user
// may not write). The reason when not.
std::optional<QString> CannotWrite(const QString &FileName)
{
    QSaveFile probe(FileName);
    if (probe.open(QIODevice::WriteOnly)) {
        probe.cancelWriting();
        return std::nullopt;
    }
    QFile existing(FileName);
    if (existing.exists() && existing.open(QIODevice::WriteOnly | QIODevice::Append))
        return std::nullopt;
    return probe.errorString();
}

} // namespace

int RunListen(const QStringList &Arguments)
{
    QCommandLineParser p;
    Cli::Describe(
        p, QStringLiteral(
               "Lists the datagrams that reach a local address and port, as the main "
               "window's packet list does, one line each: number, date and time, "
               "sender, MAC address and data, separated by tabs. Control characters of "
               "the text form are written as \\xHH and a backslash as \\\\.\nIt keeps the "
               "receiver's keep-alive traffic going and stops after --count datagrams, "
               "after --seconds, or at SIGINT or SIGTERM; the files asked for are then written "
               "whole."));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Local address to listen on (default: the "
                                                    "machine's first)."),
                                     QStringLiteral("address"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("Local port (default 58000)."),
                                  QStringLiteral("port"), QStringLiteral("58000"));
    const QCommandLineOption crc(QStringLiteral("check-crc"),
                                 QStringLiteral("Check each datagram's CRC trailer; the list "
                                                "leaves the trailer out."));
    const QCommandLineOption hex(QStringLiteral("hex"),
                                 QStringLiteral("Show the data in hexadecimal, not as text."));
    const QCommandLineOption csv(QStringLiteral("csv"),
                                 QStringLiteral("Write the list to this CSV file at the end."),
                                 QStringLiteral("file"));
    const QCommandLineOption delimiter(QStringLiteral("delimiter"),
                                       QStringLiteral("Delimiter of the CSV file (default ;)."),
                                       QStringLiteral("text"), QStringLiteral(";"));
    const QCommandLineOption pcap(QStringLiteral("pcap"),
                                  QStringLiteral("Write the list to this pcapng capture at the "
                                                 "end."),
                                  QStringLiteral("file"));
    const QCommandLineOption count({QStringLiteral("c"), QStringLiteral("count")},
                                   QStringLiteral("Stop after this many listed datagrams."),
                                   QStringLiteral("n"));
    const QCommandLineOption seconds(
        {QStringLiteral("t"), QStringLiteral("seconds")},
        QStringLiteral("Stop after this many seconds (at most 2147483, "
                       "about 24 days)."),
        QStringLiteral("s"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("Print no list lines."));
    p.addOptions({address, port, crc, hex, csv, delimiter, pcap, count, seconds, quiet});
    if (const std::optional<int> end = Cli::ParseOptionsOnly(p, Command, Arguments))
        return *end;

    const auto portNumber = Cli::Integer(Command, p.value(port), 0, 65535);
    if (!portNumber)
        return Cli::LocalError;
    qlonglong stopAfter = 0;
    if (p.isSet(count)) {
        const auto n = Cli::Integer(Command, p.value(count), 1, std::numeric_limits<int>::max());
        if (!n)
            return Cli::LocalError;
        stopAfter = *n;
    }
    qlonglong stopSeconds = 0;
    if (p.isSet(seconds)) {
        // The timer counts milliseconds in an int.
        const auto s =
            Cli::Integer(Command, p.value(seconds), 1, std::numeric_limits<int>::max() / 1000);
        if (!s)
            return Cli::LocalError;
        stopSeconds = *s;
    }
    if (p.value(delimiter).isEmpty())
        return Cli::Fail(Command, QStringLiteral("the CSV delimiter cannot be empty"),
                         Cli::LocalError);
    if (p.isSet(csv) && CannotWrite(p.value(csv)))
        return Cli::Fail(Command, QStringLiteral("File not saved! Please try again."),
                         Cli::LocalError);
    if (p.isSet(pcap))
        if (const std::optional<QString> why = CannotWrite(p.value(pcap)))
            return Cli::Fail(Command, QStringLiteral("File not saved! %1").arg(*why),
                             Cli::LocalError);
    QString local = p.value(address).trimmed();
    if (local.isEmpty()) {
        QStringList addresses;
        TUDPConnection::GetLocalIPList(addresses);
        if (addresses.isEmpty())
            return Cli::Fail(Command, QStringLiteral("this machine has no address to listen on"),
                             Cli::LocalError);
        local = addresses.first();
    }

    QEventLoop loop;
    TReceiverService service;
    ListenView view;
    view.Options = {local, p.isSet(crc), !p.isSet(hex)};
    service.SetView(&view);
    // A timer's handler that fails (a keep-alive that cannot be sent) is reported, and
    // listening goes on, as the window does with its error box.
    service.SetSlotGuard([](const std::function<void()> &Handler) {
        try {
            Handler();
        } catch (const VeloxError &e) {
            Cli::Fail(Command, e.Message(), Cli::LocalError);
        } catch (const std::exception &e) {
            Cli::Fail(Command, QString::fromLocal8Bit(e.what()), Cli::LocalError);
        }
    });
    const PacketListModel &list = service.State().List;
    const bool printLines = !p.isSet(quiet);
    int printed = 0;
    view.CounterChanged = [&] {
        if (printLines)
            for (; printed < list.StoredRows(); ++printed)
                Cli::Out(ListLine(list, printed));
        // Closing ends the drain before its next datagram: the count is listed exactly.
        const bool enough = stopAfter > 0 && service.State().PacketCounter >= stopAfter;
        if ((enough || Cli::OutputClosed()) && !service.Closed()) {
            service.Close();
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    };

    // Listening for the signals starts before the socket does: a stop that comes at once still
    // ends the program through the steps below.
    Cli::StopSignals stop;
    QObject::connect(&stop, &Cli::StopSignals::Raised, &loop, &QEventLoop::quit);
    service.State().ClearList();
    try {
        service.Open(local, static_cast<int>(*portNumber));
        service.BroadcastKeepAliveText();
        service.StartKeepAlive();
    } catch (const VeloxError &e) {
        service.Close();
        return Cli::Fail(Command, e.Message(), Cli::LocalError);
    }
    Cli::Err(QStringLiteral("Listening on %1:%2").arg(local).arg(service.ListeningPort()));

    if (stopSeconds > 0)
        QTimer::singleShot(std::chrono::seconds(stopSeconds), &loop, &QEventLoop::quit);
    if (!service.Closed())
        loop.exec();

    // What was taken in before the stop is listed still; then nothing more comes.
    const bool counted = service.Closed();
    service.Stop();
    if (!counted) {
        try {
            service.Drain();
        } catch (const VeloxError &e) {
            Cli::Fail(Command, e.Message(), Cli::LocalError);
        }
    }
    service.Close();

    // Each file asked for is written, whatever became of the other.
    int result = Cli::Done;
    if (p.isSet(csv)) {
        const QString file = p.value(csv);
        if (CsvExport::SaveListToCsv(list, file, p.value(delimiter), !p.isSet(hex)))
            Cli::Err(QStringLiteral("Saved to file: \"%1\".").arg(file));
        else
            result = Cli::Fail(Command, QStringLiteral("File not saved! Please try again."),
                               Cli::LocalError);
    }
    if (p.isSet(pcap)) {
        const PcapWriter::Destination to = PcapDestination::ListeningEnd(service);
        const QString file = p.value(pcap);
        QString error;
        if (PcapWriter::Save(list, file, to, nullptr, &error))
            Cli::Err(QStringLiteral("Saved to file: \"%1\".").arg(file));
        else
            result = Cli::Fail(Command, QStringLiteral("File not saved! %1").arg(error),
                               Cli::LocalError);
    }
    return result;
}
