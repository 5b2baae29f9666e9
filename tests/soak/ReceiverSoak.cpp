#include "tests/soak/SoakParts.h"

#include "app/uPLCVirtualize.h"
#include "receiver/PacketListModel.h"
#include "tests/soak/SoakFigures.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/PeerHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QSpinBox>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr quint16 ListenPort = 58000;
constexpr int Senders = 4;

// Starts one sender process per sender in the second host; with Count > 0 each sends that many.
std::vector<std::unique_ptr<QProcess>> StartSenders(PeerHost &Peer, int Seconds, int Count,
                                                    int Round)
{
    std::vector<std::unique_ptr<QProcess>> senders;
    for (int s = 1; s <= Senders; ++s)
        senders.push_back(
            Peer.Start({QCoreApplication::applicationFilePath(), QStringLiteral("send"),
                        Peer.LocalAddress(), QString::number(ListenPort), QString::number(Seconds),
                        QString::number(Count), QString::number(s), QString::number(Round)}));
    return senders;
}

// Waits for the senders to end; what they sent, or -1 when one failed.
qint64 SendersDone(std::vector<std::unique_ptr<QProcess>> &Senders, int TimeoutMs, SoakFigures &F)
{
    RunLoopUntil(
        [&] {
            for (const auto &p : Senders)
                if (p->state() != QProcess::NotRunning)
                    return false;
            return true;
        },
        TimeoutMs);
    qint64 sent = 0;
    for (const auto &p : Senders) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished();
        }
        const QByteArray out = p->readAllStandardOutput().trimmed();
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0 ||
            !out.startsWith("sent: ")) {
            F.Fail(QStringLiteral("a sender failed: ") +
                   QString::fromLocal8Bit(out + p->readAllStandardError()));
            return -1;
        }
        sent += out.mid(6).toLongLong();
    }
    return sent;
}

// The identity a sender wrote into a datagram of 8 bytes or more, from its hexadecimal form.
bool Identity(const QString &Hex, quint64 &Key)
{
    const QByteArray b = QByteArray::fromHex(Hex.left(23).toLatin1());
    if (b.size() != 8 || b[0] != 'V')
        return false;
    Key = 0;
    for (int i = 7; i >= 1; --i)
        Key = Key << 8 | static_cast<quint8>(b[i]);
    return true;
}

} // namespace

