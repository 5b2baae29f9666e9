/*
 * Runs one MODBUS/TCP master request from the command line. The first positional argument picks a
 * row of a fixed table of nine requests; that row says how many whole-number arguments and whether
 * one text argument follow, and its Run lambda sends the request through a TModbusClient and
 * prints the answer. The argument count, each number's range, the host, port, unit and time-out,
 * and any text argument are all checked before Run is called, and failures up to that point exit
 * with LocalError. A request that fails or breaks at the peer exits with PeerError and the reason
 * given by FailureText. The file-level Hex flag is set by RunModbus before Run and is read by
 * PrintWords.
 */
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "modbus/CommanderTexts.h"
#include "modbus/ModbusClient.h"
#include "platform/VeloxError.h"

#include <algorithm>
#include <array>
#include <functional>

namespace {

const QString Command = QStringLiteral("modbus");

// The exception codes of the MODBUS application protocol, in words.
QString ExceptionName(quint8 Code)
{
    // Codes 7 and 9, and any code above 11, fall to the default: code 7 is reported as "exception
    // 7: Unknown exception".
    switch (Code) {
    case 1:
        return QStringLiteral("Illegal function");
    case 2:
        return QStringLiteral("Illegal data address");
    case 3:
        return QStringLiteral("Illegal data value");
    case 4:
        return QStringLiteral("Slave device failure");
    case 5:
        return QStringLiteral("Acknowledge");
    case 6:
        return QStringLiteral("Slave device busy");
    case 8:
        return QStringLiteral("Memory parity error");
    case 10:
        return QStringLiteral("Gateway path unavailable");
    case 11:
        return QStringLiteral("Gateway target device failed to respond");
    default:
        return QStringLiteral("Unknown exception");
    }
}

// Why a request failed, as the user reads it.
QString FailureText(const TModbusClient &Client)
{
    // None and OtherAnswer break out of the switch and share the closing text below, as does any
    // value the switch does not list.
    switch (Client.LastFailure()) {
    case TModbusClient::Failure::NoConnection:
        return QStringLiteral("no connection to %1:%2").arg(Client.Host).arg(Client.Port);
    case TModbusClient::Failure::NoAnswer:
        return QStringLiteral("no answer within %1 ms").arg(Client.TimeOut);
    case TModbusClient::Failure::Exception:
        return QStringLiteral("exception %1: %2")
            .arg(Client.LastException())
            .arg(ExceptionName(Client.LastException()));
    case TModbusClient::Failure::OtherAnswer:
    case TModbusClient::Failure::None:
        break;
    }
    // Also reached when Run returned false while the client recorded no failure.
    return QStringLiteral("the answer does not fit the request");
}

// One row of the request table: how the command line is read for this request and what runs it.
// Numbers plus one more if Text is set gives the exact count of arguments after the request name,
// so write-coils (Numbers 1, Text true) takes two. A MaxCount above zero marks a read, and
// NumberRange uses it to give the second number the range of a count.
struct Request
{
    const char *Name;
    const char *Arguments; // for the help text
    const char *Summary;
    // Reads the arguments, sends, and prints; false when the request failed at the peer.
    std::function<bool(TModbusClient &, const QList<int> &Numbers, const QString &Text)> Run;
    int Numbers;       // leading whole-number arguments
    bool Text = false; // one text argument after them
    int MaxCount = 0;  // for reads: the largest count
    // Raises when the text argument cannot make a request; nothing is sent then.
    void (*CheckText)(const QString &) = nullptr;
};

// The result of CoilsFromText is dropped here; the call is made so that any VeloxError it raises
// stops the request before a connection is made. Run converts the text again.
void CheckCoilText(const QString &Text)
{
    // The window sends nothing for an empty text; a request for no coils is no request.
    if (Text.isEmpty())
        throw VeloxError(QStringLiteral("give the coils, one character a coil: \"101\" for "
                                        "three"));
    CommanderTexts::CoilsFromText(Text);
}

void CheckRegisterText(const QString &Text)
{
    // An empty optional means the text cannot become registers; the write-registers Run
    // dereferences the same conversion without a check, so this check has to run first.
    if (!CommanderTexts::RegistersFromHexText(Text))
        throw VeloxError(QStringLiteral("give the values as groups of four hexadecimal digits, "
                                        "\"00FF1234\" for two registers"));
}

void PrintBits(int Start, int Count, const TModbusClient::Bits &Values)
{
    // NumberRange caps Count at the size of the Bits array, so the index stays inside Values.
    // Start 10 and count 2 print "[10]: …" and "[11]: …".
    for (int i = 0; i < Count; ++i)
        Cli::Out(QStringLiteral("[%1]: %2").arg(Start + i).arg(Values[size_t(i)] ? 1 : 0));
}

// The table's lambdas capture nothing, so the --hex choice reaches PrintWords through this flag;
// RunModbus sets it before any request runs.
bool Hex = false; // registers in hexadecimal

void PrintWords(int Start, int Count, const TModbusClient::Words &Values)
{
    for (int i = 0; i < Count; ++i) {
        // With --hex a value of 255 prints as "0x" followed by Hex4's four digits of it; without
        // it, as "255".
        const quint16 v = Values[size_t(i)];
        Cli::Out(
            QStringLiteral("[%1]: %2")
                .arg(Start + i)
                .arg(Hex ? QStringLiteral("0x") + CommanderTexts::Hex4(v) : QString::number(v)));
    }
}

const std::array<Request, 9> &Requests()
{
    // Rows are listed in help-text order and fill the fields by position: Name, Arguments,
    // Summary, Run, Numbers, Text, MaxCount, CheckText. A row that stops after Numbers keeps Text
    // false, MaxCount 0 and no CheckText, so it is not a read and its text is never checked.
    static const std::array<Request, 9> table = {{
        {"read-coils", "<start> <count>", "Reads coils (function 1).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             // The empty braces zero the whole array; only the first n[1] entries are printed.
             TModbusClient::Bits v{};
             if (!c.ReadCoils(n[0], n[1], v))
                 return false;
             PrintBits(n[0], n[1], v);
             return true;
         },
         2, false, int(std::tuple_size_v<TModbusClient::Bits>)},
        {"read-inputs", "<start> <count>", "Reads discrete inputs (function 2).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             TModbusClient::Bits v{};
             if (!c.ReadInputBits(n[0], n[1], v))
                 return false;
             PrintBits(n[0], n[1], v);
             return true;
         },
         2, false, int(std::tuple_size_v<TModbusClient::Bits>)},
        {"read-holding", "<start> <count>", "Reads holding registers (function 3).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             TModbusClient::Words v{};
             if (!c.ReadHoldingRegisters(n[0], n[1], v))
                 return false;
             PrintWords(n[0], n[1], v);
             return true;
         },
         2, false, int(std::tuple_size_v<TModbusClient::Words>)},
        {"read-input-registers", "<start> <count>", "Reads input registers (function 4).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             TModbusClient::Words v{};
             if (!c.ReadInputRegisters(n[0], n[1], v))
                 return false;
             PrintWords(n[0], n[1], v);
             return true;
         },
         2, false, int(std::tuple_size_v<TModbusClient::Words>)},
        {"slave-id", "", "Reads the slave id (function 17): one byte a line, numbered from 1.",
         [](TModbusClient &c, const QList<int> &, const QString &) {
             // Each byte is printed as quint8, so a byte 0xFF shows as 255 rather than as a
             // negative char value.
             QByteArray bytes;
             if (!c.ReadSlaveIDBytes(bytes))
                 return false;
             for (qsizetype i = 0; i < bytes.size(); ++i)
                 Cli::Out(QStringLiteral("[%1]: %2").arg(i + 1).arg(quint8(bytes[i])));
             return true;
         },
         0},
        {"write-coil", "<address> <0|1>", "Writes one coil (function 5).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             // NumberRange allows only 0 or 1 for the second number, so comparing with 1 gives off
             // for 0 and on for 1.
             return c.WriteCoil(n[0], n[1] == 1);
         },
         2},
        {"write-coils", "<start> <bits>",
         "Writes coils (function 15): one character a coil, \"1\" on, any other off.",
         [](TModbusClient &c, const QList<int> &n, const QString &t) {
             // CheckCoilText has already turned away an empty text, so at least one coil is
             // written.
             return c.WriteCoils(n[0], CommanderTexts::CoilsFromText(t));
         },
         1, true, 0, CheckCoilText},
        {"write-register", "<address> <value>", "Writes one holding register (function 6).",
         [](TModbusClient &c, const QList<int> &n, const QString &) {
             // The value's range is 0 to 65535, so the cast to quint16 keeps it unchanged.
             return c.WriteRegister(n[0], quint16(n[1]));
         },
         2},
        {"write-registers", "<start> <hex>",
         "Writes holding registers (function 16): four hexadecimal digits a register.",
         [](TModbusClient &c, const QList<int> &n, const QString &t) {
             return c.WriteRegisters(n[0], *CommanderTexts::RegistersFromHexText(t));
         },
         1, true, 0, CheckRegisterText},
    }};
    return table;
}

