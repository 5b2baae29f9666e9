#include "update/AppUpdateCheck.h"

#include "common/VeloxApplication.h"
#include "platform/AtomicFile.h"
#include "platform/RegistryKey.h"
#include "platform/VeloxError.h"
#include "update/UpdateQuestion.h"
#include "update/UpdateRestart.h"
#include "update/WaitFrm.h"
#include "update/WebUpdate.h"

#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QWidget>
#include <limits>

const QString TAppUpdateCheck::CheckingMessage =
    QStringLiteral("Checking for application updates online. \r\nOne moment please...");
const QString TAppUpdateCheck::UpdaterHeading =
    QStringLiteral("TALLYPORT APPLICATION UPDATER\r\n\r\n");

TAppUpdateCheck::TAppUpdateCheck(QWidget *Window, const UpdateTrust &Trust)
    : QObject(Window), WbUpd(new TWebUpdate(Trust, this)), FWindow(Window)
{
    setObjectName(QStringLiteral("UpdateCheck"));
    WbUpd->setObjectName(QStringLiteral("WbUpd"));
    WbUpd->OnBeforeFileDownload = [this](int i, const QString &d, QString &u) {
        WbUpdBeforeFileDownload(i, d, u);
    };
    WbUpd->OnFileProgress = [this](const QString &n, qint64 p, qint64 s) {
        WbUpdFileProgress(n, p, s);
    };
    WbUpd->OnFileDownloaded = [this](const QString &n) { WbUpdFileDownloaded(n); };
    WbUpd->OnAppRestart = [this](bool &Allow) { WbUpdAppRestart(Allow); };
    if (FWindow)
        FWindow->installEventFilter(this);
}

bool TAppUpdateCheck::eventFilter(QObject *Watched, QEvent *Event)
{
    // The check waits for the network in local event loops; the window must not close and go
    // away under it. The wait window keeps the user's input away meanwhile; this keeps any
    // other close request away too.
    if (FRunning && Watched == FWindow && Event->type() == QEvent::Close) {
        Event->ignore();
        return true;
    }
    return QObject::eventFilter(Watched, Event);
}

QByteArray TAppUpdateCheck::InstallerProgram()
{
    QFile resource(QStringLiteral(":/UPD"));
    if (!resource.open(QIODevice::ReadOnly))
        throw VeloxError(QStringLiteral("The program carries no installer program."));
    return resource.readAll();
}

void TAppUpdateCheck::WMUpdateCheck(bool Enabled)
{
    // Once per start, however often the message arrives.
    if (FChecked)
        return;
    FChecked = true;
    FRunning = true;
    QPointer<TAppUpdateCheck> alive(this);
    VeloxApplication::Guard([this, Enabled] {
        if (CheckForUpdate(Enabled))
            RunUpdate();
    });
    if (!alive)
        return;
    FRunning = false;
    FFinished = true;
}

bool TAppUpdateCheck::CheckForUpdate(bool Enabled)
{
    if (!Enabled)
        return false;
    bool wanted = false;
    ShowWaitWindow(CheckingMessage, false, true);
    try {
        RegistryKey registry;
        WbUpd->URL = UpdateAddress::Configured(registry);
        if (WbUpd->NewVersionAvailable()) {
            HideWaitWindow(true);
            TUpdateQuestion question(FWindow);
            wanted = question.exec() == TUpdateQuestion::UpdateNowResult;
        }
    } catch (...) {
        HideWaitWindow(true);
        throw;
    }
    HideWaitWindow(true);
    return wanted;
}

void TAppUpdateCheck::RunUpdate()
{
    const QString installer = TWebUpdate::WinTempDir() + QLatin1String(TWebUpdate::InstallerName);
    QString error;
    if (!WriteFileAtomically(installer, InstallerProgram(), &error))
        throw VeloxError(QStringLiteral("The installer program could not be written to %1: %2")
                             .arg(installer, error));
    try {
        WbUpd->DoUpdate();
    } catch (...) {
        HideWaitWindow(true);
        throw;
    }
    HideWaitWindow(true);
    // The restart runs once the program has ended: the main window closes as the user would
    // close it, storing its settings.
    if (UpdateRestart::Pending() && FWindow)
        QMetaObject::invokeMethod(FWindow, &QWidget::close, Qt::QueuedConnection);
}

void TAppUpdateCheck::WbUpdBeforeFileDownload(int FileIndex, const QString &, QString &URL)
{
    ShowWaitWindow(
        UpdaterHeading +
            QStringLiteral("Downloading file [%1]: %2").arg(QLocale().toString(FileIndex), URL),
        true, true);
}

void TAppUpdateCheck::WbUpdFileProgress(const QString &, qint64 Position, qint64 Size)
{
    // The progress bar counts in int: a file of 2 GB or more is counted in larger steps.
    qint64 step = 1;
    while (Size / step > std::numeric_limits<int>::max())
        step *= 1024;
    SetWaitProgressMax(static_cast<int>(Size / step));
    SetWaitProgress(static_cast<int>(Position / step));
}

void TAppUpdateCheck::WbUpdFileDownloaded(const QString &)
{
    HideWaitWindow(true);
}

void TAppUpdateCheck::WbUpdAppRestart(bool &Allow)
{
    Allow = true;
}