// The main window listening to senders in a second host, with Stop, Start and Clear pressed at
// random while bursts arrive, and at the end of the bursts the list held against what the
// listener took in; then, in each round, a quiet count: the list cleared, a known number of
// datagrams sent, and the list's count held against what the listener took in.
void SoakReceiver(int Seconds, SoakFigures &F)
{
    PeerHost peer;
    if (!peer.Ready()) {
        F.Fail(QStringLiteral("no second host: ") + peer.Error());
        return;
    }
    auto w = std::make_unique<TfrmServer>();
    w->show();
    const int address = w->cbLocalAddr->findText(peer.LocalAddress());
    if (address < 0) {
        F.Fail(QStringLiteral("the window does not offer ") + peer.LocalAddress());
        return;
    }
    w->cbLocalAddr->setCurrentIndex(address);
    w->ePort->setValue(ListenPort);
    RunLoopFor(500);
    const ProcessSample before = SampleProcess();
    F.Set(QStringLiteral("receiver_rss_before_kb"), before.RssKb);
    F.Set(QStringLiteral("receiver_threads_before"), before.Threads);
    LoopWatch watch;

    // Every datagram that reaches the list is seen once, across every Clear and Start. A
    // datagram's key carries the phase whose senders sent it, so the set is emptied at the start
    // of each phase without missing a row listed twice, and does not grow in the process whose
    // memory is judged.
    PacketListModel *list = w->PacketList();
    const int hexColumn =
        w->cbPacketAsString->isChecked() ? PacketListModel::ColOtherForm : PacketListModel::ColData;
    QSet<quint64> listed;
    qint64 listedDistinct = 0;
    const auto newPhase = [&] {
        listedDistinct += listed.size();
        listed = QSet<quint64>();
    };
    qint64 twice = 0;
    QObject::connect(list, &QAbstractItemModel::rowsInserted, list,
                     [&](const QModelIndex &, int First, int Last) {
                         for (int r = First; r <= Last; ++r) {
                             quint64 key = 0;
                             if (!Identity(list->CellText(r, hexColumn), key))
                                 continue;
                             if (listed.contains(key))
                                 ++twice;
                             listed.insert(key);
                         }
                     });

    // How many the statistics had counted listed when the list was last emptied (by Clear, or by
    // Start, which also sets the statistics back to nothing): the list holds those listed since.
    quint64 listedAtEmpty = 0;
    QObject::connect(list, &QAbstractItemModel::modelReset, list, [&] {
        if (list->StoredRows() == 0)
            listedAtEmpty = w->State().Statistics.Counts().Listed;
    });
    const auto start = [&] {
        const quint64 generation = w->State().Queue.Generation();
        QTest::mouseClick(w->bStart, Qt::LeftButton);
        if (w->State().Queue.Generation() != generation)
            listedAtEmpty = 0; // listening anew: the queue dropped, the statistics from nothing
    };

    // Between drains, every datagram the listener took in since Start is listed once, dropped by
    // the rules (counted as not listed) or still queued, and the list holds what was listed since
    // it was last emptied, as many as its counter says. A row lost or listed twice breaks one of
    // these; a datagram the rules do not list breaks none. Held before every press and at the
    // end of each round's bursts.
    const auto heldAgainstIntake = [&](const char *When) {
        const TReceiverStatistics::Totals &t = w->State().Statistics.Counts();
        const auto queued = static_cast<quint64>(w->State().Queue.Count());
        const qint64 rows = list->StoredRows();
        const bool intakeHeld = t.Received == t.Listed + t.NotListed() + queued;
        const bool listHeld = rows == static_cast<qint64>(t.Listed - listedAtEmpty) &&
                              rows == w->State().PacketCounter;
        F.Add(QStringLiteral("chaos_checks"), 1);
        F.Add(QStringLiteral("chaos_count_mismatches"), intakeHeld && listHeld ? 0 : 1);
        F.Add(QStringLiteral("chaos_checks_skipped"), 0); // printed also when none was skipped
        if (!intakeHeld || !listHeld)
            std::printf("%s: %lld taken in since Start, %lld listed, %lld not listed, %lld "
                        "queued; %lld rows, counter %d, %lld listed since the list was emptied\n",
                        When, static_cast<long long>(t.Received), static_cast<long long>(t.Listed),
                        static_cast<long long>(t.NotListed()), static_cast<long long>(queued),
                        static_cast<long long>(rows), w->State().PacketCounter,
                        static_cast<long long>(t.Listed - listedAtEmpty));
    };

    QRandomGenerator random(20261213);
    // Clear as the user presses it, answering its question; false when the button is disabled.
    const auto clear = [&](bool Yes) {
        if (!w->bClearList->isEnabled())
            return false;
        AnswerNextModal<QMessageBox>([Yes](QMessageBox *box) {
            if (box->objectName() == QStringLiteral("ClearListQuestion"))
                box->button(Yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTest::mouseClick(w->bClearList, Qt::LeftButton);
        return true;
    };
    QTimer presser;
    presser.setSingleShot(true);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        // A press can come while a drain lets the window take input: its rows are listed but
        // still queued then.
        if (!w->Receiver().Draining())
            heldAgainstIntake("before a press");
        else
            F.Add(QStringLiteral("chaos_checks_skipped"), 1);
        switch (random.bounded(3)) {
        case 0:
            if (w->bStop->isEnabled()) {
                QTest::mouseClick(w->bStop, Qt::LeftButton);
                F.Add(QStringLiteral("presses_stop"), 1);
            }
            break;
        case 1:
            if (w->bStart->isEnabled()) {
                start();
                F.Add(QStringLiteral("presses_start"), 1);
            }
            break;
        default:
            if (clear(random.bounded(5) != 0))
                F.Add(QStringLiteral("presses_clear"), 1);
            break;
        }
        presser.start(random.bounded(50, 800));
    });

    // Nothing taken in for QuietMs and no drain under way; while listening, the queue drained too
    // (stopped, it keeps what it holds until the next Start drops it).
    const auto quiet = [&](int QuietMs) {
        QElapsedTimer still;
        still.start();
        quint64 taken = w->State().Queue.TakenTotal();
        return RunLoopUntil(
            [&] {
                const quint64 now = w->State().Queue.TakenTotal();
                if (now != taken || w->Receiver().Draining() ||
                    (w->Receiver().Listening() && !w->State().Queue.IsEmpty())) {
                    taken = now;
                    still.restart();
                }
                return still.elapsed() >= QuietMs;
            },
            60000);
    };

    start();
    qint64 rssAfterFirst = 0;
    qint64 rssAfterLast = 0;
    const int roundSeconds = 40;
    const int chaosSeconds = 30;
    int round = 0;
    for (int left = Seconds; left > 0; left -= roundSeconds, ++round) {
        const int chaos = std::min(chaosSeconds, std::max(5, left - 10));
        newPhase();
        auto senders = StartSenders(peer, chaos, 0, 2 * round);
        presser.start(100);
        const qint64 burst = SendersDone(senders, (chaos + 30) * 1000, F);
        presser.stop();
        if (burst < 0)
            break;
        F.Add(QStringLiteral("datagrams_sent_under_presses"), burst);
        if (!quiet(500))
            F.Fail(QStringLiteral("the list never came to rest after the bursts"));
        F.Add(QStringLiteral("chaos_datagrams_taken"),
              static_cast<qint64>(w->State().Statistics.Counts().Received));
        F.Add(QStringLiteral("chaos_rows_checked"), list->StoredRows());
        heldAgainstIntake("after the bursts");

        // The quiet count.
        if (w->bStart->isEnabled())
            start();
        quiet(500);
        clear(true);
        if (list->StoredRows() != 0 || w->State().PacketCounter != 0)
            F.Fail(QStringLiteral("Clear left rows in the list"));
        const quint64 takenBefore = w->State().Queue.TakenTotal();
        newPhase();
        auto counted = StartSenders(peer, 0, 250, 2 * round + 1);
        const qint64 sent = SendersDone(counted, 60000, F);
        if (sent < 0)
            break;
        if (!quiet(1500))
            F.Fail(QStringLiteral("the list never came to rest"));
        const auto taken = static_cast<qint64>(w->State().Queue.TakenTotal() - takenBefore);
        F.Add(QStringLiteral("datagrams_sent_counted"), sent);
        F.Add(QStringLiteral("datagrams_taken_counted"), taken);
        F.Add(QStringLiteral("datagrams_lost"), sent - taken);
        if (list->StoredRows() != taken || w->State().PacketCounter != taken) {
            F.Add(QStringLiteral("list_count_mismatches"), 1);
            std::printf("round %d: %d rows listed, counter %d, %lld taken in\n", round + 1,
                        list->StoredRows(), w->State().PacketCounter,
                        static_cast<long long>(taken));
        } else {
            F.Add(QStringLiteral("list_count_mismatches"), 0);
        }
        // The round's memory, the list emptied: what the rounds keep is what they leak.
        clear(true);
        RunLoopFor(500);
        const qint64 rss = SampleProcess().RssKb;
        F.Set(QStringLiteral("receiver_rss_after_round_%1_kb").arg(round + 1), rss);
        if (round == 0)
            rssAfterFirst = rss;
        rssAfterLast = rss;
    }
    QTest::mouseClick(w->bStop, Qt::LeftButton);
    F.Set(QStringLiteral("receiver_rounds"), round);
    newPhase();
    F.Set(QStringLiteral("datagrams_listed_distinct"), listedDistinct);
    F.Set(QStringLiteral("rows_listed_twice"), twice);
    F.Set(QStringLiteral("receiver_rss_after_first_round_kb"), rssAfterFirst);
    F.Set(QStringLiteral("receiver_rss_after_last_round_kb"), rssAfterLast);
    F.Set(QStringLiteral("receiver_window_max_stall_ms"), watch.MaxStallMs());
    w.reset();
    RunLoopUntil([&] { return SampleProcess().Threads <= before.Threads; }, 10000);
    RunLoopFor(500);
    const ProcessSample after = SampleProcess();
    F.Set(QStringLiteral("receiver_rss_after_kb"), after.RssKb);
    F.Set(QStringLiteral("receiver_threads_after"), after.Threads);

    if (twice != 0)
        F.Fail(QStringLiteral("a datagram was listed twice"));
    if (F.Get(QStringLiteral("chaos_count_mismatches")) != 0)
        F.Fail(QStringLiteral("after the bursts the list differed from what the listener took in"));
    if (F.Get(QStringLiteral("list_count_mismatches")) != 0)
        F.Fail(QStringLiteral("the list's count differs from what the listener took in"));
    if (F.Get(QStringLiteral("datagrams_lost")) != 0)
        F.Fail(QStringLiteral("datagrams of the quiet counts were not taken in"));
    if (F.Get(QStringLiteral("datagrams_taken_counted")) == 0)
        F.Fail(QStringLiteral("nothing was taken in"));
    if (after.Threads > before.Threads)
        F.Fail(QStringLiteral("the receiver's threads did not end"));
    // Each round after the first may cost nothing lasting.
    if (!SoakSanitizerAllocator && round > 1 &&
        rssAfterLast > rssAfterFirst + SoakBounds::RoundGrowthKb)
        F.Fail(QStringLiteral("the receiver's memory grew from round to round"));
    if (watch.MaxStallMs() > SoakBounds::WindowStallMs())
        F.Fail(QStringLiteral("the main window did not answer for %1 ms").arg(watch.MaxStallMs()));
}
