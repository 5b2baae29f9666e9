#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class ISHMemNotifications;
class QObject;
class TUDPConnection;

// The seam through which the tool windows reach the receiver: its connection (from whose
// listening socket they send), its listening address and port, whether datagrams wait in its
// intake queue, where the data history lives, and what the shared memory window reads. The tools
// never see the main window.
class IReceiverAccess
{
public:
    virtual ~IReceiverAccess();

    // The connection object; nullptr before one exists.
    virtual TUDPConnection *Connection() const = 0;
    // The local address chosen in the receiver's window, as it stands now.
    virtual QString LocalIP() const = 0;
    // The address and port taken at the last Start.
    virtual QString ListeningIP() const = 0;
    virtual int ListeningPort() const = 0;
    // True while received datagrams wait to be listed.
    virtual bool DatagramsWaiting() const = 0;
    // The data history file of the packet sender.
    virtual QString HistoryPath() const = 0;

    // For the shared memory window: the image that listed datagrams keep up to date, the senders
    // of listed packets in order of first appearance, and the window the two notifications go to
    // (nullptr when it closes).
    virtual const QByteArray &SharedMemoryImage() const = 0;
    virtual QStringList PeerAddresses() const = 0;
    virtual void SetSHMemWindow(QObject *Window, ISHMemNotifications *Handler) = 0;

    // The program's receiver: the one made last and still alive, nullptr when there is none.
    static IReceiverAccess *Current();
    // The receiver of the window that owns Tool: one that is a child of Tool's parent or of one
    // of its ancestors; else Current().
    static IReceiverAccess *For(const QObject *Tool);

protected:
    IReceiverAccess();
    IReceiverAccess(const IReceiverAccess &) = delete;
    IReceiverAccess &operator=(const IReceiverAccess &) = delete;
};
