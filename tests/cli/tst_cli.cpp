// The command line as a script uses it: the real executable started as a process, against the
// same peers as the windows (a second host, pymodbus, mbpoll), its output and exit codes.
#include "link/PacketCrc.h"
#include "tests/support/CaseRows.h"
#include "tests/support/PeerHost.h"
#include "tests/support/PeerScripts.h"
#include "tests/support/SimulatedController.h"
#include "tests/support/TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <csignal>

namespace {

// Tests the command-line mode by starting the program named by VELOX_COMMUNICATOR as a child
// process and checking its exit code, standard output and standard error. Run drives one
// invocation to its end, while Running keeps the program alive and gathers its output bit by bit,
// so a test can wait for a startup line on standard error, then send traffic or a signal, and only
// then wait for the end. The table-driven tests store their cases in static lists; AddCaseRows
// supplies an int "row" column, and the test slot uses that index to look the case up again. The
// peers are PeerHost for the second address, Python servers started through PeerPython and
// WaitUntilReady, and the external mbpoll and tshark tools. In the cases shown, exit code 0 means
// success, 1 a failure of the other side (timeout, exception, no controller) and 2 a usage error
// or a local failure.
const QString Local = QStringLiteral("10.77.0.1");
const QString Peer = QStringLiteral("10.77.0.2");
const QString PeerMac = QStringLiteral("02:5A:11:22:33:44");

// Every process this file starts, directly or as "$0" inside sh, runs this path.
QString Program()
{
    return qEnvironmentVariable("VELOX_COMMUNICATOR");
}

// Built from the same VELOX_VERSION_* macros as the program, so the "version" case can compare
// --version output exactly, including its trailing newline.
QString VersionText()
{
    return QStringLiteral("velox-communicator %1.%2.%3.%4")
        .arg(VELOX_VERSION_MAJOR)
        .arg(VELOX_VERSION_MINOR)
        .arg(VELOX_VERSION_PATCH)
        .arg(VELOX_VERSION_BUILD);
}

// Code is -1 when the process crashed or had to be killed; Out and Err hold everything the process
// printed, read only after it ended.
struct Finished
{
    int Code = -1;
    QString Out;
    QString Err;
    // Dropping empty parts keeps the trailing newline from adding an empty last entry, so a run
    // that printed nothing gives an empty list.
    QStringList OutLines() const { return Out.split(u'\n', Qt::SkipEmptyParts); }
};

// Runs the program to its end.
Finished Run(const QStringList &Arguments, bool WithoutDisplay = false, int TimeoutMs = 60000)
{
    // Both streams are read only after the end, so a program that is killed at the timeout still
    // gives back whatever it printed up to that point.
    QProcess p;
    if (WithoutDisplay) {
        // Removing the three display variables makes the program, when given no command, find no
        // display; the two "desktop program" cases expect exit 2 and the text "no display".
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        p.setProcessEnvironment(env);
    }
    p.start(Program(), Arguments);
    // If the program has not ended within TimeoutMs, it is killed; the second, unconditional wait
    // then collects the killed process, whose exit status becomes CrashExit and so maps to Code
    // -1.
    if (!p.waitForFinished(TimeoutMs))
        p.kill();
    p.waitForFinished();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// The program left running, with what it printed gathered as it comes.
class Running
{
public:
    // The process is started in the constructor without waiting for it; the first WaitFor call is
    // what finds out whether it came up.
    explicit Running(const QStringList &Arguments) { FProcess.start(Program(), Arguments); }
    // A test that leaves early through a failed check leaves the program running; this kills it
    // and waits for its end before the object goes away.
    ~Running()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Waits until the standard error holds Text; false when the program ended or time ran out.
    bool WaitForError(const QString &Text, int TimeoutMs = 15000)
    {
        // Checks the whole standard error collected so far, so text printed before the call still
        // counts.
        return WaitFor([&] { return FErr.contains(Text); }, TimeoutMs);
    }
    // Waits until the standard output holds Count lines.
    bool WaitForLines(int Count, int TimeoutMs = 15000)
    {
        // Counts only non-empty lines of all standard output gathered so far, e.g. two datagrams
        // listed means Count 2 is met.
        return WaitFor([&] { return Lines().size() >= Count; }, TimeoutMs);
    }
    // Sends a POSIX signal straight to the child's process id; tests use it to stop listen, slave
    // and discover with SIGINT or SIGTERM.
    void Signal(int Number) { ::kill(static_cast<pid_t>(FProcess.processId()), Number); }
    // Waits for the end; the exit code, -1 for a crash or no end in time.
    int Wait(int TimeoutMs = 30000)
    {
        // On a timeout this returns -1 without killing the process; the destructor takes care of
        // that. After a normal end, Collect picks up the last output.
        if (!FProcess.waitForFinished(TimeoutMs))
            return -1;
        Collect();
        return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
    }
    QStringList Lines() const { return FOut.split(u'\n', Qt::SkipEmptyParts); }
    QString Err() const { return FErr; }

private:
    // Polls in steps of at most 50 ms. It collects before the first check, so output already
    // buffered counts at once. When the deadline passes or the process ends, it collects one last
    // time and checks again, so text written just before exit is not missed.
    template <typename Condition> bool WaitFor(Condition Done, int TimeoutMs)
    {
        QDeadlineTimer deadline(TimeoutMs);
        Collect();
        while (!Done()) {
            if (deadline.hasExpired() || FProcess.state() == QProcess::NotRunning) {
                Collect();
                return Done();
            }
            // Whatever ends this wait (data or the 50 ms limit), both channels are collected on
            // the next line, so output on standard error is picked up even if it does not wake
            // this call.
            FProcess.waitForReadyRead(50);
            Collect();
        }
        return true;
    }
    // Appends and never clears, so FOut and FErr only grow and every wait sees all output since
    // start.
    void Collect()
    {
        FOut += QString::fromUtf8(FProcess.readAllStandardOutput());
        FErr += QString::fromUtf8(FProcess.readAllStandardError());
    }

    // Owned by this object; FOut and FErr below hold all output decoded as UTF-8.
    QProcess FProcess;
    QString FOut;
    QString FErr;
};

// Takes Data by value and returns it with AppendCrc's trailer added; this builds datagrams for
// listen --check-crc and the bytes the peer should hear from send --crc.
QByteArray WithTrailer(QByteArray Data)
{
    AppendCrc(Data);
    return Data;
}

// A server that takes connections and never answers.
const char *const SilentServer = R"(
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
print('ready', flush=True)
while True:
    c, _ = s.accept()
)";

// A server that answers every request with the PDU given in hexadecimal, whatever it asked.
const char *const FixedAnswerServer = R"(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
pdu = bytes.fromhex(sys.argv[2])
print('ready', flush=True)
def take(c, n):
    b = b''
    while len(b) < n:
        part = c.recv(n - len(b))
        if not part:
            raise EOFError
        b += part
    return b
while True:
    c, _ = s.accept()
    try:
        while True:
            head = take(c, 7)
            take(c, int.from_bytes(head[4:6], 'big') - 1)
            c.sendall(head[0:4] + (len(pdu) + 1).to_bytes(2, 'big') + head[6:7] + pdu)
    except (EOFError, OSError):
        c.close()
)";

