// The shared memory window under a steady stream: a second host on a veth pair sends shared
// memory datagrams at 1,000 per second to the listening main window, each covering a read table
// of 200 rows of mixed types, while the window is shown (offscreen) and repaints.
//
// Figures: read-table rows decoded and shown per second of the user-interface thread's time in
// the window's refreshes and the table's repaints, compared in the same run with the rows the
// decoding alone manages without a window; and the datagram-loss check (every datagram listed,
// the image holding the last one's bytes, the table showing what the image holds).
#include "app/uPLCVirtualize.h"
#include "common/TopLevelWindows.h"
#include "common/VeloxApplication.h"
#include "shmem/SHMemCodec.h"
#include "shmem/SHMemGridModel.h"
#include "shmem/SHMemRules.h"
#include "shmem/SHMemTableFile.h"
#include "shmem/uSHMem.h"
#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTableView>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rows = 200;
constexpr int Rate = 1000;
constexpr int Datagrams = 5000;
constexpr quint16 Port = 58000;

// The bytes datagram Number carries: different in every datagram and every byte.
QByteArray Pattern(long Number, int Span)
{
    QByteArray bytes(Span, '\0');
    for (int k = 0; k < Span; ++k)
        bytes[k] = static_cast<char>((Number * 7 + k * 13 + (Number >> 8)) & 0xFF);
    return bytes;
}

// Sender mode, run in the second host: --send <address> <port> <count> <rate> <span>.
int RunSender(char **argv)
{
    const long count = std::atol(argv[4]);
    const double rate = std::atof(argv[5]);
    const int span = std::atoi(argv[6]);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[3])));
    ::inet_pton(AF_INET, argv[2], &to.sin_addr);
    const auto start = Clock::now();
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::nanoseconds(static_cast<long long>(i * 1e9 / rate)));
        QByteArray d = QByteArray::fromHex("02aabbccddee");
        d += '\0';
        d += '\0'; // start 0
        d += static_cast<char>(span & 0xFF);
        d += static_cast<char>(span >> 8);
        d += Pattern(i, span);
        d += "\0\0"; // the trailer nobody checks on receipt
        ::sendto(fd, d.constData(), static_cast<size_t>(d.size()), 0,
                 reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    ::close(fd);
    return 0;
}

// Times what the user-interface thread does for the table: the window's notifications and the
// repaints of the read table.
class TimingApp : public VeloxApplication
{
public:
    using VeloxApplication::VeloxApplication;

    QObject *Window = nullptr;
    QObject *Viewport = nullptr;
    qint64 RefreshNs = 0;
    qint64 PaintNs = 0;
    long Notifications = 0;
    long Paints = 0;
    Clock::time_point First, Last;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool refresh = receiver == Window && event->type() == QEvent::MetaCall;
        const bool paint = receiver == Viewport && event->type() == QEvent::Paint;
        if (!refresh && !paint)
            return VeloxApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const bool result = VeloxApplication::notify(receiver, event);
        if (refresh) {
            RefreshNs += t.nsecsElapsed();
            if (Notifications++ == 0)
                First = Clock::now();
            Last = Clock::now();
        } else {
            PaintNs += t.nsecsElapsed();
            ++Paints;
        }
        return result;
    }
};

struct Table
{
    SHMemTableFile::Rows Cells;
    int Span = 0;
};

// 200 rows of the seven types in turn, one after another in memory, both byte orders.
Table MixedTable()
{
    Table t;
    t.Cells << QStringList{"Variable Name", "Address", "Data Type", "Size", "Endian", "Read Value"};
    const QStringList types = SHMem::TypeNames();
    for (int r = 0; r < Rows; ++r) {
        const QString type = types[r % types.size()];
        const int size = type == QLatin1String("STRING") ? 16 : *SHMem::SizeOfType(type);
        t.Cells << QStringList{QStringLiteral("v%1").arg(r), QString::number(t.Span),  type,
                               QString::number(size),        r % 2 ? "BIG" : "LITTLE", QString()};
        t.Span += size;
    }
    return t;
}

