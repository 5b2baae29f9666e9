#pragma once

#include "modbus/ModbusClient.h"
#include "modbus/MonitorPass.h"

#include <QList>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <utility>

// The online monitor's connection and passes, off the window's thread: the requests are the
// blocking libmodbus calls, and a slave that does not answer holds each of them for the whole
// read time-out. A thread of the poller's own sends them one at a time over one kept connection,
// in the order given. The results come back as signals on the poller's thread: the reads done so
// far every ResultsMs while a pass runs, and the rest when it ends, so that a slow slave's
// values show as they come and a fast one's pass does not wake the window once per row. Nothing
// done for an older Connect, RunPass or Disconnect is reported after a newer one was asked for.
class TMonitorPoller : public QObject
{
    Q_OBJECT
public:
    explicit TMonitorPoller(QObject *parent = nullptr);
    // Cuts the request in flight short and waits for the thread; a connection attempt in flight
    // ends within its connect time-out.
    ~TMonitorPoller() override;

    static constexpr int ResultsMs = 20;

    // Opens the connection with Settings' host, port, unit id and time-outs; then Connected.
    void Connect(const TModbusClient &Settings);
    // Sends the requests in order; RowRead for every read, then PassEnded.
    void RunPass(const QList<MonitorRequest> &Requests);
    // Drops everything asked for: the request in flight is cut short, no later one is sent, and
    // nothing more is reported. Then the connection closes.
    void Disconnect();

    bool PassRunning() const { return FPassRunning; }

signals:
    void Connected(bool Ok);
    void RowRead(int Row, const QString &Text);
    void PassEnded();

private:
    class Worker;

    quint64 NewSession();
    // Runs Job on the poller's thread unless a newer session began meanwhile.
    template <typename F> void Report(quint64 Session, F Job);
    // Keeps a read's text for the poller's thread, unless its session is over.
    void Keep(quint64 Session, int Row, const QString &Text);
    // Reports the reads kept so far.
    void ShowResults();

    QThread FThread;
    Worker *FWorker;
    std::atomic<quint64> FSession{0}; // read by the thread between requests
    bool FPassRunning = false;
    QTimer FResultsTimer;
    std::mutex FResultsLock; // guards FResults and the session change that empties it
    QList<std::pair<int, QString>> FResults;
};