// mbpoll once against a local slave, addresses as on the wire.
QByteArray Mbpoll(quint16 Port, const QStringList &Arguments)
{
    // Merged channels make mbpoll's error texts part of the returned bytes, which callers search
    // with contains; if mbpoll runs past 30 s, whatever it printed so far is returned.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("mbpoll", QStringList{"-m", "tcp", "-p", QString::number(Port), "-0", "-1", "-o", "2"} +
                          Arguments);
    p.waitForFinished(30000);
    return p.readAll();
}

// Out is compared exactly when it ends with a newline and as a substring otherwise; an empty Out
// or Err skips that check; WithoutDisplay goes to Run unchanged.
struct UsageCase
{
    const char *Name;
    QStringList Arguments;
    int Code;
    QString Out; // what standard output holds
    QString Err; // what standard error holds
    bool WithoutDisplay = false;
};

const QList<UsageCase> &UsageCases()
{
    // Static, so the row indices given out in usage_data still point at the same cases in usage.
    // Worked bounds: 2147484 s is 2147484000 ms, past the int maximum 2147483647, while 2147483 s
    // is 2147483000 ms and fits; 251 coils is one more than the stated limit of 250; reading 2
    // from 65535 would need address 65536.
    static const QList<UsageCase> cases = {
        {"version", {"--version"}, 0, VersionText() + "\n", {}},
        {"help lists the commands", {"--help"}, 0, "discover", {}},
        {"help of a command", {"listen", "--help"}, 0, "Usage: velox-communicator listen", {}},
        {"help names a command's help", {"help", "modbus"}, 0, "write-registers", {}},
        {"help of an unknown command", {"help", "bogus"}, 2, {}, "unknown command 'bogus'"},
        {"unknown option", {"listen", "--bogus"}, 2, {}, "Unknown option 'bogus'"},
        {"port not a number",
         {"listen", "--port", "x1"},
         2,
         {},
         "'x1' is not a valid integer value"},
        {"port out of range", {"listen", "--port", "70000"}, 2, {}, "out of range"},
        {"count of 0", {"listen", "--count", "0"}, 2, {}, "out of range"},
        // The stop timer counts milliseconds in an int.
        {"seconds past the timer's range",
         {"listen", "--seconds", "2147484"},
         2,
         {},
         "out of range: 1 to 2147483"},
        {"empty delimiter",
         {"listen", "--csv", "list.csv", "--delimiter", ""},
         2,
         {},
         "delimiter cannot be empty"},
        {"interval of 0",
         {"send", "--to", "127.0.0.1", "--interval", "0", "x"},
         2,
         {},
         "Interval value must be greater than 0!"},
        {"interval not a number",
         {"send", "--to", "127.0.0.1", "--interval", "1s", "x"},
         2,
         {},
         "Invalid interval value!"},
        {"send without data", {"send", "--to", "127.0.0.1"}, 2, {}, "data text"},
        {"unknown request", {"modbus", "--host", "127.0.0.1", "read-all"}, 2, {}, "read-all"},
        {"register text not in groups of four",
         {"modbus", "--host", "127.0.0.1", "write-registers", "0", "123"},
         2,
         {},
         "groups of four"},
        {"more coils than a write carries",
         {"modbus", "--host", "127.0.0.1", "write-coils", "0", QString(251, u'1')},
         2,
         {},
         "One write carries at most 250 coils; nothing was sent."},
        {"no coils to write",
         {"modbus", "--host", "127.0.0.1", "write-coils", "0", ""},
         2,
         {},
         "give the coils"},
        {"read past the last address",
         {"modbus", "--host", "127.0.0.1", "read-holding", "65535", "2"},
         2,
         {},
         "2 addresses from 65535 run past address 65535"},
        {"slave bounds the wrong way round",
         {"slave", "--port", "0", "--first", "5", "--last", "4"},
         2,
         {},
         "Invalid registry bounds!"},
        {"discover from no address",
         {"discover", "--address", "nowhere"},
         2,
         {},
         "Choose the local IP address to search from (\"nowhere\" is none)."},
        // Without a command the desktop program starts as before, and says it has no display.
        {"desktop program", {}, 2, {}, "no display", true},
        {"desktop program's own option", {"--shared-memory"}, 2, {}, "no display", true},
    };
    return cases;
}

