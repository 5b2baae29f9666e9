#pragma once

#include "link/ControllerAnswers.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TUDPConnection;

// One channel value read from a controller.
struct ChannelReading
{
    QString IP;
    int Module = 0;
    int Channel = 0;
    bool Answered = false;
    QByteArray Value;
    QDateTime Time; // when the value came; null without an answer
};

// Runs the controller queries for the Find Controllers window on a thread of its own, so that
// the window keeps working through their seconds of waiting. The thread owns a connection object
// of its own: the receiver's connection is left alone (an exchange would switch its listener
// off), and the exchange lock still keeps every exchange of the user apart. Jobs run one after
// another in the order asked; what they find comes back as signals on the owner's thread.
//
// Destroying the finder interrupts what runs (lock and answer waits end at once) and waits for
// the thread, which is then a matter of milliseconds.
class ControllerFinder : public QObject
{
    Q_OBJECT
public:
    explicit ControllerFinder(QObject *parent = nullptr);
    ~ControllerFinder() override;

    // Time-out of the count and channel value exchanges, in ms (1500 unless set).
    void SetTimeOut(int Ms) { FTimeOut = Ms; }
    // True while a job waits or runs.
    bool Busy() const { return FPending > 0; }

    // Discovers the controllers on the link of LocalIP, then asks each for its module and
    // channel counts: Discovered, a CountsRead per controller, then FindFinished.
    void Find(const QString &LocalIP);
    // Reads one channel value of the controller at ControllerIP: ChannelRead.
    void ReadChannel(const QString &LocalIP, const QString &ControllerIP, int Module, int Channel);

    // The highest channel number a value can be asked for.
    static constexpr int MaxChannel = 99;

signals:
    void Discovered(const QList<ControllerAnswers::DiscoveryEntry> &Entries);
    // Modules: -1 when the controller did not answer; Channels: the base unit's count and each
    // module's; Total: their sum.
    void CountsRead(const QString &IP, int Modules, const QStringList &Channels, int Total);
    // Error: why the discovery failed (port 23 refused, an address that is not local), or empty.
    void FindFinished(int Count, const QString &Error);
    void ChannelRead(const ChannelReading &Reading);

private:
    void Post(std::function<void(TUDPConnection &)> Job);
    void Run();
    // Hands Report to the owner's thread, where it runs unless the finder is gone by then.
    void Report(std::function<void()> Report);
    void Done();

    std::unique_ptr<TUDPConnection> FConnection; // used on the thread only, but for Interrupt
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void(TUDPConnection &)>> FJobs;
    bool FQuit = false;
    int FPending = 0; // owner's thread only
    int FTimeOut = 1500;
};
