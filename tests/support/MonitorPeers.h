#pragma once

#include "tests/support/PeerHost.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// Slaves for the online monitor's tests, run on the second test host.

// A pymodbus 3.0 slave on the port given, any unit id. Holding registers: 0,1 = 5678,1234 (the
// DINT 305419896 with the low word first); 2,3 = 1234,5678 (the same, high word first); 4,5 =
// FFFF,FFFF; 6,7 = 0000,3F80 and 8,9 = 3F80,0000 (REAL 1.0 both ways); 10,11 = CCCD,3DCC (REAL
// 0.1, low word first); 12..15 and 16..19 the DOUBLE 1.5 low and high word first; 20 = FFFF;
// 24..27 = FFFE,FFFF,FFFF,FFFF (LINT -2, low word first); 300..339 = AAAA. Coils: 7 on, 8 off,
// 100..102 off, 103..105 on. Discrete inputs: 0 on, 2 off. Input registers 0,1 = 5678,1234.
// Every block holds 2000 items.
inline constexpr const char *MonitorPymodbusSlave = R"(
import sys
from pymodbus.server import StartTcpServer
from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, ModbusServerContext
hr = [0] * 2000
def put(a, *w):
    hr[a:a + len(w)] = list(w)
put(0, 0x5678, 0x1234); put(2, 0x1234, 0x5678); put(4, 0xFFFF, 0xFFFF)
put(6, 0x0000, 0x3F80); put(8, 0x3F80, 0x0000); put(10, 0xCCCD, 0x3DCC)
put(12, 0, 0, 0, 0x3FF8); put(16, 0x3FF8, 0, 0, 0); put(20, 0xFFFF)
put(24, 0xFFFE, 0xFFFF, 0xFFFF, 0xFFFF)
put(300, *([0xAAAA] * 40))
co = [0] * 2000
co[7] = 1
co[103:106] = [1, 1, 1]
di = [0] * 2000
di[0] = 1
ir = [0] * 2000
ir[0:2] = [0x5678, 0x1234]
store = ModbusSlaveContext(di=ModbusSequentialDataBlock(0, di), co=ModbusSequentialDataBlock(0, co),
                           hr=ModbusSequentialDataBlock(0, hr), ir=ModbusSequentialDataBlock(0, ir),
                           zero_mode=True)
print('ready', flush=True)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True),
               address=('0.0.0.0', int(sys.argv[1])))
)";

// A slave of our own making for the timing cases: it answers function 3 and 4 with each
// register holding its own address and acknowledges function 16, one request at a time per
// connection. Arguments: port;
// the request (counted from 1 over all connections) whose answer comes late, 0 for none; how
// many seconds late; how many requests are answered before the connection that makes the next
// one falls silent for good (other connections are still answered), 0 for never. It prints
// "ready", then "connection N", "request K <the request's PDU in hex>" and "closed N".
inline constexpr const char *MonitorTimingSlave = R"(
import socket, struct, sys, threading, time
port, late, delay, silent = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', port))
s.listen(8)
lock = threading.Lock()
count = [0]
muted = [0]
said = threading.Lock()
def say(*words):
    # One line at a time: print() writes its words and the line end separately, so two threads
    # printing at once could run their lines together.
    with said:
        sys.stdout.write(' '.join(str(w) for w in words) + '\n')
        sys.stdout.flush()
say('ready')
def serve(c, n):
    buf = b''
    while True:
        try:
            d = c.recv(4096)
        except OSError:
            d = b''
        if not d:
            say('closed', n)
            return
        buf += d
        while len(buf) >= 6 and len(buf) >= 6 + struct.unpack('>H', buf[4:6])[0]:
            size = 6 + struct.unpack('>H', buf[4:6])[0]
            frame, buf = buf[:size], buf[size:]
            with lock:
                count[0] += 1
                k = count[0]
                if silent and k > silent and not muted[0]:
                    muted[0] = n
            say('request', k, frame[7:].hex())
            if muted[0] == n:
                continue
            tid, unit, fc, start, qty = struct.unpack('>HxxxxBBHH', frame[:12])
            if fc == 16:
                pdu = frame[7:12]
            else:
                pdu = bytes([fc, 2 * qty]) + b''.join(struct.pack('>H', (start + i) & 0xFFFF)
                                                      for i in range(qty))
            if k == late:
                time.sleep(delay)
            c.sendall(struct.pack('>HHHB', tid, 0, len(pdu) + 1, unit) + pdu)
n = 0
while True:
    c, _ = s.accept()
    n += 1
    say('connection', n)
    threading.Thread(target=serve, args=(c, n), daemon=True).start()
)";

// Starts Script on the second host with Arguments and waits until it says "ready" and its Port
// takes connections at the host's address. Why it is not ready goes to Failed.
std::unique_ptr<QProcess> StartMonitorSlave(PeerHost &Peer, const char *Script,
                                            const QStringList &Arguments, quint16 Port,
                                            QString &Failed);

// The lines a slave printed so far, kept across calls.
class SlaveLog
{
public:
    explicit SlaveLog(QProcess &Slave) : FSlave(Slave) {}
    // Every line read so far; reads what has come.
    const QStringList &Lines();
    int Count(const QString &Prefix);

private:
    QProcess &FSlave;
    QStringList FLines;
};
