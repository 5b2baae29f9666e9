/*
 * Drives the commander dialog's slave page through its own Start button, then runs rounds in which
 * a child process of this same executable, started with "masters", works against the slave's port
 * for up to 60 seconds. Each round parses the child's output: "final" lines record the last value
 * written to each register, and "name: value" lines for the names in MasterSums are summed into
 * the figures. Once the masters end, it waits for the connections and threads to fall back to the
 * baseline and then samples memory. At the end the finals are compared with the slave's registers
 * and its table, the slave is stopped, and the figures are judged against SoakBounds.
 */
#include "tests/soak/SoakParts.h"

#include "modbus/CommandDlg.h"
#include "modbus/CommanderSlavePage.h"
#include "modbus/ModbusServer.h"
#include "tests/soak/SoakFigures.h"
#include "tests/soak/SoakPeers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <algorithm>

namespace {

// The masters' figures that add up over rounds.
const QStringList MasterSums{
    "requests",         "writes",       "writes_lost", "requests_unanswered", "master_connections",
    "masters_unserved", "bad_vanished", "bad_garbage", "bad_half_frames",     "bad_not_reading"};

} // namespace

// The commander's slave page as the user starts it, the masters in a process of their own, in
// rounds of at most a minute: the slave's memory and threads are counted after each round, once
// every master has gone.
void SoakSlave(int Seconds, SoakFigures &F)
{
    // Every exit deletes d.data() explicitly. If the dialog was destroyed in the meantime, the
    // QPointer reads null and that delete does nothing.
    QPointer<TdlgCommand> d = new TdlgCommand;
    d->ShowEx();
    d->CmdMODBUSMenu->setCurrentIndex(1);
    TCommanderSlavePage *page = d->Slave();
    page->ceSlaveRegStart->setValue(0);
    page->ceSlaveRegEnd->setValue(SoakLastRegister);
    QTest::mouseClick(page->bStartMODBUSSlave, Qt::LeftButton);
    // If the slave never started, nothing is sampled, and the dialog is deleted before returning.
    if (!page->SlaveRunning()) {
        F.Fail(QStringLiteral("the slave did not start"));
        delete d.data();
        return;
    }
    TModbusServer *server = page->mbSlave;
    LoopWatch watch;
    // A second of running before the baseline, so that threads started along with the slave
    // already count in it.
    RunLoopFor(1000);
    const ProcessSample before = SampleProcess();
    F.Set(QStringLiteral("slave_rss_before_kb"), before.RssKb);
    F.Set(QStringLiteral("slave_threads_before"), before.Threads);

    QMap<int, quint16> finals;
    // Starts at the baseline and rises with each poll during the rounds.
    qint64 peakThreads = before.Threads;
    qint64 rssAfterFirst = 0;
    ProcessSample after;
    int round = 0;
    // Rounds of at most 60 seconds: Seconds = 150 gives 60, 60 and 30, and round ends at 3. With
    // Seconds <= 0 no round runs and after stays all zeros.
    for (int left = Seconds; left > 0; ++round) {
        const int length = std::min(left, 60);
        left -= length;
        QProcess masters;
        masters.setProcessChannelMode(QProcess::SeparateChannels);
        masters.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("masters"), QString::number(server->ServerPort()),
                       QString::number(length), QString::number(round + 1)});
        // Samples the threads on every pass while waiting. The deadline is the round's length plus
        // 60 seconds, for example 90 s for a 30 s round.
        const bool ended = RunLoopUntil(
            [&] {
                peakThreads = std::max<qint64>(peakThreads, SampleProcess().Threads);
                return masters.state() == QProcess::NotRunning;
            },
            (length + 60) * 1000);
        // A child that never ends is killed, so the round can finish and its output is still
        // parsed.
        if (!ended) {
            masters.kill();
            masters.waitForFinished();
            F.Fail(QStringLiteral("the masters of round %1 did not end").arg(round + 1));
        }
        // A killed child also reports a crash exit here, so a hung round adds a second failure.
        if (masters.exitStatus() != QProcess::NormalExit || masters.exitCode() != 0)
            F.Fail(QStringLiteral("the masters of round %1 failed: %2")
                       .arg(round + 1)
                       .arg(QString::fromLocal8Bit(masters.readAllStandardError())));
        // A "final <register> <value>" line overwrites that register's entry, so across rounds the
        // last report wins. A line such as "writes: 120" adds 120 to writes. Any other line is
        // ignored.
        for (const QByteArray &line : masters.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3 && w[0] == "final")
                finals[w[1].toInt()] = static_cast<quint16>(w[2].toUInt());
            else if (w.size() == 2 && w[0].endsWith(':') &&
                     MasterSums.contains(QString::fromLatin1(w[0].chopped(1))))
                F.Add(QString::fromLatin1(w[0].chopped(1)), w[1].toLongLong());
        }
        // Every master has gone: the connections' threads end and are taken back.
        RunLoopUntil(
            [&] {
                // Waits up to 20 s for no connections and at most the baseline's threads. The
                // check is at most, not equal, because pool threads may already have ended.
                return server->ConnectionCount() == 0 && SampleProcess().Threads <= before.Threads;
            },
            20000);
        RunLoopFor(500);
        after = SampleProcess();
        F.Set(QStringLiteral("slave_rss_after_round_%1_kb").arg(round + 1), after.RssKb);
        // The first round's memory is the base from which later rounds' growth is judged.
        if (round == 0)
            rssAfterFirst = after.RssKb;
    }
    F.Set(QStringLiteral("slave_rounds"), round);
    F.Set(QStringLiteral("slave_threads_peak"), peakThreads);
    F.Set(QStringLiteral("slave_connections_after"), server->ConnectionCount());
    F.Set(QStringLiteral("slave_rss_after_first_round_kb"), rssAfterFirst);
    F.Set(QStringLiteral("slave_rss_after_kb"), after.RssKb);
    F.Set(QStringLiteral("slave_threads_after"), after.Threads);

    // The window shows, and the slave holds, what each master wrote last.
    int wrongHeld = 0;
    int wrongShown = 0;
    // Each reported register is checked twice: once in the slave, and once in column 1 of the
    // table row with the register's number. A missing cell counts as not shown.
    for (auto it = finals.cbegin(); it != finals.cend(); ++it) {
        if (page->GetSlaveRegister(it.key()) != it.value())
            ++wrongHeld;
        const QTableWidgetItem *cell = page->sgMODBUSSlaveRegistry->item(it.key(), 1);
        if (!cell || cell->text() != QString::number(it.value()))
            ++wrongShown;
    }
    F.Set(QStringLiteral("registers_checked"), finals.size());
    F.Set(QStringLiteral("registers_not_held"), wrongHeld);
    F.Set(QStringLiteral("registers_not_shown"), wrongShown);
    F.Set(QStringLiteral("slave_window_max_stall_ms"), watch.MaxStallMs());

    // A second click on the same button stops the slave. The running state is read straight after.
    QTest::mouseClick(page->bStartMODBUSSlave, Qt::LeftButton);
    const bool stopped = !page->SlaveRunning();
    d->close();
    delete d.data();

    if (!stopped)
        F.Fail(QStringLiteral("the slave did not stop"));
    // Get gives 0 for a name never set, so masters that reported nothing also fail here.
    if (F.Get(QStringLiteral("writes")) == 0)
        F.Fail(QStringLiteral("no master wrote anything"));
    if (F.Get(QStringLiteral("writes_lost")) != 0)
        F.Fail(QStringLiteral("writes were lost"));
    if (F.Get(QStringLiteral("masters_unserved")) != 0)
        F.Fail(QStringLiteral("a well-behaved master was not served"));
    // An empty finals map means no master reported a last write, and that fails as well.
    if (wrongHeld != 0 || wrongShown != 0 || finals.isEmpty())
        F.Fail(QStringLiteral("the slave's registers or its table differ from the last writes"));
    // Fewer is fine: Qt's own pool threads end after a while without work.
    if (after.Threads > before.Threads)
        F.Fail(QStringLiteral("the thread count did not come back"));
    // The first round may keep what the allocator's per-thread arenas hold; each later round may
    // cost nothing lasting. Under AddressSanitizer its allocator holds memory by its own rules;
    // the figures are shown.
    if (!SoakSanitizerAllocator && rssAfterFirst > before.RssKb + SoakBounds::SlaveFirstRoundKb)
        F.Fail(QStringLiteral("the slave's first round kept more memory than its threads' arenas"));
    // Memory growth is judged only with at least two rounds, comparing the last round's sample
    // with the first's.
    if (!SoakSanitizerAllocator && round > 1 &&
        after.RssKb > rssAfterFirst + SoakBounds::RoundGrowthKb)
        F.Fail(QStringLiteral("the slave's memory grew from round to round"));
    if (watch.MaxStallMs() > SoakBounds::WindowStallMs())
        F.Fail(QStringLiteral("the commander window did not answer for %1 ms")
                   .arg(watch.MaxStallMs()));
}
