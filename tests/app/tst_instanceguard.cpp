/*
 * Tests the single-instance guard across real processes. Each Probe starts the probe program for
 * an installation path and a maximum, then reads its RUN, END, RAISE and COUNT lines, while the
 * test calls QueryInstanceCount itself. Starts with the same path meet at one abstract-namespace
 * socket name from GuardNameFor; other paths run on their own. OtherUser forks a child that
 * becomes user 65534, so that it can hold that name or send requests to its holder, and
 * HolderCutsOff floods the holder with a request that never ends its line. Two tests start the
 * program itself, whose path is in VELOX_COMMUNICATOR.
 */
#include "app/InstanceGuard.h"
#include "platform/VeloxError.h"
#include "tests/support/TestEnvironment.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One started instance of the probe program.
class Probe
{
public:
    Probe(const QString &installation, int max, const QString &token = {})
    {
        // Both startup variables are removed so that only the token given here reaches the probe;
        // with no token the holder reports "RAISE -".
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DESKTOP_STARTUP_ID");
        if (token.isEmpty())
            env.remove("XDG_ACTIVATION_TOKEN");
        else
            env.insert("XDG_ACTIVATION_TOKEN", token);
        FProcess.setProcessEnvironment(env);
        // GUARD_PROBE names the probe program; its two arguments are the installation path and the
        // maximum, as its main reads them.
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
    // Returns an empty line when no whole line arrives within one wait of timeoutMs, so a
    // comparison with "RUN" fails instead of hanging.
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
    // The probe ends by SIGKILL without running its exit hook, which is the case the
    // killed-instance tests need.
    void Kill()
    {
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGKILL);
        FProcess.waitForFinished();
    }

private:
    QProcess FProcess;
};

// The address of an abstract-namespace socket name, as the guard binds it.
struct AbstractAddress
{
    // sun_path[0] stays zero from the value-initialised Address, which marks an abstract name; the
    // name follows from byte 1 with no terminator. Length counts only the bytes used: a 10-byte
    // name gives offsetof(sun_path) + 11.
    explicit AbstractAddress(const QString &name)
    {
        const QByteArray bytes = name.toUtf8();
        Q_ASSERT(bytes.size() < static_cast<int>(sizeof Address.sun_path));
        Address.sun_family = AF_UNIX;
        std::memcpy(Address.sun_path + 1, bytes.constData(), static_cast<size_t>(bytes.size()));
        Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + bytes.size());
    }
    const sockaddr *Raw() const { return reinterpret_cast<const sockaddr *>(&Address); }
    sockaddr_un Address{};
    socklen_t Length = 0;
};

// A process of another local account (nobody), forked from the test so that it shares the
// test's network namespace and with it the abstract socket names. Between fork and its end the
// child makes system calls only: the test process has threads.
class OtherUser
{
public:
    enum Role
    {
        BindsTheName,     // binds the name and never listens
        ListensOnTheName, // listens on the name and never answers
        SendsARequest     // connects, sends the request and reports the answer
    };
    // The user id the guard's messages are expected to name, as in "another user (user id 65534)".
    static constexpr uid_t Nobody = 65534;

    OtherUser(Role role, const QString &name, const QByteArray &request = {})
    {
        const AbstractAddress address(name);
        // The child writes what it holds or receives into this pipe. The parent closes the write
        // end, so ReadAll sees the end of data once the child closes its end or exits. If pipe2
        // fails, FPid and FReport stay -1 and Holds reports false.
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(report[0]);
            Child(role, address, request, report[1]);
        }
        ::close(report[1]);
        FReport = report[0];
    }
    // Kills and reaps a child still running, so no bound or listening socket keeps the name after
    // the test.
    ~OtherUser()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FReport >= 0)
            ::close(FReport);
    }

    // Waits until the name is held: true when the child holds it.
    bool Holds() { return ReadAll().startsWith("held"); }

    // Waits for a client to end: what the holder answered, and whether it closed the
    // connection (rather than keeping it open with no more to say).
    struct Outcome
    {
        QByteArray Answer;
        bool ClosedByHolder = false;
    };
    // Exit status 0 comes only from the branch where read returned nothing, so ClosedByHolder
    // means the holder closed the connection. Status 1 means it stayed open for 5 s; 10 to 13 are
    // setup failures. FPid is set to -1 so the destructor neither kills nor waits again.
    Outcome Result()
    {
        Outcome outcome;
        outcome.Answer = ReadAll();
        int status = 0;
        if (FPid > 0 && ::waitpid(FPid, &status, 0) == FPid)
            outcome.ClosedByHolder = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        FPid = -1;
        return outcome;
    }

