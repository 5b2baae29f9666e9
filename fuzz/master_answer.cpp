// The master's checks of a slave's answers, through the real client and a real connection.
//
// Input: one byte choosing the request (low four bits), whether the client keeps its connection
// (bit 4) and whether the answer's header is made to fit the request (bit 5: transaction, protocol
// 0, length and unit as the request had them, so that the answer's body is what gets tried);
// one byte that sets the request's count; the rest is what the slave answers before it closes.
//
// The slave is a thread of this process on 127.0.0.1: the target opens sockets, so it runs only
// inside a private network namespace (scripts/netns-run.sh, as ./fuzz.sh starts it).
#include "fuzz/FuzzInput.h"
#include "modbus/ModbusClient.h"
#include "platform/VeloxError.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex Lock;
QByteArray Reply; // what the slave sends to the next request
bool FitHeader = false;
int ListenFd = -1;
quint16 Port = 0;

bool ReadAll(int Fd, char *Into, size_t Bytes)
{
    while (Bytes > 0) {
        const ssize_t n = ::recv(Fd, Into, Bytes, 0);
        if (n <= 0)
            return false;
        Into += n;
        Bytes -= size_t(n);
    }
    return true;
}

// One connection: each request gets the reply of the current input, then the slave closes.
void Serve()
{
    for (;;) {
        const int fd = ::accept(ListenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        char header[7];
        if (ReadAll(fd, header, sizeof header)) {
            const int length = (quint8(header[4]) << 8) | quint8(header[5]);
            QByteArray body(length > 1 ? length - 1 : 0, '\0');
            if (ReadAll(fd, body.data(), size_t(body.size()))) {
                QByteArray reply;
                {
                    const std::lock_guard<std::mutex> guard(Lock);
                    reply = Reply;
                }
                if (FitHeader && reply.size() >= 7) {
                    reply[0] = header[0];
                    reply[1] = header[1];
                    reply[2] = 0;
                    reply[3] = 0;
                    reply[4] = char((reply.size() - 6) >> 8);
                    reply[5] = char(reply.size() - 6);
                    reply[6] = header[6];
                }
                if (!reply.isEmpty())
                    (void)::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
            }
        }
        ::shutdown(fd, SHUT_WR);
        char drain[64];
        while (::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }
}

void StartSlave()
{
    if (qgetenv("VELOX_NETNS") != "1") {
        std::fprintf(stderr, "master_answer opens sockets: run it through scripts/netns-run.sh\n");
        std::exit(2);
    }
    ListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (ListenFd < 0 || ::bind(ListenFd, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(ListenFd, 16) != 0 ||
        ::getsockname(ListenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("master_answer: no listening socket on 127.0.0.1");
        std::exit(2);
    }
    Port = ntohs(address.sin_port);
    std::thread(Serve).detach();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    StartSlave();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    if (Size < 2)
        return 0;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Reply = FuzzInput::Bytes(Data + 2, Size - 2);
        FitHeader = Data[0] & 0x20;
    }
    TModbusClient client;
    client.Host = QStringLiteral("127.0.0.1");
    client.Port = Port;
    client.UnitID = 1;
    client.BaseRegister = 0;
    client.TimeOut = 2000; // the slave always closes: no answer waits this long
    const int count = Data[1];
    TModbusClient::Bits bits{};
    TModbusClient::Words words{};
    const bool kept = Data[0] & 0x10;
    try {
        if (kept && !client.Connect())
            return 0;
        bool ok = false;
        switch (Data[0] & 0x0F) {
        case 0:
            ok = client.ReadCoils(0, count, bits);
            break;
        case 1:
            ok = client.ReadInputBits(0, count, bits);
            break;
        case 2:
            ok = client.ReadHoldingRegisters(0, count, words);
            break;
        case 3:
            ok = client.ReadInputRegisters(0, count, words);
            break;
        case 4:
            ok = client.ReadSlaveID(words);
            break;
        case 5:
            ok = client.WriteCoil(0, count & 1);
            break;
        case 6:
            ok = client.WriteCoils(0, QList<bool>(count, true));
            break;
        case 7:
            ok = client.WriteRegister(0, quint16(count));
            break;
        case 8:
            ok = client.WriteRegisters(0, QList<quint16>(count, 0x1234));
            break;
        default: {
            const auto pdu = client.Exchange(QByteArray(1, char(count)));
            // A normal answer carries the request's function code.
            FuzzInput::Expect(!pdu || (!pdu->isEmpty() && quint8(pdu->at(0)) == count),
                              "answer of another function taken");
            ok = pdu.has_value();
        }
        }
        (void)ok;
    } catch (const VeloxError &) {
        // The slave closed in the middle of an answer: reported to the caller as an error.
    }
    return 0;
}