double CoreRowsPerSecond(const Table &T)
{
    QByteArray image(SHMem::ImageSize, '\0');
    const QLocale locale;
    constexpr int Passes = 2000;
    long rows = 0;
    QElapsedTimer t;
    t.start();
    for (int p = 0; p < Passes; ++p) {
        image.replace(0, T.Span, Pattern(p, T.Span));
        for (qsizetype r = 1; r < T.Cells.size(); ++r)
            rows += SHMem::RefreshedReadValue(T.Cells[r], image, 0, quint16(T.Span), locale)
                        .has_value();
    }
    return static_cast<double>(rows) / (static_cast<double>(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 7 && QByteArray(argv[1]) == "--send")
        return RunSender(argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The benchmark keeps its settings and tables to itself.
    ScopedUserFolders folders;
    TimingApp app(argc, argv);

    PeerHost peer;
    if (!peer.Ready()) {
        std::fprintf(stderr, "no second host: %s\n", qPrintable(peer.Error()));
        return 1;
    }
    const Table table = MixedTable();
    const QString stored = SHMemTableFile::StoredTablesFolder();
    QDir().mkpath(stored);
    SHMemTableFile::Save(stored + "/" + SHMemTableFile::ReadTableFile, SHMemTableFile::Format::Csv,
                         table.Cells);

    auto w = std::make_unique<TfrmServer>();
    w->show();
    w->cbLocalAddr->setCurrentText(peer.LocalAddress());
    w->ePort->setValue(Port);
    w->bStartClick();
    w->bSHMemClick();
    TfrmSHMem *shmem = LastTopLevel<TfrmSHMem>(true);
    if (shmem == nullptr || shmem->ReadTable()->rowCount() != Rows) {
        std::fprintf(stderr, "the shared memory window did not open with its table\n");
        return 1;
    }
    QCoreApplication::processEvents();
    app.Window = shmem;
    app.Viewport = shmem->sgSHMemory->viewport();

    const double coreRowsPerSecond = CoreRowsPerSecond(table);

    auto sender =
        peer.Start({QCoreApplication::applicationFilePath(), "--send", peer.LocalAddress(),
                    QString::number(Port), QString::number(Datagrams), QString::number(Rate),
                    QString::number(table.Span)});
    const auto deadline = Clock::now() + std::chrono::seconds(Datagrams / Rate + 20);
    while (w->State().PacketCounter < Datagrams && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sender->waitForFinished(5000);
    // The notifications of the last drain, and the repaint after them.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }

    const long listed = w->State().PacketCounter;
    const bool imageHoldsTheLast =
        w->State().SharedMemoryImage.left(table.Span) == Pattern(Datagrams - 1, table.Span);
    bool tableShowsTheImage = true;
    for (int r = 0; r < Rows; ++r) {
        const std::optional<QString> expected = SHMem::RefreshedReadValue(
            shmem->ReadTable()->Row(r), w->State().SharedMemoryImage, 0, 0, shmem->locale());
        tableShowsTheImage = tableShowsTheImage && expected &&
                             *expected == shmem->ReadTable()->Cell(r, SHMem::ColValue);
    }
    // Every listed datagram notified the window once, and each refresh covered every row.
    const long rangeNotifications = app.Notifications - 1; // one said that a new peer came
    const double rows = static_cast<double>(rangeNotifications) * Rows;
    const double busySeconds = static_cast<double>(app.RefreshNs + app.PaintNs) / 1e9;
    const double wallSeconds = std::chrono::duration<double>(app.Last - app.First).count();

    std::printf("stream: %d datagrams of %d bytes at %d per second, %ld listed, %ld notifications, "
                "%ld repaints of the table\n",
                Datagrams, table.Span + 12, Rate, listed, app.Notifications, app.Paints);
    std::printf("user-interface time: %.3f s refreshing, %.3f s repainting, over %.3f s\n",
                static_cast<double>(app.RefreshNs) / 1e9, static_cast<double>(app.PaintNs) / 1e9,
                wallSeconds);
    std::printf("shmem_core_rows_per_s: %.0f\n", coreRowsPerSecond);
    std::printf("shmem_rows_shown_per_wall_s: %.0f\n", wallSeconds > 0 ? rows / wallSeconds : 0);
    std::printf("shmem_image_matches_last_datagram: %d\n", imageHoldsTheLast ? 1 : 0);
    std::printf("shmem_table_matches_image: %d\n", tableShowsTheImage ? 1 : 0);
    std::printf("shmem_datagrams_lost: %ld\n", Datagrams - listed);
    std::printf("shmem_rows_refreshed_per_s: %.0f\n", busySeconds > 0 ? rows / busySeconds : 0);
    shmem->close();
    return 0;
}
