#include "modbus/ModbusServer.h"

#include "platform/VeloxError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>

// Lives on the server's thread: the listening socket and every connection.
class ModbusServerWorker : public QObject
{
public:
    explicit ModbusServerWorker(ISlaveRegisterAccess &registers) : FRegisters(registers) {}

    // Empty when listening; the error text otherwise.
    QString Listen(const QHostAddress &address, quint16 port, const SlaveSettings &settings,
                   quint16 &bound)
    {
        Close();
        FSettings = settings;
        FServer = new QTcpServer(this);
        connect(FServer, &QTcpServer::newConnection, this, &ModbusServerWorker::Accept);
        if (!FServer->listen(address, port)) {
            QString text = FServer->errorString();
            if (FServer->serverError() == QAbstractSocket::SocketAccessError)
                text = ProtectedPortText(port);
            delete FServer;
            FServer = nullptr;
            return text.isEmpty() ? QStringLiteral("Cannot listen.") : text;
        }
        bound = FServer->serverPort();
        return {};
    }

    void Close()
    {
        if (FServer == nullptr)
            return;
        delete FServer; // its connections are its children
        FServer = nullptr;
        FPending.clear();
        FConnections = 0;
    }

    std::atomic<int> FConnections{0};

private:
    static QString ProtectedPortText(quint16 port)
    {
        const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
        return QStringLiteral("Cannot listen on port %1: ports below 1024 are reserved for "
                              "privileged programs.\nGive the program the capability to use "
                              "them:\n  sudo setcap cap_net_bind_service=+ep %2")
            .arg(port)
            .arg(exe);
    }

    void Accept()
    {
        while (QTcpSocket *c = FServer->nextPendingConnection()) {
            c->setParent(FServer);
            c->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            ++FConnections;
            connect(c, &QTcpSocket::readyRead, this, [this, c] { Serve(c); });
            connect(c, &QTcpSocket::disconnected, this, [this, c] {
                --FConnections;
                FPending.remove(c);
                c->deleteLater();
            });
        }
    }

    void Serve(QTcpSocket *c)
    {
        QByteArray &pending = FPending[c];
        pending += c->readAll();
        qsizetype used = 0;
        QByteArray answers;
        for (;;) {
            const int length = SlaveRequestHandler::FrameLength(pending.constData() + used,
                                                                pending.size() - used);
            if (length < 0) {
                FPending.remove(c);
                c->abort(); // an impossible frame: this connection ends, nothing else
                return;
            }
            if (length == 0 || pending.size() - used < length)
                break;
            answers += SlaveRequestHandler::Answer(pending.mid(used, length), FSettings, FRegisters);
            used += length;
        }
        pending.remove(0, used);
        if (!answers.isEmpty())
            c->write(answers);
        if (pending.isEmpty())
            FPending.remove(c);
    }

    ISlaveRegisterAccess &FRegisters;
    SlaveSettings FSettings;
    QTcpServer *FServer = nullptr;
    QHash<QTcpSocket *, QByteArray> FPending;
};

TModbusServer::TModbusServer(ISlaveRegisterAccess &Registers, QObject *parent) : QObject(parent)
{
    FWorker = new ModbusServerWorker(Registers);
    FWorker->moveToThread(&FThread);
    connect(&FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    FThread.setObjectName(QStringLiteral("ModbusServer"));
    FThread.start();
}

TModbusServer::~TModbusServer()
{
    Stop();
    FThread.quit();
    FThread.wait();
}

void TModbusServer::Start(quint16 Port, const QHostAddress &Address)
{
    QString error;
    quint16 bound = 0;
    const SlaveSettings settings = Settings;
    QMetaObject::invokeMethod(
        FWorker, [&] { error = FWorker->Listen(Address, Port, settings, bound); },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty())
        throw VeloxError(error);
    FActive = true;
    FPort = bound;
}

void TModbusServer::Stop()
{
    if (!FActive)
        return;
    QMetaObject::invokeMethod(FWorker, [this] { FWorker->Close(); }, Qt::BlockingQueuedConnection);
    FActive = false;
    FPort = 0;
}

int TModbusServer::ConnectionCount() const { return FWorker->FConnections; }
