/*
 * Holds the helpers every subcommand shares: it prints UTF-8 lines, turns bad arguments or bad
 * numbers into a message on standard error plus an exit code, and turns SIGINT and SIGTERM into a
 * Qt signal. Output goes through Print, and Out latches a failed write in StdoutClosed so that
 * OutputClosed can report it. Parse rewrites the help text's usage line, and ParseOptionsOnly and
 * Integer build on Parse and Fail. StopSignals hands a signal to the event loop through a pipe:
 * the handler writes one byte to the global write end, and a notifier on the read end emits
 * Raised.
 */
#include "cli/CliSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Cli {

namespace {

// The write end of the pipe the signal handler reports through; -1 while nobody listens.
volatile std::sig_atomic_t SignalPipe = -1;

// Runs in signal context, so it only reads the global and calls write. The pipe is non-blocking,
// so when it is full the byte is dropped, but bytes already waiting still wake the notifier.
extern "C" void OnStopSignal(int Signal)
{
    const int fd = SignalPipe;
    if (fd >= 0) {
        // The signal number fits one byte, so the reader can recover which signal came.
        const auto byte = static_cast<unsigned char>(Signal);
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
}

bool StdoutClosed = false;

// False when the stream could not take the line.
bool Print(std::FILE *Stream, const QString &Line)
{
    // For example "abc" becomes the four bytes a, b, c and a newline.
    const QByteArray bytes = Line.toUtf8() + '\n';
    const size_t written =
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), Stream);
    // Fails if fwrite took fewer bytes or if the flush failed.
    return std::fflush(Stream) == 0 && written == static_cast<size_t>(bytes.size());
}

} // namespace

QString ProgramName()
{
    // applicationFilePath needs a live QCoreApplication, so the fixed name is used before one
    // exists or when the path is empty.
    const QString path = QCoreApplication::instance() != nullptr
                             ? QCoreApplication::applicationFilePath()
                             : QString();
    // For example a path ending in /bin/tool gives "tool".
    return path.isEmpty() ? QStringLiteral("velox-communicator") : QFileInfo(path).fileName();
}

void Out(const QString &Line)
{
    // Once a write fails, every later line is dropped without another attempt.
    if (!StdoutClosed && !Print(stdout, Line))
        StdoutClosed = true;
}

bool OutputClosed()
{
    return StdoutClosed;
}

void Err(const QString &Line)
{
    // A failed write to standard error is ignored, since there is nowhere left to report it.
    Print(stderr, Line);
}

int Fail(const QString &Command, const QString &Message, int Code)
{
    // For example Command "discover" and Message "No controller answered." give "<program>
    // discover: No controller answered."
    Err(QStringLiteral("%1 %2: %3").arg(ProgramName(), Command, Message));
    return Code;
}

void Describe(QCommandLineParser &Parser, const QString &Description)
{
    Parser.setApplicationDescription(Description);
    Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    Parser.addHelpOption();
}

bool Parse(QCommandLineParser &Parser, const QString &Command, const QStringList &Arguments,
           bool &HelpShown)
{
    HelpShown = false;
    // QCommandLineParser::parse skips the first argument as the program's name, which is where the
    // subcommand's name sits.
    if (!Parser.parse(Arguments)) {
        Fail(Command, Parser.errorText(), LocalError);
        Err(QStringLiteral("Try '%1 %2 --help'.").arg(ProgramName(), Command));
        return false;
    }
    if (Parser.isSet(QStringLiteral("help")) || Parser.isSet(QStringLiteral("help-all"))) {
        // The parser's usage line names the program as it was started, and alone; scripts read
        // the program's name with the subcommand after it.
        QString text = Parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        // The search starts after "Usage: ", so end is the space that ends the program path. The
        // rewrite keeps everything from that space on.
        const qsizetype end = text.indexOf(u' ', usage.size());
        if (text.startsWith(usage) && end > 0)
            text = usage + ProgramName() + u' ' + Command + text.mid(end);
        std::fputs(text.toUtf8().constData(), stdout);
        std::fflush(stdout);
        HelpShown = true;
    }
    return true;
}

std::optional<int> ParseOptionsOnly(QCommandLineParser &Parser, const QString &Command,
                                    const QStringList &Arguments)
{
    bool help = false;
    if (!Parse(Parser, Command, Arguments, help))
        return LocalError;
    if (help)
        return Done;
    // Only the first extra argument is named in the message.
    if (!Parser.positionalArguments().isEmpty())
        return Fail(Command,
                    QStringLiteral("unexpected argument '%1'").arg(Parser.positionalArguments()[0]),
                    LocalError);
    return std::nullopt;
}

std::optional<qlonglong> Integer(const QString &Command, const QString &Text, qlonglong Minimum,
                                 qlonglong Maximum)
{
    bool ok = false;
    // toLongLong fails on empty text, on non-digits and on values beyond the qlonglong range. Text
    // such as "abc" is reported as not a valid integer.
    const qlonglong value = Text.trimmed().toLongLong(&ok, 10);
    if (!ok) {
        Fail(Command, QStringLiteral("'%1' is not a valid integer value").arg(Text), LocalError);
        return std::nullopt;
    }
    // For example "0" with a range of 1 to 600000 prints "0 is out of range: 1 to 600000".
    if (value < Minimum || value > Maximum) {
        Fail(Command,
             QStringLiteral("%1 is out of range: %2 to %3").arg(value).arg(Minimum).arg(Maximum),
             LocalError);
        return std::nullopt;
    }
    return value;
}

StopSignals::StopSignals()
{
    int fds[2] = {-1, -1};
    // Non-blocking lets the handler never wait and lets the read loop below end once the pipe is
    // empty. Close-on-exec keeps both ends out of child processes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // no pipe: the signals keep their default, which ends the program
    // The global holds a single write end, so signals reach only the most recently built instance.
    SignalPipe = fds[1];
    FNotifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(static_cast<int>(FNotifier->socket()), &byte, 1) == 1) {
            // Keeps only the first signal. Later bytes are still drained, and Raised is emitted on
            // every wake-up.
            if (FReceived == 0)
                FReceived = byte;
        }
        emit Raised();
    });
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the handler resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

StopSignals::~StopSignals()
{
    // A null notifier means pipe2 failed and no handler was installed.
    if (FNotifier == nullptr)
        return;
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Defaults are restored before the global is cleared and the ends are closed, so no handler
    // can write to a descriptor that is already closed.
    const int writeEnd = SignalPipe;
    SignalPipe = -1;
    const int readEnd = static_cast<int>(FNotifier->socket());
    delete FNotifier;
    ::close(writeEnd);
    ::close(readEnd);
}

} // namespace Cli
