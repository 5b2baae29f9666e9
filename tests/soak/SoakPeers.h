#pragma once

#include <cstdint>

// The soak's peers: plain sockets on threads of their own, no Qt, so that they run in a process
// apart from the program under load (its memory and thread count then are its own) and, for the
// datagram senders, in the second host's namespace.

// 64 well-behaved masters and 16 that misbehave, against the MODBUS/TCP slave on
// 127.0.0.1:Port for Seconds. Master i owns registers 16 i .. 16 i + 15 and is the only one to
// write them: it writes with FC6 and FC16 and reads every write back with FC3. The others connect
// and vanish in the middle of a frame, send garbage, hold half a frame, or send requests and stop
// reading the answers; none of them can ever write a register. Prints one `name: value` line per
// figure and a `final <register> <value>` line per owned register. Returns 0.
int RunMasters(std::uint16_t Port, int Seconds, unsigned Seed);

// Sends datagrams of mixed sizes (1 to 65,507 bytes) to Host:Port. Count > 0: exactly Count of
// them, paced so that a listener that keeps up loses none; else bursts with pauses for Seconds.
// A datagram of 8 bytes or more starts with its identity: 'V', Sender, Round (2 bytes) and its
// sequence number (4 bytes), little-endian. Prints `sent: N`. Returns 0, or 2 when no socket.
int RunSender(const char *Host, std::uint16_t Port, int Seconds, int Count, int Sender, int Round);

// The registers the masters use, and what the slave must hold at least.
constexpr int SoakGoodMasters = 64;
constexpr int SoakBadMasters = 16;
constexpr int SoakRegistersPerMaster = 16;
constexpr int SoakLastRegister = SoakGoodMasters * SoakRegistersPerMaster + 255;
