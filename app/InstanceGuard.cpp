#include "app/InstanceGuard.h"

#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QUrl>

#include <condition_variable>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <mutex>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

enum StartResult
{
    Run,
    Refused,
    CannotOpen,
    CannotCreate,
    HeldByAnotherUser
};

constexpr int ConnectWaitMs = 1000;
constexpr int AnswerWaitMs = 3000;
// Requests and answers are a few words and an activation token; a line longer than this is not
// ours, and whoever sends it is cut off before the buffer grows.
constexpr qint64 MaxLineBytes = 4096;

// Abstract socket names carry no permissions: any local account can bind one or connect to it.
// Both ends therefore check that the other runs as our user.
std::optional<uid_t> PeerUser(const QLocalSocket &s)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The user of the stream socket bound to the abstract name, from the kernel's socket
// diagnostics; nothing when no socket holds the name or the kernel does not say. It tells who
// holds a name that refuses connections, where there is no peer to ask.
std::optional<uid_t> AbstractNameOwner(const QString &name)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    struct
    {
        nlmsghdr Header;
        unix_diag_req Request;
    } query{};
    query.Header.nlmsg_len = sizeof query;
    query.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    query.Request.sdiag_family = AF_UNIX;
    // Bound and listening sockets; the connections a holder accepted share its name.
    query.Request.udiag_states = (1U << TCP_CLOSE) | (1U << TCP_LISTEN);
    query.Request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return std::nullopt;

    const QByteArray wanted = QByteArray(1, '\0') + name.toUtf8();
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received <= 0)
            return std::nullopt;
        auto left = static_cast<unsigned int>(received);
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                continue;
            const auto *socketInfo = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
            if (socketInfo->udiag_type != SOCK_STREAM)
                continue;
            bool named = false;
            std::optional<uid_t> user;
            int attributesLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *socketInfo));
            for (auto *a = reinterpret_cast<rtattr *>(const_cast<unix_diag_msg *>(socketInfo) + 1);
                 RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
                if (a->rta_type == UNIX_DIAG_NAME) {
                    named =
                        QByteArray::fromRawData(static_cast<const char *>(RTA_DATA(a)),
                                                static_cast<qsizetype>(RTA_PAYLOAD(a))) == wanted;
                } else if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                    uint32_t value = 0;
                    std::memcpy(&value, RTA_DATA(a), sizeof value);
                    user = value;
                }
            }
            if (named && user)
                return user;
        }
    }
}

std::unique_ptr<QLocalSocket> Connect(const QString &name)
{
    auto s = std::make_unique<QLocalSocket>();
    s->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s->setReadBufferSize(MaxLineBytes);
    s->connectToServer(name);
    if (!s->waitForConnected(ConnectWaitMs))
        return nullptr;
    return s;
}

// One line of the holder's answer; empty when none came in time, the holder went away or sent
// more than an answer's length without a line end.
QByteArray ReadLine(QLocalSocket &s, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (!s.canReadLine()) {
        if (s.state() != QLocalSocket::ConnectedState && s.bytesAvailable() == 0)
            return {};
        if (s.bytesAvailable() >= MaxLineBytes)
            return {};
        if (!s.waitForReadyRead(static_cast<int>(deadline.remainingTime())) ||
            deadline.hasExpired())
            if (!s.canReadLine())
                return {};
    }
    return s.readLine().trimmed();
}

} // namespace

// Does the socket work on the guard's own thread.
class GuardWorker : public QObject
{
    Q_OBJECT
public:
    explicit GuardWorker(QString name) : FName(std::move(name)) {}

