#pragma once

#include <QCommandLineParser>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSocketNotifier;

// What every subcommand shares: its exit codes, how it prints, how it reads its options and how
// it hears that it should stop.
namespace Cli {

// Exit codes a script can rely on.
enum ExitCode
{
    Done = 0,
    PeerError = 1,  // the other side failed us: a MODBUS exception, no answer in time
    LocalError = 2, // bad usage, or a failure here such as a port that cannot be bound
};

// The program's name in messages: "velox-communicator".
QString ProgramName();

// A line to standard output or standard error, UTF-8, flushed at once so that a script reading
// a pipe sees every line as it happens.
void Out(const QString &Line);
void Err(const QString &Line);
// True once standard output could not be written (the reader of the pipe has gone): a command
// that prints as it goes ends as if stopped, still writing its files whole. The command line
// ignores SIGPIPE, which would otherwise end the process at that write.
bool OutputClosed();

// "velox-communicator listen: <message>" on standard error; returns Code.
int Fail(const QString &Command, const QString &Message, int Code);

// Parses Arguments (the subcommand's name first). False after it printed why the arguments are
// wrong (exit with LocalError); --help prints the subcommand's help and sets HelpShown.
bool Parse(QCommandLineParser &Parser, const QString &Command, const QStringList &Arguments,
           bool &HelpShown);

// Parse for a subcommand that takes options only: the code to end with at once (bad usage, an
// argument it does not take, or its help shown), or nothing to go on.
std::optional<int> ParseOptionsOnly(QCommandLineParser &Parser, const QString &Command,
                                    const QStringList &Arguments);

// A whole number in plain digits within Minimum..Maximum; nothing, after printing the error,
// for any other text. Option names the value in the message.
std::optional<qlonglong> Integer(const QString &Command, const QString &Text, qlonglong Minimum,
                                 qlonglong Maximum);

// Standard help layout of a subcommand: its usage line, what it does, then its options.
void Describe(QCommandLineParser &Parser, const QString &Description);

// Turns SIGINT and SIGTERM into the Raised signal on the main thread, for as long as the object
// lives; with its end the signals end the program again.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that came, 0 before one did.
    int Received() const { return FReceived; }

signals:
    void Raised();

private:
    QSocketNotifier *FNotifier = nullptr;
    int FReceived = 0;
};

} // namespace Cli
