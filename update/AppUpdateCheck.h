#pragma once

#include "update/UpdateTrust.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;
class TWebUpdate;

// The main window's side of the update check: the handler of the message the window queues to
// itself at the end of its creation (0x0401), its web-update component WbUpd and the handlers
// of that component's events. The check runs at most once per start, and only when the update
// switch is on: with it off nothing touches the network and no window appears.
class TAppUpdateCheck : public QObject
{
    Q_OBJECT
public:
    TAppUpdateCheck(QWidget *Window, const UpdateTrust &Trust);

    TWebUpdate *WbUpd;

    // Message 0x0401: the check, and the update when the user wants it. Failures end in the
    // standard error box, with the wait window gone and the installation as it was.
    void WMUpdateCheck(bool Enabled);
    // The check alone: true when a newer version exists and the user chose "Update Now".
    bool CheckForUpdate(bool Enabled);
    // The update: the installer program written, the files downloaded, checked and installed,
    // and the window closed for the restart.
    void RunUpdate();
    // The check (and the update, if any) has come to its end.
    bool Finished() const { return FFinished; }

    void WbUpdBeforeFileDownload(int FileIndex, const QString &Description, QString &URL);
    void WbUpdFileProgress(const QString &FileName, qint64 Position, qint64 Size);
    void WbUpdFileDownloaded(const QString &FileName);
    void WbUpdAppRestart(bool &Allow);

    static const QString CheckingMessage;
    static const QString UpdaterHeading;
    // The installer program as the program carries it (resource "UPD").
    static QByteArray InstallerProgram();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    QPointer<QWidget> FWindow;
    bool FChecked = false;
    bool FFinished = false;
    bool FRunning = false;
};