    int Start(int max, const QString &token)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::unique_ptr<QLocalSocket> s = Connect(FName);
            if (!s) {
                if (BecomeHolder(1))
                    return Run;
                if (FListenError != QAbstractSocket::AddressInUseError)
                    return CannotCreate;
                // Bound but refusing connections: another start took the block just now, or
                // someone else sits on the name.
                if (const std::optional<uid_t> owner = AbstractNameOwner(FName);
                    owner && *owner != ::geteuid()) {
                    FForeignUser = owner;
                    return HeldByAnotherUser;
                }
                QThread::msleep(20);
                continue;
            }
            if (const std::optional<uid_t> holder = PeerUser(*s); holder != ::geteuid()) {
                FForeignUser = holder;
                return HeldByAnotherUser;
            }
            const QByteArray encoded = token.isEmpty() ? "-" : QUrl::toPercentEncoding(token);
            s->write("START " + QByteArray::number(max) + ' ' + encoded + '\n');
            s->flush();
            const QByteArray answer = ReadLine(*s, AnswerWaitMs);
            if (answer.startsWith("RUN")) {
                KeepLink(std::move(s));
                return Run;
            }
            if (answer.startsWith("REFUSED"))
                return Refused;
            if (s->state() == QLocalSocket::ConnectedState)
                return CannotOpen; // the holder is there but does not answer
            QThread::msleep(20);   // the holder was ending; try again
        }
        return CannotOpen;
    }

    std::optional<uid_t> ForeignUser() const { return FForeignUser; }

    // What the guard's owner asks of this thread, and how the answer goes back: the requests are
    // queued signals of this worker, whose arguments Qt copies; the answer waits under a lock.
    // Not Qt::BlockingQueuedConnection: that hands over through Qt's own semaphore and through
    // the caller's stack, which ThreadSanitizer cannot follow in a Qt built without it.
    using Answer = std::pair<int, std::optional<uid_t>>;
    Answer WaitForAnswer()
    {
        std::unique_lock lock(FAnswerLock);
        FAnswered.wait(lock, [this] { return FAnswer.has_value(); });
        return *std::exchange(FAnswer, std::nullopt);
    }

    void Stop()
    {
        if (FLink) {
            FLink->disconnect(this);
            FLink->disconnectFromServer();
            delete FLink;
            FLink = nullptr;
        }
        if (FServer) {
            for (QLocalSocket *c : FServer->findChildren<QLocalSocket *>())
                c->disconnect(this);
            delete FServer;
            FServer = nullptr;
        }
        FCount = 0;
    }

signals:
    void restoreRequested(const QString &token);
    void startRequested(int max, const QString &token);
    void stopRequested();

public:
    void StartRequest(int max, const QString &token) { Reply(Start(max, token)); }
    void StopRequest()
    {
        Stop();
        Reply(Run);
    }

private:
    void Reply(int result)
    {
        const std::lock_guard guard(FAnswerLock);
        FAnswer = Answer(result, FForeignUser);
        FAnswered.notify_one();
    }

    bool BecomeHolder(int count)
    {
        auto server = std::make_unique<QLocalServer>(this);
        server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
        if (!server->listen(FName)) {
            FListenError = server->serverError();
            return false;
        }
        FServer = server.release();
        FCount = count;
        connect(FServer, &QLocalServer::newConnection, this, &GuardWorker::OnNewConnection);
        return true;
    }

    void KeepLink(std::unique_ptr<QLocalSocket> s)
    {
        FLink = s.release();
        FLink->setParent(this);
        connect(FLink, &QLocalSocket::disconnected, this, &GuardWorker::OnHolderLost);
    }

    // The holder ended while this instance still runs: take the block over, or join whoever
    // took it first.
    void OnHolderLost()
    {
        if (FLink) {
            FLink->deleteLater();
            FLink = nullptr;
        }
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (BecomeHolder(1))
                return;
            if (std::unique_ptr<QLocalSocket> s = Connect(FName)) {
                if (PeerUser(*s) != ::geteuid())
                    return; // someone else took the name: this instance runs on uncounted
                s->write("JOIN\n");
                s->flush();
                if (ReadLine(*s, AnswerWaitMs).startsWith("JOINED")) {
                    KeepLink(std::move(s));
                    return;
                }
            }
            QThread::msleep(20);
        }
    }

    void OnNewConnection()
    {
        while (QLocalSocket *c = FServer->nextPendingConnection()) {
            if (PeerUser(*c) != ::geteuid()) {
                c->abort();
                c->deleteLater();
                continue;
            }
            c->setReadBufferSize(MaxLineBytes);
            connect(c, &QLocalSocket::readyRead, this, [this, c] { OnRequest(c); });
            connect(c, &QLocalSocket::disconnected, this, [this, c] {
                if (c->property("counted").toBool())
                    --FCount;
                c->deleteLater();
            });
        }
    }

    void OnRequest(QLocalSocket *c)
    {
        while (c->canReadLine()) {
            const QList<QByteArray> words = c->readLine().trimmed().split(' ');
            const QByteArray &verb = words.value(0);
            if (verb == "START") {
                const int max = words.value(1).toInt();
                if (max > FCount) {
                    ++FCount;
                    c->setProperty("counted", true);
                    c->write("RUN " + QByteArray::number(FCount) + '\n');
                } else {
                    c->write("REFUSED " + QByteArray::number(FCount) + '\n');
                    const QByteArray token = words.value(2);
                    emit restoreRequested(token == "-" ? QString()
                                                       : QUrl::fromPercentEncoding(token));
                }
            } else if (verb == "JOIN") {
                ++FCount;
                c->setProperty("counted", true);
                c->write("JOINED " + QByteArray::number(FCount) + '\n');
            } else if (verb == "COUNT") {
                c->write("COUNT " + QByteArray::number(FCount) + '\n');
            }
            c->flush();
        }
        // The read buffer holds at most one line's length: full without a line end, the peer
        // is not speaking our protocol.
        if (c->bytesAvailable() >= MaxLineBytes)
            c->abort();
    }

    QString FName;
    QLocalServer *FServer = nullptr;
    QLocalSocket *FLink = nullptr;
    int FCount = 0;
    std::optional<uid_t> FForeignUser;
    QAbstractSocket::SocketError FListenError = QAbstractSocket::UnknownSocketError;
    std::mutex FAnswerLock;
    std::condition_variable FAnswered;
    std::optional<Answer> FAnswer;
};

