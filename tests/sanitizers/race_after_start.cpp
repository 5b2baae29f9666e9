// A program that starts a process the way the tests start their peers (QProcess), then lets two
// threads race on memory of its own. Built with ThreadSanitizer, it must end with the runtime's
// report; tst_tsancanary checks that it does. Argument: "int" (two threads on an int) or "copy"
// (QtCore copies a buffer that another thread writes).
#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

int Counter = 0;
char Buffer[64];
volatile int Sink = 0;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray kind = argc > 1 ? QByteArray(argv[1]) : QByteArray("int");

    QProcess peer;
    peer.start(QStringLiteral("/bin/true"), {});
    if (!peer.waitForFinished(10000) || peer.exitCode() != 0) {
        std::fprintf(stderr, "the peer did not run\n");
        return 2;
    }

    // No synchronisation between the writer and the reader: the sleep only orders them in time.
    std::thread writer([] {
        ++Counter;
        for (char &c : Buffer)
            c = static_cast<char>(c + 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kind == "copy")
        Sink = static_cast<int>(QByteArray(Buffer, sizeof Buffer).count('\1'));
    else
        Sink = Counter;
    writer.join();
    std::fprintf(stderr, "no report\n");
    return 0;
}
