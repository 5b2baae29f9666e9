/*
 * Queues controller queries from the owner's thread to one worker thread, which owns its own
 * TUDPConnection. Post raises FPending and appends a job under FMutex. Run takes the jobs in
 * order, runs each one outside the lock, and then closes the command client. Every job ends with a
 * Report that calls Done before it emits its final signal, so Busy is already false when that
 * signal's slots run. The destructor sets FQuit, drops the waiting jobs, interrupts the connection
 * and joins the thread.
 */
#include "finder/ControllerFinder.h"

#include "link/BRUDPConnector.h"
#include "platform/Ipv4.h"
#include "platform/VeloxError.h"

using namespace ControllerAnswers;

namespace {

constexpr int CountRetries = 3;

} // namespace

ControllerFinder::ControllerFinder(QObject *parent)
    : QObject(parent), FConnection(std::make_unique<TUDPConnection>())
{
    // Every channel a request can name has its place, so each answer's value and time are kept.
    FConnection->InitResponseArray(MaxChannel + 1);
    // Started in the body, after FConnection exists, because Run uses the connection at once.
    FThread = std::thread([this] { Run(); });
}

ControllerFinder::~ControllerFinder()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
        // Jobs not yet started are dropped and never report.
        FJobs.clear();
    }
    // Interrupt ends the waits of a running job, so join does not last a whole time-out.
    FConnection->Interrupt();
    FWake.notify_all();
    FThread.join();
}

void ControllerFinder::Post(std::function<void(TUDPConnection &)> Job)
{
    // Counted on the owner's thread before the worker can see the job, so Busy turns true at once.
    ++FPending;
    {
        std::lock_guard lock(FMutex);
        FJobs.push_back(std::move(Job));
    }
    FWake.notify_one();
}

void ControllerFinder::Run()
{
    for (;;) {
        std::function<void(TUDPConnection &)> job;
        {
            std::unique_lock lock(FMutex);
            FWake.wait(lock, [this] { return FQuit || !FJobs.empty(); });
            if (FQuit)
                return;
            job = std::move(FJobs.front());
            FJobs.pop_front();
        }
        // Runs outside the lock, so Post can queue further jobs while this one waits on the
        // network.
        job(*FConnection);
        // No port stays taken between jobs: another instance's exchange may need it.
        FConnection->CloseCommandClient();
    }
}

void ControllerFinder::Report(std::function<void()> Report)
{
    // A queued invocation on the finder's own thread, so signals and FPending are only touched
    // there.
    QMetaObject::invokeMethod(this, std::move(Report), Qt::QueuedConnection);
}

void ControllerFinder::Done()
{
    --FPending;
}

void ControllerFinder::Find(const QString &LocalIP)
{
    std::uint32_t address = 0;
    if (!ParseDottedQuad(LocalIP, address)) {
        // An invalid address still counts as a job and reports through the queue, so callers see
        // the same Busy and FindFinished order as for a real search.
        ++FPending;
        const QString error =
            QStringLiteral("Choose the local IP address to search from (\"%1\" is none).")
                .arg(LocalIP.trimmed());
        Report([this, error] {
            Done();
            emit FindFinished(0, error);
        });
        return;
    }
    const QString local = FormatIPv4(address);
    // Copied now, so the worker thread never reads FTimeOut.
    const int timeOut = FTimeOut;
    Post([this, local, timeOut](TUDPConnection &c) {
        c.SetIPSender(local);
        c.SetTOut(timeOut);
        QStringList lines;
        int count = 0;
        QString error;
        try {
            // Failures are caught here, so the counts loop and FindFinished still run; the error
            // text travels in FindFinished.
            count = c.FindLocalVelox(&lines);
        } catch (const VeloxError &e) {
            error = e.Message();
        } catch (const std::exception &e) {
            error = QString::fromLocal8Bit(e.what());
        }
        QList<DiscoveryEntry> entries;
        for (const QString &line : lines)
            entries << DiscoveryEntry::Parse(line);
        Report([this, entries] { emit Discovered(entries); });
        for (const DiscoveryEntry &e : entries) {
            c.SetIPReceiver(e.IP);
            const int modules = c.GetExpansionModuleCnt(e.IP, CountRetries);
            QStringList channels;
            // Channels are asked for only when the module count came back; otherwise Total is -1
            // and the list is empty.
            const int total = modules >= 0 ? c.GetChannels(channels) : -1;
            Report([this, ip = e.IP, modules, channels, total] {
                emit CountsRead(ip, modules, channels, total);
            });
        }
        Report([this, count, error] {
            Done();
            emit FindFinished(count, error);
        });
    });
}

void ControllerFinder::ReadChannel(const QString &LocalIP, const QString &ControllerIP, int Module,
                                   int Channel)
{
    const int timeOut = FTimeOut;
    Post([this, LocalIP, ControllerIP, Module, Channel, timeOut](TUDPConnection &c) {
        c.SetIPSender(LocalIP.trimmed());
        c.SetPortSender(0); // any free port: the answer comes back to it
        c.SetIPReceiver(ControllerIP);
        c.SetPortReceiver(CommandPort);
        c.SetTOut(timeOut);
        ChannelReading r;
        r.IP = ControllerIP;
        r.Module = Module;
        r.Channel = Channel;
        // A result of 0 means the controller answered. The time is asked for only then, so Time
        // stays null otherwise.
        r.Answered = c.ReadChannelValue(ChannelValueRequest(Module, Channel), r.Value, false) == 0;
        if (r.Answered)
            r.Time = c.GetChannelDT(Channel);
        Report([this, r] {
            Done();
            emit ChannelRead(r);
        });
    });
}