// Lines must equal the command's non-empty output lines exactly; Err is a substring check, skipped
// when empty.
struct PymodbusCase
{
    const char *Name;
    QStringList Request;
    int Code;
    QStringList Lines; // standard output
    QString Err;
};

// Against the pymodbus server of PeerScripts.h.
const QList<PymodbusCase> &PymodbusCases()
{
    // The expected values come from the tables of the pymodbus server script; the hex row shows
    // the same two registers as 0x1234 and 0xFFFF, i.e. 4660 and 65535. The read at 5000 gives
    // exit 1, no output lines and exception 2 in words.
    static const QList<PymodbusCase> cases = {
        {"coils", {"read-coils", "7", "3"}, 0, {"[7]: 1", "[8]: 0", "[9]: 1"}, {}},
        {"discrete inputs", {"read-inputs", "0", "3"}, 0, {"[0]: 1", "[1]: 1", "[2]: 0"}, {}},
        {"holding registers", {"read-holding", "100", "2"}, 0, {"[100]: 4660", "[101]: 65535"}, {}},
        {"holding registers in hex",
         {"--hex", "read-holding", "100", "2"},
         0,
         {"[100]: 0x1234", "[101]: 0xFFFF"},
         {}},
        {"input registers", {"read-input-registers", "0", "2"}, 0, {"[0]: 7", "[1]: 8"}, {}},
        {"an exception in words",
         {"read-holding", "5000", "1"},
         1,
         {},
         "exception 2: Illegal data address"},
    };
    return cases;
}

} // namespace

