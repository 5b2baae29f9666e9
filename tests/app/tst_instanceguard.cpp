#include "app/InstanceGuard.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

namespace {

// One started instance of the probe program.
class Probe
{
public:
    Probe(const QString &installation, int max, const QString &token = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DESKTOP_STARTUP_ID");
        if (token.isEmpty())
            env.remove("XDG_ACTIVATION_TOKEN");
        else
            env.insert("XDG_ACTIVATION_TOKEN", token);
        FProcess.setProcessEnvironment(env);
        FProcess.start(qEnvironmentVariable("GUARD_PROBE"), {installation, QString::number(max)});
        FProcess.waitForStarted();
    }
    ~Probe()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }
    QByteArray Line(int timeoutMs = 8000)
    {
        while (!FProcess.canReadLine())
            if (!FProcess.waitForReadyRead(timeoutMs))
                return {};
        return FProcess.readLine().trimmed();
    }
    void Say(const QByteArray &command) { FProcess.write(command + '\n'); }
    bool Ended(int timeoutMs = 8000) { return FProcess.waitForFinished(timeoutMs); }
    int ExitCode() const { return FProcess.exitCode(); }
    void Kill()
    {
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished();
    }

private:
    QProcess FProcess;
};

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT
private slots:
    void init() { QVERIFY(FDir.isValid()); }

    void secondStartIsRefusedAndRaisesTheFirst()
    {
        const QString app = FDir.filePath("a/app");
        Probe first(app, 1);
        QCOMPARE(first.Line(), QByteArray("RUN"));
        Probe second(app, 1, "token-123");
        QCOMPARE(second.Line(), QByteArray("END"));
        QVERIFY(second.Ended());
        QCOMPARE(second.ExitCode(), 3);
        QCOMPARE(first.Line(), QByteArray("RAISE token-123"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);

        Probe third(app, 1); // no token in its environment
        QCOMPARE(third.Line(), QByteArray("END"));
        QCOMPARE(first.Line(), QByteArray("RAISE -"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
    }

    void orderlyEndLetsTheNextStartRun()
    {
        const QString app = FDir.filePath("b/app");
        {
            Probe first(app, 1);
            QCOMPARE(first.Line(), QByteArray("RUN"));
            first.Say("exit");
            QVERIFY(first.Ended());
        }
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), -1);
        Probe next(app, 1);
        QCOMPARE(next.Line(), QByteArray("RUN"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
    }

    void copyInAnotherFolderRuns()
    {
        Probe first(FDir.filePath("c/app"), 1);
        QCOMPARE(first.Line(), QByteArray("RUN"));
        Probe copy(FDir.filePath("d/app"), 1);
        QCOMPARE(copy.Line(), QByteArray("RUN"));
    }

    void killedInstanceLeavesNothingBehind()
    {
        const QString app = FDir.filePath("e/app");
        {
            Probe first(app, 1);
            QCOMPARE(first.Line(), QByteArray("RUN"));
            first.Kill();
        }
        Probe next(app, 1);
        QCOMPARE(next.Line(), QByteArray("RUN"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
    }

    void countFollowsInstancesForALargerMaximum()
    {
        const QString app = FDir.filePath("f/app");
        Probe first(app, 2);
        QCOMPARE(first.Line(), QByteArray("RUN"));
        auto second = std::make_unique<Probe>(app, 2);
        QCOMPARE(second->Line(), QByteArray("RUN"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 2);
        Probe third(app, 2);
        QCOMPARE(third.Line(), QByteArray("END"));
        QCOMPARE(first.Line(), QByteArray("RAISE -"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 2);

        second->Kill(); // a counted instance dies
        second.reset();
        QTRY_COMPARE(InstanceGuard::QueryInstanceCount(app), 1);

        auto fourth = std::make_unique<Probe>(app, 2);
        QCOMPARE(fourth->Line(), QByteArray("RUN"));
        // The holder of the block ends; the other instance takes it over with its count.
        first.Say("exit");
        QVERIFY(first.Ended());
        QTRY_COMPARE(InstanceGuard::QueryInstanceCount(app), 1);
        Probe fifth(app, 2);
        QCOMPARE(fifth.Line(), QByteArray("RUN"));
        Probe sixth(app, 2);
        QCOMPARE(sixth.Line(), QByteArray("END"));
        QCOMPARE(fourth->Line(), QByteArray("RAISE -"));
    }

    void programRunsOncePerPath()
    {
        ScopedUserFolders folders;
        const QString exe = qEnvironmentVariable("VELOX_COMMUNICATOR");
        QProcess first;
        first.start(exe, {});
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(InstanceGuard::QueryInstanceCount(exe), 1, 15000);
        QProcess second;
        second.start(exe, {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(InstanceGuard::QueryInstanceCount(exe), 1);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }

private:
    QTemporaryDir FDir;
};

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