// The range of each whole-number argument of a request.
std::pair<qlonglong, qlonglong> NumberRange(const Request &R, int Index)
{
    // Index 0 is always the start or the single address. For Index 1, a read gets 1 to its
    // MaxCount, write-coil gets 0 or 1, and write-register gets a full 16-bit value.
    if (Index == 0)
        return {0, 65535}; // the address
    if (R.MaxCount > 0)
        return {1, R.MaxCount}; // a count
    if (QLatin1String(R.Name) == QLatin1String("write-coil"))
        return {0, 1};
    return {0, 65535}; // a register value
}

} // namespace

int RunModbus(const QStringList &Arguments)
{
    QCommandLineParser p;
    QString requests;
    // The request list in --help is built from the table, so each row's name, arguments and
    // summary appear there in table order.
    for (const Request &r : Requests())
        requests +=
            QStringLiteral("\n  %1 %2\n      %3")
                .arg(QLatin1String(r.Name), QLatin1String(r.Arguments), QLatin1String(r.Summary));
    Cli::Describe(p, QStringLiteral("Sends one request of the MODBUS/TCP master and prints what "
                                    "it read, one value a line as \"[address]: value\". An "
                                    "exception answer is named in words and ends with exit code "
                                    "1, as does no answer in time.\n\nRequests:") +
                         requests);
    const QCommandLineOption host({QStringLiteral("H"), QStringLiteral("host")},
                                  QStringLiteral("The slave's address or host name."),
                                  QStringLiteral("host"));
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("The slave's port (default 502)."),
                                  QStringLiteral("port"), QStringLiteral("502"));
    const QCommandLineOption unit({QStringLiteral("u"), QStringLiteral("unit")},
                                  QStringLiteral("Unit id (default 1)."), QStringLiteral("id"),
                                  QStringLiteral("1"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"), QStringLiteral("Time-out of the answer in ms (default 15000)."),
        QStringLiteral("ms"), QStringLiteral("15000"));
    const QCommandLineOption hex(QStringLiteral("hex"),
                                 QStringLiteral("Print registers as four hexadecimal digits."));
    p.addOptions({host, port, unit, timeout, hex});
    p.addPositionalArgument(QStringLiteral("request"), QStringLiteral("One of the requests."),
                            QStringLiteral("<request> [arguments]"));
    bool help = false;
    if (!Cli::Parse(p, Command, Arguments, help))
        return Cli::LocalError;
    if (help)
        return Cli::Done;

    const QStringList rest = p.positionalArguments();
    if (rest.isEmpty())
        return Cli::Fail(Command, QStringLiteral("name a request; see --help"), Cli::LocalError);
    const auto &table = Requests();
    const auto request = std::find_if(table.begin(), table.end(), [&](const Request &r) {
        return rest.first() == QLatin1String(r.Name);
    });
    if (request == table.end())
        return Cli::Fail(Command, QStringLiteral("unknown request '%1'; see --help").arg(rest[0]),
                         Cli::LocalError);
    // Example: write-registers has Numbers 1 and Text true, so wanted is 2 and it needs exactly
    // "write-registers <start> <hex>".
    const int wanted = request->Numbers + (request->Text ? 1 : 0);
    // rest still holds the request name, hence the minus one. "write-coil 5" gives 1 against 2 and
    // the message "write-coil takes <address> <0|1>"; slave-id with any argument gets "takes no
    // arguments".
    if (rest.size() - 1 != wanted)
        return Cli::Fail(Command,
                         QStringLiteral("%1 takes %2")
                             .arg(rest[0], QLatin1String(request->Arguments).isEmpty()
                                               ? QStringLiteral("no arguments")
                                               : QLatin1String(request->Arguments)),
                         Cli::LocalError);
    QList<int> numbers;
    for (int i = 0; i < request->Numbers; ++i) {
        const auto [low, high] = NumberRange(*request, i);
        // The numbers start after the request name at rest[0]; the first one out of range stops
        // the command.
        const auto n = Cli::Integer(Command, rest[1 + i], low, high);
        if (!n)
            return Cli::LocalError;
        numbers << int(*n);
    }
    // A read may not run past the last address.
    if (request->MaxCount > 0 && numbers[0] + numbers[1] > 65536)
        return Cli::Fail(Command,
                         QStringLiteral("%1 addresses from %2 run past address 65535")
                             .arg(numbers[1])
                             .arg(numbers[0]),
                         Cli::LocalError);
    // The host is checked only after the request and its arguments, so a bad request is reported
    // even when --host is missing.
    if (p.value(host).trimmed().isEmpty())
        return Cli::Fail(Command, QStringLiteral("give the slave with --host"), Cli::LocalError);
    const auto portNumber = Cli::Integer(Command, p.value(port), 1, 65535);
    // Each value is parsed only if the one before it was good, so only the first bad option is
    // reported, and the single check on timeOut covers all three.
    const auto unitId = portNumber ? Cli::Integer(Command, p.value(unit), 0, 255) : std::nullopt;
    const auto timeOut =
        unitId ? Cli::Integer(Command, p.value(timeout), 1, 3600 * 1000) : std::nullopt;
    if (!timeOut)
        return Cli::LocalError;

    TModbusClient client;
    client.Host = p.value(host).trimmed();
    client.Port = quint16(*portNumber);
    client.UnitID = quint8(*unitId);
    client.BaseRegister = 0; // addresses as they go on the wire, as the commander sends them
    client.TimeOut = int(*timeOut);
    Hex = p.isSet(hex);
    // The text argument always comes after the numbers, so it is the last positional argument.
    const QString text = request->Text ? rest.last() : QString();
    // A text that cannot make a request is an error of the command line and exits with LocalError,
    // unlike the errors raised inside Run.
    try {
        if (request->CheckText)
            request->CheckText(text);
    } catch (const VeloxError &e) {
        return Cli::Fail(Command, e.Message(), Cli::LocalError);
    }
    bool ok = false;
    try {
        // A VeloxError from Run is taken as a broken connection and exits with PeerError; a false
        // result means an answer that did not carry out the request.
        ok = request->Run(client, numbers, text);
    } catch (const VeloxError &e) {
        return Cli::Fail(Command, e.Message(), Cli::PeerError); // the connection broke
    }
    // FailureText reads the failure the client recorded for this request.
    if (!ok)
        return Cli::Fail(Command, FailureText(client), Cli::PeerError);
    return Cli::Done;
}
