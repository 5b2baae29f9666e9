/*
 * Drives the soak's load from outside the program under test. RunMasters starts one thread per
 * good master and one per bad master, all using loopback TCP to the same port until a shared
 * deadline, then sums their tallies and prints them. Each GoodMaster owns a block of registers and
 * keeps a model of what the slave should hold there. After every FC6 or FC16 write it reads the
 * block back with FC3 to count writes that did not land. The bad masters only send frames that
 * cannot change a register, and count what they did in shared atomics. RunSender is separate: it
 * sends numbered UDP datagrams of mixed sizes to a given host.
 */
#include "tests/soak/SoakPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(std::uint16_t Port, int TimeoutSeconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Both timeouts turn a silent or stalled slave into a failed send or recv instead of a hang;
    // the good masters pass 10 s, the bad ones 2 s.
    const timeval limit{TimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int Fd, const std::uint8_t *Data, size_t Length)
{
    size_t sent = 0;
    while (sent < Length) {
        // MSG_NOSIGNAL makes a connection the slave has closed an error return rather than
        // SIGPIPE; a return of 0 also counts as failure, so the loop cannot spin.
        const ssize_t n = ::send(Fd, Data + sent, Length - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int Fd, std::uint8_t *Data, size_t Length)
{
    size_t got = 0;
    while (got < Length) {
        // 0 means the slave closed the connection, and -1 includes the receive timeout expiring;
        // either way the caller gets false with a partly filled buffer.
        const ssize_t n = ::recv(Fd, Data + got, Length - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Closes with a reset instead of an orderly end: the harder way for a master to vanish.
void Abort(int Fd)
{
    // Linger on with a zero timeout makes close discard unsent data and send a reset.
    const linger l{1, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(Fd);
}

void Put16(std::vector<std::uint8_t> &b, unsigned v)
{
    // Big-endian, as MODBUS/TCP fields are; only the low 16 bits of v count, so 0x1234 gives 0x12
    // then 0x34.
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

unsigned Get16(const std::uint8_t *p)
{
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

// One GoodMaster's figures, written only by its own thread and summed after every thread is
// joined, so no locking is needed.
struct MasterTally
{
    std::uint64_t Requests = 0;
    std::uint64_t Writes = 0;
    std::uint64_t WritesLost = 0; // acknowledged or not, the value did not read back
    std::uint64_t Unanswered = 0; // a request without its answer in time
    std::uint64_t Reconnects = 0;
    // The last block read back; it means something only when Known is true.
    std::array<std::uint16_t, SoakRegistersPerMaster> Final{};
    bool Known = false;
};

// One well-behaved master over one connection at a time.
class GoodMaster
{
public:
    // Master Index owns the registers from Index * SoakRegistersPerMaster on; index 3 owns 48 to
    // 63.
    GoodMaster(std::uint16_t Port, int Index, unsigned Seed)
        : FPort(Port), FBase(Index * SoakRegistersPerMaster), FRandom(Seed)
    {}
    ~GoodMaster()
    {
        if (FFd >= 0)
            ::close(FFd);
    }

    void Run(Clock::time_point Deadline, MasterTally &T)
    {
        std::array<std::uint16_t, SoakRegistersPerMaster> model{};
        bool known = false;
        while (Clock::now() < Deadline) {
            // Connects when there is no connection, and also drops a working one about one loop in
            // 200.
            if (FFd < 0 || FRandom() % 200 == 0) {
                if (FFd >= 0)
                    ::close(FFd);
                FFd = Connect(FPort, 10);
                ++T.Reconnects;
                if (FFd < 0) {
                    ++T.Unanswered;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
            }
            // The first write of a connection's life covers every owned register, so that the
            // model is whole before single writes start.
            int first = 0;
            int count = SoakRegistersPerMaster;
            bool single = false;
            // Once the block is known, half the writes are FC6 on one register and half are FC16
            // on a random run that never passes the block's end: with first at 10 of 16, the count
            // is 1 to 6.
            if (known) {
                single = FRandom() % 2 == 0;
                first = static_cast<int>(FRandom() % SoakRegistersPerMaster);
                count =
                    single ? 1 : 1 + static_cast<int>(FRandom() % (SoakRegistersPerMaster - first));
            }
            // Registers outside the written run are expected to keep their modelled values, so a
            // change there also shows as a lost write.
            std::array<std::uint16_t, SoakRegistersPerMaster> wanted = model;
            for (int i = 0; i < count; ++i)
                wanted[static_cast<size_t>(first + i)] = static_cast<std::uint16_t>(FRandom());
            ++T.Writes;
            ++T.Requests;
            const bool acknowledged = single
                                          ? WriteSingle(first, wanted[static_cast<size_t>(first)])
                                          : WriteMultiple(first, count, wanted.data() + first);
            // An unacknowledged write is still checked by the read below, since it may have landed
            // anyway.
            if (!acknowledged)
                ++T.Unanswered;
            std::array<std::uint16_t, SoakRegistersPerMaster> read{};
            ++T.Requests;
            if (!ReadAll(read.data())) {
                ++T.Unanswered;
                // What became of the write is unknown until a read on a new connection tells.
                ::close(FFd);
                FFd = Connect(FPort, 10);
                ++T.Reconnects;
                ++T.Requests;
                // If the second connection or read fails too, the write counts as lost and the
                // model as unknown, so the next write covers the whole block again.
                if (FFd < 0 || !ReadAll(read.data())) {
                    ++T.Unanswered;
                    ++T.WritesLost;
                    known = false;
                    continue;
                }
            }
            // Any difference in the block counts as one lost write, however many registers differ.
            if (read != wanted)
                ++T.WritesLost;
            // The model follows what the slave holds, not what was wanted, so one lost write is
            // not counted again on every later read.
            model = read;
            known = true;
        }
        T.Final = model;
        T.Known = known;
    }

private:
    bool Exchange(const std::vector<std::uint8_t> &Pdu, std::vector<std::uint8_t> &Answer)
    {
        // Transaction ids wrap at 16 bits: the 65,536th request goes out with id 0.
        const unsigned tid = ++FTransaction & 0xFFFF;
        std::vector<std::uint8_t> frame;
        Put16(frame, tid);
        Put16(frame, 0);
        // The MBAP length counts the unit id byte plus the PDU, so it is 6 for the five-byte FC6
        // PDU.
        Put16(frame, static_cast<unsigned>(Pdu.size() + 1));
        frame.push_back(0); // the commander's slave answers unit id 0
        frame.insert(frame.end(), Pdu.begin(), Pdu.end());
        if (!SendAll(FFd, frame.data(), frame.size()))
            return false;
        std::uint8_t header[7];
        if (!ReceiveAll(FFd, header, sizeof header))
            return false;
        // The answer must echo the transaction id, protocol 0 and unit 0. A length below 2 leaves
        // no function code, and one above 254 exceeds a MODBUS PDU, so both end the exchange
        // before any body is read.
        const unsigned length = Get16(header + 4);
        if (Get16(header) != tid || Get16(header + 2) != 0 || header[6] != 0 || length < 2 ||
            length > 254)
            return false;
        Answer.resize(length - 1);
        if (!ReceiveAll(FFd, Answer.data(), Answer.size()))
            return false;
        return Answer[0] == Pdu[0]; // an exception answer has the function code's top bit set
    }

    bool WriteSingle(int Offset, std::uint16_t Value)
    {
        // Braces make a one-element vector holding the function code 6, not six zeros; the same
        // holds for 16 and 3 below.
        std::vector<std::uint8_t> pdu{6};
        Put16(pdu, static_cast<unsigned>(FBase + Offset));
        Put16(pdu, Value);
        std::vector<std::uint8_t> answer;
        // An FC6 answer echoes the request PDU byte for byte.
        return Exchange(pdu, answer) && answer == pdu;
    }

    bool WriteMultiple(int Offset, int Count, const std::uint16_t *Values)
    {
        std::vector<std::uint8_t> pdu{16};
        Put16(pdu, static_cast<unsigned>(FBase + Offset));
        Put16(pdu, static_cast<unsigned>(Count));
        // The byte count fits in one byte because Count is at most SoakRegistersPerMaster, so at
        // most 32 bytes.
        pdu.push_back(static_cast<std::uint8_t>(2 * Count));
        for (int i = 0; i < Count; ++i)
            Put16(pdu, Values[i]);
        std::vector<std::uint8_t> answer;
        // An FC16 answer is the function code, start address and quantity: the request's first 5
        // bytes.
        return Exchange(pdu, answer) && answer.size() == 5 &&
               std::equal(answer.begin(), answer.end(), pdu.begin());
    }

    bool ReadAll(std::uint16_t *Values)
    {
        std::vector<std::uint8_t> pdu{3};
        Put16(pdu, static_cast<unsigned>(FBase));
        Put16(pdu, SoakRegistersPerMaster);
        std::vector<std::uint8_t> answer;
        // The answer must be the function code, a byte count of 32 and 32 data bytes, 34 in all,
        // for the 16 registers.
        if (!Exchange(pdu, answer) || answer.size() != 2 + 2 * SoakRegistersPerMaster ||
            answer[1] != 2 * SoakRegistersPerMaster)
            return false;
        for (int i = 0; i < SoakRegistersPerMaster; ++i)
            Values[i] = static_cast<std::uint16_t>(Get16(answer.data() + 2 + 2 * i));
        return true;
    }

    std::uint16_t FPort;
    int FBase;
    std::mt19937 FRandom;
    int FFd = -1;
    unsigned FTransaction = 0;
};

struct BadTally
{
    // Atomic because every bad-master thread adds to this one shared tally.
    std::atomic<std::uint64_t> Vanished{0}, Garbage{0}, HalfFrames{0}, NotReading{0};
};

void Sleep(std::mt19937 &Random, int MaxMs)
{
    // Waits 0 to MaxMs - 1 milliseconds; MaxMs must be positive.
    std::this_thread::sleep_for(std::chrono::milliseconds(Random() % static_cast<unsigned>(MaxMs)));
}

// One misbehaving master. Every frame it sends either has a protocol id other than 0 or only
// reads, so whatever the slave makes of it, no register changes.
void BadMaster(std::uint16_t Port, unsigned Seed, Clock::time_point Deadline, BadTally &T)
{
    std::mt19937 random(Seed);
    while (Clock::now() < Deadline) {
        // 2 s timeouts bound how long any one blocked send or read can hold this thread.
        const int fd = Connect(Port, 2);
        if (fd < 0) {
            Sleep(random, 100);
            continue;
        }
        switch (random() % 4) {
        case 0: { // vanishes in the middle of a write's frame
            // The full frame announces 9 bytes after the length field, 15 in all, but only 12
            // exist, so even an uncut frame never completes.
            std::vector<std::uint8_t> f{0, 1, 0, 0, 0, 9, 0, 16, 0, 0, 0, 1};
            f[2] = 0xFF; // never a valid protocol id, should the rest ever arrive
            // Keeps 1 to 12 of its bytes: a draw of 4 sends the first 5.
            f.resize(1 + random() % f.size());
            SendAll(fd, f.data(), f.size());
            Sleep(random, 200);
            // Half the time the connection ends with a reset, otherwise with an orderly close.
            if (random() % 2)
                Abort(fd);
            else
                ::close(fd);
            ++T.Vanished;
            break;
        }
        case 1: { // garbage: one frame at most, with a foreign protocol id or an impossible length
            // Sends 7 to 306 random bytes, so at least a header's worth goes out.
            std::vector<std::uint8_t> g(7 + random() % 300);
            for (auto &b : g)
                b = static_cast<std::uint8_t>(random());
            g[2] = 0xFF;
            // When the bytes run past the frame their random length field announces, they are cut
            // to it: a length of 20 leaves 26 bytes. A larger length leaves the frame short.
            const size_t frame = 6 + Get16(g.data() + 4);
            if (g.size() > frame)
                g.resize(frame);
            SendAll(fd, g.data(), g.size());
            std::uint8_t sink[512];
            // Drains whatever the slave sends until it closes, an error occurs, or 2 s pass in
            // silence.
            while (::recv(fd, sink, sizeof sink, 0) > 0) {
            }
            ::close(fd);
            ++T.Garbage;
            break;
        }
        case 2: { // holds half a frame, silent
            // The transaction id and the first byte of the protocol id: never a full header.
            const std::uint8_t half[3] = {0, 7, 0};
            SendAll(fd, half, sizeof half);
            Sleep(random, 3000);
            ::close(fd);
            ++T.HalfFrames;
            break;
        }
        default: { // asks for large answers and stops reading them
            // A 4 KiB receive buffer fills quickly with answers once this side stops reading.
            const int shrink = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &shrink, sizeof shrink);
            std::vector<std::uint8_t> many;
            // 4000 FC3 requests of 12 bytes each, 48,000 bytes in all. Each asks for registers 0
            // to 124, so every answer would be 259 bytes.
            for (unsigned i = 0; i < 4000; ++i) {
                Put16(many, i);
                many.insert(many.end(), {0, 0, 0, 6, 0, 3, 0, 0, 0, 125});
            }
            SendAll(fd, many.data(), many.size()); // stops once the slave stops reading too
            // Holds the connection with answers unread for up to 5 s, then resets it.
            Sleep(random, 5000);
            Abort(fd);
            ++T.NotReading;
            break;
        }
        }
    }
}

} // namespace

int RunMasters(std::uint16_t Port, int Seconds, unsigned Seed)
{
    const auto deadline = Clock::now() + std::chrono::seconds(Seconds);
    std::vector<MasterTally> tallies(SoakGoodMasters);
    BadTally bad;
    std::vector<std::thread> threads;
    for (int i = 0; i < SoakGoodMasters; ++i)
        threads.emplace_back([&, i] {
            // Seeds differ per thread and between the two kinds: Seed 1 gives good masters 131 to
            // 194 and bad ones 977 to 992.
            GoodMaster m(Port, i, Seed * 131 + static_cast<unsigned>(i));
            m.Run(deadline, tallies[static_cast<size_t>(i)]);
        });
    for (int i = 0; i < SoakBadMasters; ++i)
        threads.emplace_back(
            [&, i] { BadMaster(Port, Seed * 977 + static_cast<unsigned>(i), deadline, bad); });
    // Every thread runs until the deadline, so this waits about Seconds plus whatever call was
    // blocked when it passed.
    for (auto &t : threads)
        t.join();

    MasterTally sum;
    int unserved = 0;
    for (const MasterTally &t : tallies) {
        sum.Requests += t.Requests;
        sum.Writes += t.Writes;
        sum.WritesLost += t.WritesLost;
        sum.Unanswered += t.Unanswered;
        sum.Reconnects += t.Reconnects;
        // A master counts as unserved if any of its requests went unanswered or it never got to
        // write.
        if (t.Unanswered > 0 || t.Writes == 0)
            ++unserved;
    }
    for (int i = 0; i < SoakGoodMasters; ++i) {
        const MasterTally &t = tallies[static_cast<size_t>(i)];
        // Masters whose last read failed print no final values, since their block's contents are
        // unknown.
        if (!t.Known)
            continue;
        // Register numbers are global: master 2's register 5 prints as 37.
        for (int r = 0; r < SoakRegistersPerMaster; ++r)
            std::printf("final %d %u\n", i * SoakRegistersPerMaster + r,
                        static_cast<unsigned>(t.Final[static_cast<size_t>(r)]));
    }
    std::printf("requests: %llu\n", static_cast<unsigned long long>(sum.Requests));
    std::printf("writes: %llu\n", static_cast<unsigned long long>(sum.Writes));
    std::printf("writes_lost: %llu\n", static_cast<unsigned long long>(sum.WritesLost));
    std::printf("requests_unanswered: %llu\n", static_cast<unsigned long long>(sum.Unanswered));
    std::printf("master_connections: %llu\n", static_cast<unsigned long long>(sum.Reconnects));
    std::printf("masters_unserved: %d\n", unserved);
    std::printf("bad_vanished: %llu\n", static_cast<unsigned long long>(bad.Vanished.load()));
    std::printf("bad_garbage: %llu\n", static_cast<unsigned long long>(bad.Garbage.load()));
    std::printf("bad_half_frames: %llu\n", static_cast<unsigned long long>(bad.HalfFrames.load()));
    std::printf("bad_not_reading: %llu\n", static_cast<unsigned long long>(bad.NotReading.load()));
    std::fflush(stdout);
    return 0;
}

int RunSender(const char *Host, std::uint16_t Port, int Seconds, int Count, int Sender, int Round)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 2;
    const int buffer = 4 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    // Host must be a dotted IPv4 address; a name is not resolved and gives 2.
    if (::inet_pton(AF_INET, Host, &to.sin_addr) != 1)
        return 2;

    // The seed depends on Sender and Round, so each sender in each round draws its own sizes and
    // bursts.
    std::mt19937 random(static_cast<unsigned>(Sender * 7919 + Round));
    // 65,507 bytes is the largest UDP payload over IPv4, so one buffer serves every size.
    std::vector<std::uint8_t> d(65507);
    std::uint32_t seq = 0;
    std::uint64_t sent = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(Seconds);
    const auto one = [&] {
        // Small, middling and large datagrams; a large one leaves in fragments.
        const unsigned kind = random() % 10;
        // Four in ten are 1 to 63 bytes, four in ten 64 to 1472, and two in ten 1473 up to the
        // maximum. 1472 is what fits a 1500-byte Ethernet frame after 28 bytes of IP and UDP
        // headers.
        const size_t size = kind < 4   ? 1 + random() % 63
                            : kind < 8 ? 64 + random() % (1472 - 64 + 1)
                                       : 1473 + random() % (65507 - 1473 + 1);
        for (size_t i = 0; i < size; ++i)
            d[i] = static_cast<std::uint8_t>(0x41 + (seq + i) % 26);
        if (size >= 8) {
            d[0] = 'V';
            d[1] = static_cast<std::uint8_t>(Sender);
            d[2] = static_cast<std::uint8_t>(Round);
            d[3] = static_cast<std::uint8_t>(Round >> 8);
            for (int i = 0; i < 4; ++i)
                d[4 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(seq >> (8 * i));
        }
        // The sequence number advances even when sendto fails, so sent can be lower than the
        // number of sequence numbers used.
        ++seq;
        if (::sendto(fd, d.data(), size, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) ==
            static_cast<ssize_t>(size))
            ++sent;
    };
    if (Count > 0) {
        for (int i = 0; i < Count; ++i) {
            one();
            // With a 10 ms pause per 20 datagrams, 1000 datagrams take at least half a second.
            if (i % 20 == 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        while (Clock::now() < deadline) {
            // Bursts of 1 to 300 datagrams back to back, each followed by a pause of 0 to 399 ms.
            const unsigned burst = 1 + random() % 300;
            for (unsigned i = 0; i < burst; ++i)
                one();
            Sleep(random, 400);
        }
    }
    ::close(fd);
    std::printf("sent: %llu\n", static_cast<unsigned long long>(sent));
    std::fflush(stdout);
    return 0;
}
