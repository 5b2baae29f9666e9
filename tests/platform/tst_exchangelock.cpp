/*
 * Exercises ExchangeLock as a named lock. Two objects with the same name exclude each other in one
 * process, and a different name is an independent lock. A lock held by an outside flock process
 * blocks until that process ends, even when it is killed. Two TUDPConnection objects also contend
 * for one such lock through LockUDP and UnlockUDP, where false asks not to wait and true waits.
 */
#include "link/BRUDPConnector.h"
#include "platform/ExchangeLock.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

namespace {

// Reaches the connection's lock operations.
class LockingConnection : public TUDPConnection
{
public:
    using TUDPConnection::LockUDP;
    using TUDPConnection::UnlockUDP;
};

} // namespace

class TestExchangeLock : public QObject
{
    Q_OBJECT
private slots:
    void twoObjectsInOneProcessExcludeEachOther()
    {
        ScopedUserFolders folders;
        ExchangeLock a(":0");
        ExchangeLock b(":0");
        QVERIFY(a.IsOpen() && b.IsOpen());
        QVERIFY(a.Acquire(0));
        QVERIFY(!b.Acquire(30));
        a.Release();
        QVERIFY(b.Acquire(0));
        ExchangeLock other("10.0.0.1:58000"); // another name is another lock
        QVERIFY(other.Acquire(0));
    }

    void connectionsShareOneLock()
    {
        ScopedUserFolders folders;
        LockingConnection first;
        LockingConnection second;
        // Both connections must report that they use the shared mutex, or the exclusion checks
        // below would prove nothing.
        QVERIFY(first.UsesUDPMutex() && second.UsesUDPMutex());
        QVERIFY(first.LockUDP(false));
        QVERIFY(!second.LockUDP(false));
        first.UnlockUDP();
        QVERIFY(second.LockUDP(true));
        second.UnlockUDP();
    }

    void lockOfAKilledProcessIsFree()
    {
        ScopedUserFolders folders;
        const QString file = ExchangeLock::FileFor(":0");
        ExchangeLock probe(":0"); // creates the folder and file
        QProcess holder;
        // With --no-fork the lock stays with the command flock runs, and exec keeps the sleep in
        // that same process. The echo tells the test when the lock is held.
        holder.start("flock", {"--no-fork", file, "-c", "echo held; exec sleep 60"});
        QVERIFY(holder.waitForReadyRead(5000));
        ExchangeLock mine(":0");
        // While the outside process holds the file, a short wait must fail.
        QVERIFY(!mine.Acquire(20));
        holder.kill(); // SIGKILL: no chance to unlock
        holder.waitForFinished();
        QVERIFY(mine.Acquire(2000));
    }

    void waitingLockerGetsTheLockWhenItIsReleased()
    {
        ScopedUserFolders folders;
        const QString file = ExchangeLock::FileFor(":0");
        ExchangeLock probe(":0");
        QProcess holder;
        // This holder lets go after a short sleep, so a waiting LockUDP can succeed while the
        // process is still running.
        holder.start("flock", {"--no-fork", file, "-c", "echo held; exec sleep 0.3"});
        QVERIFY(holder.waitForReadyRead(5000));
        LockingConnection c;
        QVERIFY(c.LockUDP(true)); // waits for the other process, up to 10 s
        c.UnlockUDP();
        holder.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestExchangeLock)
#include "tst_exchangelock.moc"
