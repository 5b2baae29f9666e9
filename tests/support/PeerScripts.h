#pragma once

// Python programs the second test host runs.

// Sends datagrams: bind address and port, pause between sends in seconds, then
// "address,port,hex" per datagram.
inline constexpr const char *PeerSend = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.bind((sys.argv[1], int(sys.argv[2])))
for item in sys.argv[4:]:
    host, port, data = item.split(',')
    s.sendto(bytes.fromhex(data), (host, int(port)))
    time.sleep(float(sys.argv[3]))
)";

// Listens: port and seconds; prints "ready", then "hex address port" per datagram.
inline constexpr const char *PeerListen = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('', int(sys.argv[1])))
print('ready', flush=True)
end = time.time() + float(sys.argv[2])
while time.time() < end:
    s.settimeout(max(end - time.time(), 0.01))
    try:
        d, a = s.recvfrom(4096)
    except socket.timeout:
        break
    print(d.hex(), a[0], a[1], flush=True)
)";