private:
    [[noreturn]] static void Child(Role role, const AbstractAddress &address,
                                   const QByteArray &request, int report)
    {
        // Groups are dropped before the user id changes, because after setresuid the process may
        // no longer change them; any failure exits with 10 and reports nothing.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
            ::setresuid(Nobody, Nobody, Nobody) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (role == SendsARequest) {
            if (::connect(fd, address.Raw(), address.Length) != 0)
                ::_exit(11);
            (void)::send(fd, request.constData(), static_cast<size_t>(request.size()),
                         MSG_NOSIGNAL);
            char buffer[256];
            pollfd wait{fd, POLLIN, 0};
            // Each poll waits up to 5 s; every byte the holder answers is passed on to the parent.
            while (::poll(&wait, 1, 5000) > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    ::_exit(0); // the holder closed the connection
                (void)::write(report, buffer, static_cast<size_t>(n));
            }
            ::_exit(1); // still open
        }
        // BindsTheName leaves the name bound without a listener, so connects are refused.
        // ListensOnTheName queues connections that are never accepted. After "held" the report end
        // is closed and the child sleeps until killed.
        if (::bind(fd, address.Raw(), address.Length) != 0)
            ::_exit(12);
        if (role == ListensOnTheName && ::listen(fd, 16) != 0)
            ::_exit(13);
        (void)::write(report, "held", 4);
        ::close(report);
        for (;;)
            ::pause();
    }

    // Collects data until the child closes the pipe or 10 s pass with nothing to read.
    QByteArray ReadAll()
    {
        QByteArray all;
        char buffer[256];
        pollfd wait{FReport, POLLIN, 0};
        while (::poll(&wait, 1, 10000) > 0) {
            const ssize_t n = ::read(FReport, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, n);
        }
        return all;
    }

    pid_t FPid = -1;
    int FReport = -1;
};

