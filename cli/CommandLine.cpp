/*
 * Decides whether the program runs as a command-line tool and dispatches to a subcommand.
 * IsCommandLine is checked first, so RunCommandLine can rely on argv[1] being a known subcommand,
 * a version flag or a help word. The Subcommands table supplies both the lookup and the listing in
 * the general help text. Version and help are answered here, while each subcommand's own help is
 * produced by calling it with "--help".
 */
#include "cli/CommandLine.h"

#include "app/VersionInfo.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"

#include <QCoreApplication>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

struct Subcommand
{
    const char *Name;
    int (*Run)(const QStringList &Arguments);
    const char *Summary;
};

// The order of this table is the order of the Commands list in the help text.
constexpr std::array<Subcommand, 5> Subcommands = {{
    {"listen", RunListen, "list the datagrams that reach a local address and port"},
    {"send", RunSend, "send a datagram as the packet sender does"},
    {"modbus", RunModbus, "send a MODBUS/TCP master request"},
    {"discover", RunDiscover, "find the controllers on the network"},
    {"slave", RunSlave, "serve the MODBUS/TCP slave's registers"},
}};

const Subcommand *Find(const char *Name)
{
    // A linear scan with an exact, case-sensitive match. Any unknown name gives null.
    for (const Subcommand &s : Subcommands)
        if (std::strcmp(s.Name, Name) == 0)
            return &s;
    return nullptr;
}

bool IsVersion(const char *Argument)
{
    return std::strcmp(Argument, "--version") == 0 || std::strcmp(Argument, "-v") == 0;
}

bool IsHelp(const char *Argument)
{
    // The bare word "help" is accepted so that "help send" works like "send --help".
    return std::strcmp(Argument, "--help") == 0 || std::strcmp(Argument, "-h") == 0 ||
           std::strcmp(Argument, "help") == 0;
}

QString VersionText()
{
    const auto v = VersionInfo::FileVersion();
    return QStringLiteral("%1 %2.%3.%4.%5")
        .arg(Cli::ProgramName())
        .arg(v[0])
        .arg(v[1])
        .arg(v[2])
        .arg(v[3]);
}

QString HelpText()
{
    const QString name = Cli::ProgramName();
    QString text = QStringLiteral("Usage: %1                    start the desktop program\n"
                                  "       %1 <command> [options]  run one command, no display "
                                  "needed\n"
                                  "       %1 --version | --help\n\nCommands:\n")
                       .arg(name);
    for (const Subcommand &s : Subcommands)
        text += QStringLiteral("  %1  %2\n")
                    .arg(QString::fromLatin1(s.Name).leftJustified(9), QLatin1String(s.Summary));
    text += QStringLiteral("\n'%1 <command> --help' describes a command.\n"
                           "Exit codes: 0 done; 1 the other side failed (a MODBUS exception, "
                           "no answer in time);\n2 bad usage or a failure here (a port that "
                           "cannot be bound).\n")
                .arg(name);
    return text;
}

} // namespace

bool IsCommandLine(int argc, char **argv)
{
    // Without a first argument the desktop program starts.
    if (argc < 2)
        return false;
    return Find(argv[1]) != nullptr || IsVersion(argv[1]) || IsHelp(argv[1]);
}

int RunCommandLine(int argc, char **argv)
{
    // A reader that goes away (`| head`) makes writes fail instead of ending the process, so
    // that a command still finishes its files.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Only argv[1] is checked, so "--version" later in the line goes to the subcommand's parser
    // instead.
    if (IsVersion(argv[1])) {
        Cli::Out(VersionText());
        return Cli::Done;
    }
    if (IsHelp(argv[1])) {
        const Subcommand *about = argc > 2 ? Find(argv[2]) : nullptr;
        // The subcommand prints its own help through Cli::Parse. For example "help send" runs
        // RunSend with "send" and "--help".
        if (about != nullptr)
            return about->Run({arguments[2], QStringLiteral("--help")});
        // "help foo" ends with exit code 2 and "<program> help: unknown command 'foo'".
        if (argc > 2)
            return Cli::Fail(QStringLiteral("help"),
                             QStringLiteral("unknown command '%1'").arg(arguments[2]),
                             Cli::LocalError);
        std::fputs(HelpText().toUtf8().constData(), stdout);
        return Cli::Done;
    }
    const Subcommand *command = Find(argv[1]);
    if (command == nullptr)
        return Cli::LocalError; // not reached: IsCommandLine chose this path
    // Dropping the program path puts the subcommand's name first, which is what every Run function
    // expects.
    return command->Run(arguments.mid(1));
}
