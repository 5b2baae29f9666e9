#include "app/InstanceGuard.h"

#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <unistd.h>

namespace {

enum StartResult
{
    Run,
    Refused,
    CannotOpen,
    CannotCreate
};

constexpr int ConnectWaitMs = 1000;
constexpr int AnswerWaitMs = 3000;

std::unique_ptr<QLocalSocket> Connect(const QString &name)
{
    auto s = std::make_unique<QLocalSocket>();
    s->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    s->connectToServer(name);
    if (!s->waitForConnected(ConnectWaitMs))
        return nullptr;
    return s;
}

// One line of the holder's answer; empty when none came in time or the holder went away.
QByteArray ReadLine(QLocalSocket &s, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    while (!s.canReadLine()) {
        if (s.state() != QLocalSocket::ConnectedState && s.bytesAvailable() == 0)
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
                QThread::msleep(20); // another start took the block just now
                continue;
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

private:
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
    }

    QString FName;
    QLocalServer *FServer = nullptr;
    QLocalSocket *FLink = nullptr;
    int FCount = 0;
    QAbstractSocket::SocketError FListenError = QAbstractSocket::UnknownSocketError;
};

QString InstanceGuard::GuardNameFor(const QString &ExecutablePath)
{
    QString path = QFileInfo(ExecutablePath).canonicalFilePath();
    if (path.isEmpty())
        path = QFileInfo(ExecutablePath).absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("velox-communicator.%1.%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(hash));
}

InstanceGuard::InstanceGuard(const QString &ExecutablePath, QObject *parent) : QObject(parent)
{
    const QString path =
        ExecutablePath.isEmpty() ? QCoreApplication::applicationFilePath() : ExecutablePath;
    FName = GuardNameFor(path);
    FWorker = new GuardWorker(FName);
    FWorker->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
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
}

bool InstanceGuard::GuardSingleInstance(int MaxInstances)
{
    int result = CannotOpen;
    const QString token = ActivationTokenFromEnvironment();
    QMetaObject::invokeMethod(
        FWorker, [&] { result = FWorker->Start(MaxInstances, token); },
        Qt::BlockingQueuedConnection);
    switch (result) {
    case Run:
        return false;
    case CannotCreate:
        FDecrementOnExit = false;
        throw VeloxError(QStringLiteral("Cannot create the single-instance guard %1.").arg(FName));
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
    QMetaObject::invokeMethod(
        FWorker, [this] { FWorker->Stop(); }, Qt::BlockingQueuedConnection);
}

int InstanceGuard::QueryInstanceCount(const QString &ExecutablePath)
{
    std::unique_ptr<QLocalSocket> s = Connect(GuardNameFor(ExecutablePath));
    if (!s)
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
