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

// A pymodbus 3.0 server on 127.0.0.1 at the port given: coils 7..9 = on, off, on; discrete
// inputs 0..2 = on, on, off; holding registers 100, 101 = 0x1234, 0xFFFF; input registers
// 0, 1 = 7, 8. Every block holds 2000 items. Prints "ready" before it serves.
inline constexpr const char *PymodbusServer = R"(
import sys
from pymodbus.server import StartTcpServer
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
co = ModbusSequentialDataBlock(0, [0]*7 + [1, 0, 1] + [0]*1990)
di = ModbusSequentialDataBlock(0, [1, 1, 0] + [0]*1997)
hr = ModbusSequentialDataBlock(0, [0]*100 + [0x1234, 0xFFFF] + [0]*1898)
ir = ModbusSequentialDataBlock(0, [7, 8] + [0]*1998)
store = ModbusSlaveContext(di=di, co=co, hr=hr, ir=ir, zero_mode=True)
print('ready', flush=True)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True),
               address=('127.0.0.1', int(sys.argv[1])))
)";