// Sends Size bytes without a line end to the guard named Name as this user; true when the
// holder cut the connection off.
bool HolderCutsOff(const QString &name, qsizetype size)
{
    const AbstractAddress address(name);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, address.Raw(), address.Length) != 0) {
        ::close(fd);
        return false;
    }
    // With Size 8 MiB this is 128 sends of 64 KiB; MSG_NOSIGNAL turns a closed connection into a
    // failed send instead of SIGPIPE.
    const QByteArray chunk(qsizetype(64) * 1024, 'x');
    bool cut = false;
    for (qsizetype sent = 0; sent < size && !cut; sent += chunk.size())
        cut = ::send(fd, chunk.constData(), static_cast<size_t>(chunk.size()), MSG_NOSIGNAL) < 0;
    if (!cut) {
        // Everything went into the socket: the holder must still close it.
        char byte;
        pollfd wait{fd, POLLIN, 0};
        // A read of 0 bytes or an error counts as cut off; a poll that times out after 8 s leaves
        // cut false.
        cut = ::poll(&wait, 1, 8000) > 0 && ::read(fd, &byte, 1) <= 0;
    }
    ::close(fd);
    return cut;
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT
private slots:
    void init() { QVERIFY(FDir.isValid()); }

    // The refused start exits with 3 and the holder prints its token; a refused start is not
    // counted, so the count stays 1.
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
        // -1 after an orderly end: no instance holds the name to answer.
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), -1);
        Probe next(app, 1);
        QCOMPARE(next.Line(), QByteArray("RUN"));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
    }

    // Different paths give different names, so both run with maximum 1.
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

    // With maximum 2 the third start is refused and the holder, first, reports it. When second is
    // killed the count falls back to 1. When first exits, fourth becomes the holder with a count
    // of 1, so fifth runs, sixth is refused, and fourth reports the raise.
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

    // The second program ends normally with code 0 while the first keeps running; the first gets
    // up to 15 s to register.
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

    void nameHeldByAnotherUserIsReportedWithItsCause_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("listens and never answers") << int(OtherUser::ListensOnTheName);
        QTest::newRow("binds and never listens") << int(OtherUser::BindsTheName);
    }
    // For both roles the guard throws a VeloxError naming the other user's id, takes on no
    // decrement at exit, and leaves the count unanswered (-1).
    void nameHeldByAnotherUserIsReportedWithItsCause()
    {
        QFETCH(int, role);
        const QString app = FDir.filePath("g/app");
        OtherUser squatter(OtherUser::Role(role), InstanceGuard::GuardNameFor(app));
        QVERIFY(squatter.Holds());
        InstanceGuard guard(app);
        QString error;
        try {
            guard.GuardSingleInstance(1);
        } catch (const VeloxError &e) {
            error = e.Message();
        }
        QVERIFY2(error.contains(QStringLiteral("another user (user id 65534)")), qPrintable(error));
        QVERIFY(!guard.DecrementOnExit());
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), -1); // nobody counts for us
    }

    void anotherUsersRequestIsRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("raise with its token") << QByteArray("START 1 foreign-token\n");
        QTest::newRow("count itself") << QByteArray("START 1000 -\n");
        QTest::newRow("join") << QByteArray("JOIN\n");
        QTest::newRow("read the count") << QByteArray("COUNT\n");
    }
    // Every request from user 65534 gets no answer and a closed connection, and leaves the count
    // at 1; the foreign token is never reported, since the next raise carries the test's own
    // token.
    void anotherUsersRequestIsRefused()
    {
        QFETCH(QByteArray, request);
        const QString app = FDir.filePath("h/app");
        Probe first(app, 1);
        QCOMPARE(first.Line(), QByteArray("RUN"));
        const OtherUser::Outcome outcome =
            OtherUser(OtherUser::SendsARequest, InstanceGuard::GuardNameFor(app), request).Result();
        QCOMPARE(outcome.Answer, QByteArray());
        QVERIFY(outcome.ClosedByHolder);
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
        // The next raise the holder reports is the one of our own second start.
        Probe second(app, 1, "own-token");
        QCOMPARE(second.Line(), QByteArray("END"));
        QCOMPARE(first.Line(), QByteArray("RAISE own-token"));
    }

    // 8 MiB with no line end: the holder must close the connection, then still count and raise as
    // before.
    void overlongRequestIsCutOffAndTheHolderGoesOn()
    {
        const QString app = FDir.filePath("i/app");
        Probe first(app, 1);
        QCOMPARE(first.Line(), QByteArray("RUN"));
        QVERIFY(HolderCutsOff(InstanceGuard::GuardNameFor(app), qsizetype(8) * 1024 * 1024));
        QCOMPARE(InstanceGuard::QueryInstanceCount(app), 1);
        Probe second(app, 1, "after-flood");
        QCOMPARE(second.Line(), QByteArray("END"));
        QCOMPARE(first.Line(), QByteArray("RAISE after-flood"));
    }

    // The program is still running because its error box waits for the user; standard error is
    // read until the cause appears or 15 s pass without output, and the scope guard kills the
    // program afterwards.
    void programShowsWhyItCannotStartWhenAnotherUserHoldsTheName()
    {
        ScopedUserFolders folders;
        const QString exe = qEnvironmentVariable("VELOX_COMMUNICATOR");
        OtherUser squatter(OtherUser::ListensOnTheName, InstanceGuard::GuardNameFor(exe));
        QVERIFY(squatter.Holds());
        QProcess program;
        program.setReadChannel(QProcess::StandardError);
        program.start(exe, {});
        QVERIFY(program.waitForStarted());
        const auto end = qScopeGuard([&program] {
            program.kill();
            program.waitForFinished();
        });
        // The standard error box writes its text to standard error too, then waits for the user.
        const QByteArray cause = "another user (user id 65534)";
        QByteArray said;
        while (!said.contains(cause) && program.waitForReadyRead(15000))
            said += program.readAllStandardError();
        QVERIFY2(said.contains(cause), said.constData());
        QCOMPARE(program.state(), QProcess::Running);
    }

private:
    // One folder serves every test, so each test uses its own subfolder and probes left over from
    // one test never share a name with the next.
    QTemporaryDir FDir;
};

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