QString InstanceGuard::GuardNameFor(const QString &ExecutablePath)
{
    QString path = QFileInfo(ExecutablePath).canonicalFilePath();
    if (path.isEmpty())
        path = QFileInfo(ExecutablePath).absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("velox-communicator.%1.%2")
        .arg(::geteuid())
        .arg(QString::fromLatin1(hash));
}

InstanceGuard::InstanceGuard(const QString &ExecutablePath, QObject *parent) : QObject(parent)
{
    const QString path =
        ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : ExecutablePath;
    FName = GuardNameFor(path);
    FWorker = new GuardWorker(FName);
    FWorker->moveToThread(&FThread);
    connect(FWorker, &GuardWorker::startRequested, FWorker, &GuardWorker::StartRequest,
            Qt::QueuedConnection);
    connect(FWorker, &GuardWorker::stopRequested, FWorker, &GuardWorker::StopRequest,
            Qt::QueuedConnection);
    connect(FWorker, &GuardWorker::restoreRequested, this, &InstanceGuard::RestoreRequested,
            Qt::QueuedConnection);
    FThread.setObjectName(QStringLiteral("InstanceGuard"));
    FThread.start();
}

InstanceGuard::~InstanceGuard()
{
    ExitHook();
    FThread.quit();
    FThread.wait();
    // Deleted here rather than by deleteLater on its own thread: its last answer reached this
    // thread under the answer lock, while a deletion over there would follow it only through
    // Qt's event loop. Stop left it without sockets.
    delete FWorker;
}

bool InstanceGuard::GuardSingleInstance(int MaxInstances)
{
    emit FWorker->startRequested(MaxInstances, ActivationTokenFromEnvironment());
    const auto [result, foreignUser] = FWorker->WaitForAnswer();
    switch (result) {
    case Run:
        return false;
    case CannotCreate:
        FDecrementOnExit = false;
        throw VeloxError(QStringLiteral("Cannot create the single-instance guard %1.").arg(FName));
    case HeldByAnotherUser:
        // Ending silently would look as if the program never started; say who is in the way.
        FDecrementOnExit = false;
        throw VeloxError(
            QStringLiteral("Cannot open the single-instance guard %1: its name is held by %2.")
                .arg(FName, foreignUser ? QStringLiteral("another user (user id %1)")
                                              .arg(static_cast<qulonglong>(*foreignUser))
                                        : QStringLiteral("another user")));
    default:
        FDecrementOnExit = false;
        return true;
    }
}

void InstanceGuard::ExitHook()
{
    if (FExited)
        return;
    FExited = true;
    emit FWorker->stopRequested();
    FWorker->WaitForAnswer();
}

int InstanceGuard::QueryInstanceCount(const QString &ExecutablePath)
{
    std::unique_ptr<QLocalSocket> s = Connect(GuardNameFor(ExecutablePath));
    if (!s || PeerUser(*s) != ::geteuid())
        return -1;
    s->write("COUNT\n");
    s->flush();
    const QByteArray answer = ReadLine(*s, AnswerWaitMs);
    return answer.startsWith("COUNT ") ? answer.mid(6).toInt() : -1;
}

QString InstanceGuard::ActivationTokenFromEnvironment()
{
    QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (token.isEmpty())
        token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    return token;
}

#include "InstanceGuard.moc"
