// Waiting for a long-running test peer: ready when it says so (and listens, if asked), and
// otherwise a failure that carries the peer's own words.
#include "tests/support/PeerHost.h"

#include <QProcess>
#include <QTest>

namespace {

// Listens on the port given, then says "ready" and stays.
const char *const Listening = R"(
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(4)
print('ready', flush=True)
time.sleep(30)
)";

} // namespace

// Drives WaitUntilReady through a table of Python peers: a row with no expected text must come
// back empty, and any other row must fail with a message containing every listed fragment.
class TestPeerReady : public QObject
{
    Q_OBJECT
private slots:
    void waitUntilReady_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QStringList>("expected"); // empty: ready

        QTest::newRow("says ready and listens")
            << PeerPython << Listening << 5031 << 15000 << QStringList{};
        QTest::newRow("says ready, no port asked")
            << PeerPython << "print('ready', flush=True); import time; time.sleep(30)" << 0 << 15000
            << QStringList{};
        // The import fails before anything is printed, so the interpreter exits with code 1 and
        // the message has to quote the traceback's last line from the peer's own output.
        QTest::newRow("a module is missing")
            << PeerPython << "import no_such_peer_module\nprint('ready')" << 5032 << 15000
            << QStringList{"the peer ended before it was ready", "exit code 1",
                           "ModuleNotFoundError: No module named 'no_such_peer_module'"};
        // The peer prints its ready line and then exits, so the wait goes on to the port check and
        // the failure quotes the output seen so far, including "ready".
        QTest::newRow("ready, then ends before it listens")
            << PeerPython << "print('ready', flush=True); raise SystemExit('cannot bind')" << 5033
            << 15000
            << QStringList{"the peer ended before it accepted connections on port 5033",
                           "exit code 1", "--- its output:\nready", "cannot bind"};
        // With no listener on 5034, the wait can only end when the 1000 ms run out, so the text
        // names both the port and the time.
        QTest::newRow("ready, never listens")
            << PeerPython << "print('ready', flush=True); import time; time.sleep(30)" << 5034
            << 1000 << QStringList{"nothing accepted connections on port 5034 in 1000 ms", "ready"};
        QTest::newRow("silent") << PeerPython << "import time; time.sleep(30)" << 0 << 1000
                                << QStringList{"the peer wrote no line in 1000 ms"};
        // The program cannot start at all, yet the failure must still say that the peer ended and
        // name the path that was tried.
        QTest::newRow("no interpreter")
            << "/nonexistent/python3"
            << "print('ready')" << 0 << 15000
            << QStringList{"the peer ended before it was ready", "/nonexistent/python3"};
    }
    void waitUntilReady()
    {
        QFETCH(QString, program);
        QFETCH(QString, script);
        QFETCH(int, port);
        QFETCH(int, timeoutMs);
        QFETCH(QStringList, expected);

        QProcess peer;
        QStringList args{"-c", script};
        // Port 0 checks no port and passes none to the script; the Listening script reads its port
        // from sys.argv[1].
        if (port != 0)
            args << QString::number(port);
        peer.start(program, args);
        const QString failed = WaitUntilReady(peer, quint16(port), timeoutMs);
        if (expected.isEmpty()) {
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            // A clean wait must not consume the ready line: it is still in the process buffer for
            // the caller to read.
            QCOMPARE(peer.readLine(), QByteArray("ready\n")); // left for the caller
            // The peers sleep for 30 s, so each one is killed and reaped before the next row
            // starts.
            peer.kill();
            peer.waitForFinished();
            return;
        }
        for (const QString &e : expected)
            QVERIFY2(failed.contains(e), qPrintable(e + QStringLiteral(" not in: ") + failed));
        QVERIFY(!failed.contains(script)); // the script itself would only hide the message
        // Whatever the failure, whether the peer died by itself or the wait timed out, the peer
        // must no longer be running afterwards.
        QCOMPARE(peer.state(), QProcess::NotRunning);
    }
};

QTEST_GUILESS_MAIN(TestPeerReady)
#include "tst_peerready.moc"
