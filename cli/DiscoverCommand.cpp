/*
 * Runs the discover subcommand: it parses the options, picks a local address and drives a
 * ControllerFinder inside a local event loop until the search finishes or a stop signal arrives.
 * The finder's Discovered entries fill a ControllerListModel. Each CountsRead updates that model
 * and prints the controller's row as a tab-separated line on standard output. FindFinished decides
 * the exit code, and a stop with nothing printed counts as no answer.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "finder/ControllerFinder.h"
#include "finder/ControllerListModel.h"
#include "link/BRUDPConnector.h"

#include <QEventLoop>

namespace {

// The name put into every message and usage line.
const QString Command = QStringLiteral("discover");

// A controller's row of the Find Controllers list, its columns separated by tabs.
QString ControllerLine(const ControllerListModel &List, int Row)
{
    QStringList cells;
    // Uses each column's display text, so the printed fields match what the list shows.
    for (int c = 0; c < ControllerListModel::ColumnCount; ++c)
        cells << List.index(Row, c).data().toString();
    return cells.join(u'\t');
}

} // namespace

int RunDiscover(const QStringList &Arguments)
{
    QCommandLineParser p;
    Cli::Describe(
        p, QStringLiteral("Finds the controllers on a local address's network as the Find "
                          "Controllers window does, and prints one line per controller: address, "
                          "MAC address, type, information, expansion modules and channels, "
                          "separated by tabs.\nExit code 1 when no controller answered, also when "
                          "SIGINT or SIGTERM ended the search before one did. The "
                          "discovery uses port 23, which an ordinary user's program may not use "
                          "unless allowed (see the README)."));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Local address to search from (default: the "
                                                    "machine's first)."),
                                     QStringLiteral("address"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Time-out of each count question in ms "
                                                    "(default 1500)."),
                                     QStringLiteral("ms"), QStringLiteral("1500"));
    p.addOptions({address, timeout});
    if (const std::optional<int> end = Cli::ParseOptionsOnly(p, Command, Arguments))
        return *end;
    // Accepts 1 ms up to 600000 ms. The default text "1500" passes through the same check.
    const auto timeOut = Cli::Integer(Command, p.value(timeout), 1, 600 * 1000);
    if (!timeOut)
        return Cli::LocalError;
    QString local = p.value(address).trimmed();
    // An address of only spaces also falls back to the first local address. QList::value gives an
    // empty string when the machine reports no address.
    if (local.isEmpty()) {
        QStringList addresses;
        TUDPConnection::GetLocalIPList(addresses);
        local = addresses.value(0);
    }

    QEventLoop loop;
    ControllerListModel list;
    ControllerFinder finder;
    finder.SetTimeOut(int(*timeOut));
    int result = Cli::Done;
    int printed = 0;
    // Rows must exist before CountsRead arrives, because the counts handler finds a controller by
    // its address among those rows.
    QObject::connect(&finder, &ControllerFinder::Discovered, &list,
                     &ControllerListModel::SetEntries);
    QObject::connect(&finder, &ControllerFinder::CountsRead, &loop,
                     [&](const QString &IP, int Modules, const QStringList &Channels, int Total) {
                         list.SetCounts(IP, Modules, Channels, Total);
                         // Every row with the matching address is printed and counted, so two rows
                         // sharing an address give two lines.
                         for (int row = 0; row < list.rowCount(); ++row)
                             if (list.Controller(row).Entry.IP == IP) {
                                 Cli::Out(ControllerLine(list, row));
                                 ++printed;
                             }
                     });
    QObject::connect(
        &finder, &ControllerFinder::FindFinished, &loop, [&](int Count, const QString &Error) {
            // A finder error takes precedence over an empty result and gives exit code 2. No
            // controllers and no error give exit code 1. Otherwise result stays Done.
            if (!Error.isEmpty())
                result = Cli::Fail(Command, Error, Cli::LocalError);
            else if (Count == 0)
                result =
                    Cli::Fail(Command, QStringLiteral("No controller answered."), Cli::PeerError);
            loop.quit();
        });
    // Built just before the search so that SIGINT or SIGTERM quits the loop instead of killing the
    // process. Its destruction on return restores the default handling.
    Cli::StopSignals stop;
    QObject::connect(&stop, &Cli::StopSignals::Raised, &loop, &QEventLoop::quit);
    // Goes to standard error so that standard output holds only controller lines.
    Cli::Err(QStringLiteral("Searching from %1").arg(local));
    finder.Find(local);
    loop.exec();
    // Stopped before the search ended: the controllers printed so far are the answer.
    if (stop.Received() != 0 && printed == 0)
        return Cli::Fail(Command, QStringLiteral("No controller answered."), Cli::PeerError);
    // When a stop came after at least one line, FindFinished may not have run, and result is still
    // Done.
    return result;
}