// Each private slot is a test function; QtTest calls init before and cleanup after each one, and
// calls a *_data slot first to build the rows for the slot of the same name.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    // Each test function gets a fresh ScopedUserFolders, created before it runs and destroyed
    // afterwards by cleanup.
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    void usage_data() { AddCaseRows(UsageCases()); }
    // A wrong exit code fails with the code and both streams printed, so the message shows what
    // the program actually said.
    void usage()
    {
        QFETCH(int, row);
        const UsageCase &c = UsageCases()[row];
        const Finished f = Run(c.Arguments, c.WithoutDisplay);
        QVERIFY2(f.Code == c.Code,
                 qPrintable(QStringLiteral("exit %1\n%2%3").arg(f.Code).arg(f.Out, f.Err)));
        if (!c.Out.isEmpty())
            QVERIFY2(c.Out.endsWith(u'\n') ? f.Out == c.Out : f.Out.contains(c.Out),
                     qPrintable(f.Out));
        if (!c.Err.isEmpty())
            QVERIFY2(f.Err.contains(c.Err), qPrintable(f.Err));
        if (c.Code != 0)
            QVERIFY2(f.Out.isEmpty(), qPrintable(f.Out)); // errors go to standard error only
    }

    // ---- listen ----------------------------------------------------------------------------

    // The count is listed exactly, also when more datagrams came in the same burst, in the form
    // chosen; datagrams with a bad trailer are listed under the check as the window lists them.
    void listenListsTheCount_data()
    {
        // options are extra arguments for listen, sent are the datagrams the peer sends, and data
        // are the expected last cells. The count given is data.size(), one fewer than sent, so the
        // extra datagram checks that listing stops at the count. For example, the text row sends
        // four and expects three lines.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::addColumn<QStringList>("data");
        // A backslash of the data is doubled: an escape and the same characters sent differ.
        QTest::newRow("text") << QStringList{} << QList<QByteArray>{"Hello", "A\tB", "C\\x09D", "4"}
                              << QStringList{"Hello", "A\\x09B", "C\\\\x09D"};
        QTest::newRow("hex") << QStringList{"--hex"} << QList<QByteArray>{"Hello", "A\tB", "3", "4"}
                             << QStringList{"48 65 6C 6C 6F", "41 09 42", "33"};
        QTest::newRow("checksum") << QStringList{"--check-crc"}
                                  << QList<QByteArray>{WithTrailer("one"), WithTrailer("two"),
                                                       WithTrailer("3"), "4"}
                                  << QStringList{"one", "two", "3"};
    }
    void listenListsTheCount()
    {
        QFETCH(QStringList, options);
        QFETCH(QList<QByteArray>, sent);
        QFETCH(QStringList, data);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        // The count matches the number of expected lines, so the command ends by itself after
        // listing the last one and Wait returns 0.
        Running listen(QStringList{"listen", "--address", Local, "--port", "58100", "--count",
                                   QString::number(data.size())} +
                       options);
        // The datagrams are sent only after the listening banner appears on standard error; if
        // they were sent earlier, the socket might not be bound yet.
        QVERIFY2(listen.WaitForError("Listening on 10.77.0.1:58100"), qPrintable(listen.Err()));
        QList<PeerDatagram> datagrams;
        for (const QByteArray &d : sent)
            datagrams.append({Local, 58100, d});
        // SendDatagrams returns 0 when every datagram went out, as the comparison requires.
        QCOMPARE(peer.SendDatagrams(datagrams), 0);
        QCOMPARE(listen.Wait(), 0);
        const QStringList lines = listen.Lines();
        QCOMPARE(lines.size(), data.size());
        for (int i = 0; i < lines.size(); ++i) {
            // Each line has five tab-separated cells: a running number from 1, the time, the
            // sender as address:port, the sender's MAC and the data. The peer sends from port
            // 40001 with PeerMac.
            const QStringList cells = lines[i].split(u'\t');
            QCOMPARE(cells.size(), 5);
            QCOMPARE(cells[0], QString::number(i + 1));
            // The time reads like 5.3.2024 14.07.09: day and month with one or two digits, a
            // four-digit year, and time parts separated by dots.
            QVERIFY2(QRegularExpression(R"(^\d{1,2}\.\d{1,2}\.\d{4} \d\d\.\d\d\.\d\d$)")
                         .match(cells[1])
                         .hasMatch(),
                     qPrintable(cells[1]));
            QCOMPARE(cells[2], QStringLiteral("10.77.0.2:40001"));
            QCOMPARE(cells[3], PeerMac);
            QCOMPARE(cells[4], data[i]);
        }
    }

    // A known peer gets the receiver's keep-alive: the text broadcast at the start, then "."
    // every 2.5 s at the port listened on; the time limit ends the command normally.
    void listenKeepsThePeersAlive()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QString failed;
        // Each line heard is the hex payload followed by the sender's address and port, as the
        // expected values below show; failed receives the error text if listening could not start.
        auto heard = peer.Listen(58101, 5, failed);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Running listen({"listen", "--address", Local, "--port", "58101", "--seconds", "4"});
        QVERIFY2(listen.WaitForError("Listening on"), qPrintable(listen.Err()));
        QCOMPARE(peer.SendDatagrams({{Local, 58101, "I am here"}}), 0);
        QCOMPARE(listen.Wait(), 0);
        QCOMPARE(listen.Lines().size(), 1);
        const QList<QByteArray> lines = PeerHost::Heard(*heard);
        // At least two lines: the broadcast text at start and one "." ("2e" in hex), since 4 s
        // covers one 2.5 s tick.
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines[0], QByteArray(QByteArray("BRTallyport Broadcast Keepalive Packet").toHex() +
                                      " 10.77.0.1 58101"));
        QVERIFY(lines.contains("2e 10.77.0.1 58101"));
    }

    // Stopped by a signal, the command lists what it had taken in and writes the CSV file and
    // the capture whole, as the exports write them.
    void listenStopsAtSignalWithWholeFile_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    // The CSV uses "|" as delimiter, and every row ends in CR LF. After chopped(2) and split on
    // '\n', the first row still ends in '\r', which is stripped below. Fields 1 to 4 are sender,
    // MAC, text and the text's bytes in uppercase spaced hex.
    void listenStopsAtSignalWithWholeFile()
    {
        QFETCH(int, signal);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QTemporaryDir dir;
        const QString file = dir.filePath("capture.csv");
        const QString capture = dir.filePath("capture.pcapng");
        Running listen({"listen", "--address", Local, "--port", "58102", "--csv", file,
                        "--delimiter", "|", "--pcap", capture});
        QVERIFY2(listen.WaitForError("Listening on"), qPrintable(listen.Err()));
        QCOMPARE(peer.SendDatagrams({{Local, 58102, "first"}, {Local, 58102, "second"}}), 0);
        // Waiting for both lines ensures both datagrams were taken in before the signal, so the
        // file must hold exactly two rows.
        QVERIFY2(listen.WaitForLines(2), qPrintable(listen.Err()));
        listen.Signal(signal);
        // Ending on SIGINT or SIGTERM is a normal stop with exit code 0, followed by the
        // saved-file message on standard error.
        QCOMPARE(listen.Wait(), 0);
        QVERIFY2(listen.Err().contains(QStringLiteral("Saved to file: \"%1\".").arg(file)),
                 qPrintable(listen.Err()));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(content.endsWith("\r\n"));
        const QList<QByteArray> rows = content.chopped(2).split('\n');
        QCOMPARE(rows.size(), 2);
        const QByteArray words[] = {"first", "second"};
        for (int i = 0; i < 2; ++i) {
            const QList<QByteArray> fields =
                rows[i].chopped(rows[i].endsWith('\r') ? 1 : 0).split('|');
            QCOMPARE(fields.size(), 5);
            QCOMPARE(fields[1], QByteArray("10.77.0.2:40001"));
            QCOMPARE(fields[2], PeerMac.toLatin1());
            QCOMPARE(fields[3], words[i]);
            QCOMPARE(fields[4], words[i].toHex(' ').toUpper());
        }

        // The capture holds both datagrams as a capture reader sees them.
        QProcess tshark;
        // tshark prints the selected fields separated by tabs; its data field is the payload as
        // lowercase hex without separators, which is what toHex gives.
        tshark.start("tshark", {"-r", capture, "-T", "fields", "-e", "ip.src", "-e", "udp.srcport",
                                "-e", "ip.dst", "-e", "udp.dstport", "-e", "data"});
        QVERIFY(tshark.waitForFinished(60000));
        const QString frame = QStringLiteral("10.77.0.2\t40001\t10.77.0.1\t58102\t");
        QCOMPARE(
            QString::fromLatin1(tshark.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
            (QStringList{frame + QByteArray("first").toHex(),
                         frame + QByteArray("second").toHex()}));
    }

    // When the reader of its lines goes away (a pipe into head), the command ends as if stopped,
    // with a whole file, long before the stream of datagrams it would otherwise list ends.
    void listenEndsWhenItsReaderGoes()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QTemporaryDir dir;
        const QString file = dir.filePath("capture.csv");
        QProcess pipeline;
        // The program path and file are passed as $0 and $1 instead of being pasted into the
        // script text, so spaces in them need no quoting. head exits after the first line, which
        // takes the reader away from listen.
        pipeline.start("sh", {"-c",
                              "\"$0\" listen --address 10.77.0.1 --port 58104 --seconds 60 --csv "
                              "\"$1\" | head -n 1",
                              Program(), file});
        QVERIFY(pipeline.waitForStarted());
        // The command is listening once the port is taken.
        QTRY_VERIFY_WITH_TIMEOUT(
            !QUdpSocket().bind(QHostAddress(Local), 58104, QAbstractSocket::DontShareAddress),
            15000);
        QList<PeerDatagram> stream;
        // The datagrams carry the numbers 0 to 39; between 1 and 39 rows in the file shows the
        // command stopped and wrote its file before the stream ran out.
        for (int i = 0; i < 40; ++i)
            stream.append({Local, 58104, QByteArray::number(i)});
        auto sender = peer.StartSending(stream, 0.1);
        QVERIFY(pipeline.waitForFinished(30000));
        sender->waitForFinished(30000);
        // Only head's single line reaches the pipeline's output.
        QCOMPARE(pipeline.readAllStandardOutput().count('\n'), 1);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(content.endsWith("\r\n"));
        const qsizetype rows = content.count('\n');
        QVERIFY2(rows >= 1 && rows < 40, qPrintable(QString::number(rows)));
    }

    // A file that cannot be written is found before listening, not after the capture: the
    // command ends at once with the save's error text.
    void listenRefusesAFileItCannotWrite_data()
    {
        // The file lies in a folder that does not exist; csv expects the full save message, pcap
        // only its prefix.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("error");
        QTest::newRow("csv") << "--csv"
                             << "File not saved! Please try again.";
        QTest::newRow("pcap") << "--pcap"
                              << "File not saved! ";
    }
    void listenRefusesAFileItCannotWrite()
    {
        QFETCH(QString, option);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const Finished f = Run({"listen", "--address", "127.0.0.1", "--port", "58105", "--seconds",
                                "30", option, dir.filePath("missing/list")});
        // Exit 2, no "Listening on", and an empty folder show the check came before binding and
        // created nothing.
        QCOMPARE(f.Code, 2);
        QVERIFY2(f.Err.contains(error), qPrintable(f.Err));
        QVERIFY2(!f.Err.contains("Listening on"), qPrintable(f.Err));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // A port that cannot be had is a local failure, with the socket layer's text.
    void listenOnATakenPort()
    {
        QUdpSocket taken;
        // The port is held exclusively on the same address before the command tries to bind it.
        QVERIFY(taken.bind(QHostAddress::LocalHost, 58103, QAbstractSocket::DontShareAddress));
        const Finished f = Run({"listen", "--address", "127.0.0.1", "--port", "58103"});
        QCOMPARE(f.Code, 2);
        QVERIFY2(f.Err.contains("Socket Error # 98"), qPrintable(f.Err));
    }

    // ---- send ------------------------------------------------------------------------------

    void sendLogsWhatTheSecondHostHears_data()
    {
        // bytes are what the peer should hear. The data text AB\x01\n expands its escapes to A, B,
        // 0x01 and a line break, which goes out as CR LF, giving 5 bytes; with --crc the AppendCrc
        // trailer follows.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QStringList{} << QByteArray("AB\x01\r\n", 5);
        QTest::newRow("checksum") << QStringList{"--crc"}
                                  << WithTrailer(QByteArray("AB\x01\r\n", 5));
    }
    void sendLogsWhatTheSecondHostHears()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, bytes);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        QString failed;
        auto heard = peer.Listen(58200, 3, failed);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const Finished f =
            Run(QStringList{"send", "--from", Local, "--local-port", "58201", "--to", Peer,
                            "--port", "58200", "--count", "2", "--interval", "100"} +
                options + QStringList{"AB\\x01\\n"});
        QVERIFY2(f.Code == 0, qPrintable(f.Err));
        const QStringList log = f.OutLines();
        QCOMPARE(log.size(), 2);
        const QString hex = QString::fromLatin1(bytes.toHex(' ').toUpper());
        for (const QString &line : log)
            QVERIFY2(QRegularExpression(
                         QStringLiteral(R"(^\{\d{1,2}\.\d{1,2}\.\d{4} \d\d\.\d\d\.\d\d )") +
                         QRegularExpression::escape(QStringLiteral("10.77.0.2:58200} ") + hex) +
                         "$")
                         .match(line)
                         .hasMatch(),
                     qPrintable(line));
        const QList<QByteArray> lines = PeerHost::Heard(*heard);
        const QByteArray expected = bytes.toHex() + " 10.77.0.1 58201";
        QCOMPARE(lines, (QList<QByteArray>{expected, expected}));
    }

    // ---- modbus ----------------------------------------------------------------------------

    void modbusAgainstPymodbus_data() { AddCaseRows(PymodbusCases()); }
    void modbusAgainstPymodbus()
    {
        QFETCH(int, row);
        const PymodbusCase &c = PymodbusCases()[row];
        QProcess server;
        // WaitUntilReady returns an empty text once the server is up on the port, and an error
        // text otherwise.
        server.start(PeerPython, {"-c", PymodbusServer, "5020"});
        const QString failed = WaitUntilReady(server, 5020);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const Finished f =
            Run(QStringList{"modbus", "--host", "127.0.0.1", "--port", "5020"} + c.Request);
        // The server is stopped before the checks, because a failing check leaves the function at
        // once.
        server.kill();
        server.waitForFinished();
        QVERIFY2(f.Code == c.Code,
                 qPrintable(QStringLiteral("exit %1\n%2").arg(f.Code).arg(f.Err)));
        QCOMPARE(f.OutLines(), c.Lines);
        if (!c.Err.isEmpty())
            QVERIFY2(f.Err.contains(c.Err), qPrintable(f.Err));
    }

    // Each write lands in pymodbus's tables, as the reads back show.
    void modbusWritesReachThePeer()
    {
        QProcess server;
        server.start(PeerPython, {"-c", PymodbusServer, "5021"});
        const QString failed = WaitUntilReady(server, 5021);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // The guard stops the server on every way out of the function, including a failed check.
        const auto cleanup = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        const QStringList to{"modbus", "--host", "127.0.0.1", "--port", "5021"};
        // Gives the output lines of a successful request, or the error text as a single entry, so
        // a failure shows up in the comparison message.
        const auto lines = [&](const QStringList &request) {
            const Finished f = Run(to + request);
            return f.Code == 0 ? f.OutLines() : QStringList{f.Err};
        };
        QCOMPARE(Run(to + QStringList{"write-register", "200", "513"}).Code, 0);
        // The register text is read in groups of four hex digits, in either case: 00FF is 255 and
        // abcd is 43981, written to 201 and 202.
        QCOMPARE(Run(to + QStringList{"write-registers", "201", "00FFabcd"}).Code, 0);
        QCOMPARE(lines({"read-holding", "200", "3"}),
                 (QStringList{"[200]: 513", "[201]: 255", "[202]: 43981"}));
        QCOMPARE(Run(to + QStringList{"write-coil", "20", "1"}).Code, 0);
        // Each character is one coil from 21 on: "101" sets 21 and 23 and clears 22.
        QCOMPARE(Run(to + QStringList{"write-coils", "21", "101"}).Code, 0);
        QCOMPARE(lines({"read-coils", "20", "4"}),
                 (QStringList{"[20]: 1", "[21]: 1", "[22]: 0", "[23]: 1"}));
    }

    // The slave id answer's bytes, one a line; an answer cut short of its byte count is the other
    // side's fault, never an empty success.
    void modbusSlaveId_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("error");
        // Each answer is a PDU in hex: a function byte, a byte count, then the data. 11030AFF01
        // counts 3 bytes, giving 10, 255 and 1. A count of 0 succeeds with no lines. A count
        // larger than the bytes that follow, or no count at all, is reported as no answer and exit
        // 1.
        QTest::newRow("bytes") << "11030AFF01" << 0 << QStringList{"[1]: 10", "[2]: 255", "[3]: 1"}
                               << QString();
        QTest::newRow("no bytes") << "1100" << 0 << QStringList{} << QString();
        QTest::newRow("fewer bytes than counted")
            << "11050102" << 1 << QStringList{} << "no answer within 300 ms";
        QTest::newRow("no byte count") << "11" << 1 << QStringList{} << "no answer within 300 ms";
    }
    void modbusSlaveId()
    {
        QFETCH(QString, answer);
        QFETCH(int, code);
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        QProcess server;
        // The server copies the transaction, protocol and unit fields from each request header and
        // sets the length to the PDU size plus one, so only the PDU differs from a real answer.
        server.start(PeerPython, {"-c", FixedAnswerServer, "5024", answer});
        const QString failed = WaitUntilReady(server, 5024);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const auto cleanup = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        const Finished f = Run(
            {"modbus", "--host", "127.0.0.1", "--port", "5024", "--timeout", "300", "slave-id"});
        QVERIFY2(f.Code == code, qPrintable(QStringLiteral("exit %1\n%2").arg(f.Code).arg(f.Err)));
        QCOMPARE(f.OutLines(), lines);
        if (!error.isEmpty())
            QVERIFY2(f.Err.contains(error), qPrintable(f.Err));
    }

    // A slave that never answers, and no slave at all: the other side's failures.
    void modbusPeerFailures()
    {
        // SilentServer accepts connections but never replies, which gives the 300 ms timeout; port
        // 5023 has no listener, which gives the connection error. Both exit with 1.
        QProcess server;
        server.start(PeerPython, {"-c", SilentServer, "5022"});
        const QString failed = WaitUntilReady(server, 5022);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const auto cleanup = qScopeGuard([&] {
            server.kill();
            server.waitForFinished();
        });
        Finished f = Run({"modbus", "--host", "127.0.0.1", "--port", "5022", "--timeout", "300",
                          "read-holding", "0", "1"});
        QCOMPARE(f.Code, 1);
        QVERIFY2(f.Err.contains("no answer within 300 ms"), qPrintable(f.Err));
        f = Run({"modbus", "--host", "127.0.0.1", "--port", "5023", "read-holding", "0", "1"});
        QCOMPARE(f.Code, 1);
        QVERIFY2(f.Err.contains("no connection to 127.0.0.1:5023"), qPrintable(f.Err));
    }

    // ---- slave -----------------------------------------------------------------------------

    // mbpoll reads and writes the served registers; each write is printed; another unit id
    // and the refused slave id function are exceptions; a signal ends the slave normally. The
    // slave answers the unit id the modbus command asks by default.
    void slaveServesMbpoll()
    {
        // The slave serves registers 10 to 12, each starting at 1000, and prints every write to
        // standard output.
        Running slave({"slave", "--port", "1502", "--first", "10", "--last", "12", "--value",
                       "1000", "--print-writes"});
        QVERIFY2(slave.WaitForError("Serving registers 10 to 12 of unit 1 on port 1502"),
                 qPrintable(slave.Err()));
        QByteArray out = Mbpoll(1502, {"-a", "1", "-r", "10", "-c", "3", "-t", "4", "127.0.0.1"});
        // mbpoll prints a tab after each address label, hence the "\t" in the expected text.
        QVERIFY2(out.contains("[10]: \t1000") && out.contains("[12]: \t1000"), out.constData());
        out = Mbpoll(1502, {"-a", "1", "-r", "11", "-t", "4", "127.0.0.1", "4660"});
        QVERIFY2(out.contains("Written 1 references"), out.constData());
        // The write reaches the slave's standard output as one line in the same [address]: value
        // form.
        QVERIFY2(slave.WaitForLines(1), qPrintable(slave.Err()));
        QCOMPARE(slave.Lines(), QStringList{"[11]: 4660"});
        // Unit 2 is not the served unit, so the request is answered with an exception.
        out = Mbpoll(1502, {"-a", "2", "-r", "10", "-t", "4", "127.0.0.1"});
        QVERIFY2(out.contains("Slave device or server failure"), out.constData());

        // The modbus command uses its default unit here; the refused slave-id function comes back
        // as exception 1, while the read returns 4660, the value mbpoll wrote earlier on another
        // connection.
        const Finished f = Run({"modbus", "--host", "127.0.0.1", "--port", "1502", "slave-id"});
        QCOMPARE(f.Code, 1);
        QVERIFY2(f.Err.contains("exception 1: Illegal function"), qPrintable(f.Err));
        const Finished read =
            Run({"modbus", "--host", "127.0.0.1", "--port", "1502", "read-holding", "11", "1"});
        QCOMPARE(read.OutLines(), QStringList{"[11]: 4660"});

        slave.Signal(SIGTERM);
        QCOMPARE(slave.Wait(), 0);
    }

    void slaveOnATakenPort()
    {
        // The first slave keeps port 1503 until it is destroyed at the end of the function, so the
        // second bind fails with exit 2 and a message naming the port.
        Running first({"slave", "--port", "1503"});
        QVERIFY2(first.WaitForError("Serving"), qPrintable(first.Err()));
        const Finished f = Run({"slave", "--port", "1503"});
        QCOMPARE(f.Code, 2);
        QVERIFY2(f.Err.contains("1503"), qPrintable(f.Err));
    }

    // ---- discover --------------------------------------------------------------------------

    void discoverListsTheControllers()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        const QByteArray request = QByteArray::fromHex("FF0402FB");
        // The simulated controller answers the discovery request on port 23 and the two
        // checksummed requests on 57999; the output line is tab-separated, and its fifth cell
        // matches the slave count the answer reports.
        START_CONTROLLER(controller, peer,
                         {{23, request, {{DiscoveryAnswer(100, "Velox CPU VX200 fw 1.2"), 0.2}}},
                          {57999, WithTrailer("0C"), {{WithTrailer("Slave count = 1")}}},
                          {57999, WithTrailer("1x10"), {{WithTrailer("M1 8 = 1x10")}}}});
        const Finished f = Run({"discover", "--address", Local, "--timeout", "300"});
        QVERIFY2(f.Code == 0, qPrintable(f.Err));
        QCOMPARE(f.OutLines(),
                 QStringList{"10.77.0.2\t02:5A:11:22:33:44\tVX200\tVelox CPU VX200 fw 1.2\t1\t"
                             "6 + 8 = 14"});
    }

    void discoverWithoutAnswer()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        // With no answer the command exits with 1 and reports only on standard error.
        const Finished f = Run({"discover", "--address", Local});
        QCOMPARE(f.Code, 1);
        QVERIFY2(f.Err.contains("No controller answered."), qPrintable(f.Err));
        QVERIFY(f.Out.isEmpty());
    }

    // A search stopped by a signal before any controller answered says so, as one that ended
    // without an answer does.
    void discoverStoppedBeforeAnAnswer_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void discoverStoppedBeforeAnAnswer()
    {
        QFETCH(int, signal);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        // The search banner on standard error shows the search is running before the signal is
        // sent.
        Running discover({"discover", "--address", Local});
        QVERIFY2(discover.WaitForError("Searching from 10.77.0.1"), qPrintable(discover.Err()));
        discover.Signal(signal);
        // A stop by signal with no controller found gives the same exit 1 and text as a search
        // that timed out, and lists nothing.
        QCOMPARE(discover.Wait(), 1);
        QVERIFY2(discover.Err().contains("No controller answered."), qPrintable(discover.Err()));
        QVERIFY(discover.Lines().isEmpty());
    }

private:
    // Lives from init to cleanup of each test function.
    std::unique_ptr<ScopedUserFolders> FFolders;
};

// Runs the tests with a core application only, so the test process itself needs no display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
