/*
 * Runs the monitor's connection and passes on a thread of their own, through a Worker that owns
 * the client. Each stop, connect or disconnect on the owner's thread starts a new session by
 * incrementing FSession; queued jobs check their session before acting, so work of an older
 * session drops out. Read results are gathered under FResultsLock on the worker's thread and
 * emitted as RowRead on the owner's thread, by a timer every ResultsMs during a pass and once more
 * at its end.
 */
#include "modbus/MonitorPoller.h"

#include <utility>

// Lives on the poller's thread; only that thread touches its client, but for Abort.
class TMonitorPoller::Worker : public QObject
{
public:
    TModbusClient Client;
};

// The worker is created without a parent so it can be moved to the thread; the destructor deletes
// it.
TMonitorPoller::TMonitorPoller(QObject *parent) : QObject(parent), FWorker(new Worker)
{
    FThread.setObjectName(QStringLiteral("MonitorPoller"));
    FWorker->moveToThread(&FThread);
    FThread.start();
    FResultsTimer.setInterval(ResultsMs);
    connect(&FResultsTimer, &QTimer::timeout, this, &TMonitorPoller::ShowResults);
}

TMonitorPoller::~TMonitorPoller()
{
    // The new session stops a running pass before its next request and Abort breaks off the
    // request in progress, so the thread can finish before the worker is deleted.
    NewSession();
    FWorker->Client.Abort();
    FThread.quit();
    FThread.wait();
    delete FWorker; // its thread has ended; the connection closes with it
}

quint64 TMonitorPoller::NewSession()
{
    // Clearing the pending results here, with Keep's session check under the same lock, keeps an
    // older session's results from being shown.
    FPassRunning = false;
    FResultsTimer.stop();
    const std::lock_guard<std::mutex> guard(FResultsLock);
    FResults.clear();
    return ++FSession;
}

template <typename F> void TMonitorPoller::Report(quint64 Session, F Job)
{
    // Runs Job later on the owner's thread, only if no new session started meanwhile, e.g. a
    // Connected from a connect overtaken by Disconnect is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, Session, Job = std::move(Job)] {
            if (Session == FSession)
                Job();
        },
        Qt::QueuedConnection);
}

void TMonitorPoller::Keep(quint64 Session, int Row, const QString &Text)
{
    const std::lock_guard<std::mutex> guard(FResultsLock);
    if (Session == FSession)
        FResults.append({Row, Text});
}

void TMonitorPoller::ShowResults()
{
    QList<std::pair<int, QString>> results;
    {
        const std::lock_guard<std::mutex> guard(FResultsLock);
        // Swapped under the lock and emitted outside it, so a receiver of RowRead never runs while
        // the worker is blocked on FResultsLock.
        results.swap(FResults);
    }
    const quint64 session = FSession;
    for (const auto &[row, text] : std::as_const(results)) {
        emit RowRead(row, text);
        if (session != FSession) // a receiver stopped the monitor
            return;
    }
}

void TMonitorPoller::Connect(const TModbusClient &Settings)
{
    const quint64 session = NewSession();
    Worker *w = FWorker;
    QMetaObject::invokeMethod(
        w,
        [this, w, Settings, session] {
            // A Connect overtaken by a newer session does nothing.
            if (session != FSession)
                return;
            w->Client = Settings;
            const bool ok = w->Client.Connect();
            Report(session, [this, ok] { emit Connected(ok); });
        },
        Qt::QueuedConnection);
}

void TMonitorPoller::RunPass(const QList<MonitorRequest> &Requests)
{
    const quint64 session = FSession;
    FPassRunning = true;
    FResultsTimer.start();
    Worker *w = FWorker;
    QMetaObject::invokeMethod(
        w,
        [this, w, Requests = Requests, session]() mutable {
            // The pass holds the rows on this thread and lets them go here: the reference this
            // call holds is released where QtCore ends the call, unseen by ThreadSanitizer.
            const QList<MonitorRequest> requests = std::exchange(Requests, {});
            for (const MonitorRequest &r : requests) {
                // Checked before each request, so a new session stops the pass between requests.
                if (session != FSession)
                    return;
                if (const std::optional<QString> text = MonitorPass::Execute(w->Client, r))
                    Keep(session, r.Row, *text);
            }
            // The last results are shown before PassEnded; when a receiver starts a new session
            // during ShowResults, the pass is not reported as ended.
            Report(session, [this, session] {
                FResultsTimer.stop();
                ShowResults();
                if (session != FSession)
                    return;
                FPassRunning = false;
                emit PassEnded();
            });
        },
        Qt::QueuedConnection);
}

void TMonitorPoller::Disconnect()
{
    NewSession();
    // Abort breaks off the worker's current request; the disconnect itself is queued to run on the
    // worker's thread after that job.
    FWorker->Client.Abort();
    Worker *w = FWorker;
    QMetaObject::invokeMethod(
        w, [w] { w->Client.Disconnect(); }, Qt::QueuedConnection);
}
