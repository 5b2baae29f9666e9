#pragma once

#include "update/AppVersion.h"
#include "update/UpdateInformation.h"
#include "update/UpdateTrust.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// The web-update component: reads the signed update information file of the program's update
// server, tells whether it announces a newer version, downloads the new files, checks them,
// installs them and asks for the restart.
//
// The information file at URL is believed only when the minisign signature beside it (URL with
// ".minisig" appended) verifies with the public key of the component's UpdateTrust; without a
// key nothing is fetched at all. Every downloaded file must have the size and SHA-256 digest the
// information file gives before any installed file is replaced.
//
// The operations block their caller: they wait for the network in a local event loop, so
// timers and repaints go on meanwhile (the caller keeps the user's input away, with the wait
// window). The events are called on the caller's thread. The component shows nothing itself: its
// connection and its progress are silent, and no notes are shown after an update.
class TWebUpdate : public QObject
{
    Q_OBJECT
public:
    explicit TWebUpdate(const UpdateTrust &Trust, QObject *parent = nullptr);
    ~TWebUpdate() override;

    // Settings, as the main window sets them.
    QString Agent = QStringLiteral("TWebUpdate"); // user agent of every request
    // Date and time of the log's lines, in the classic notation: d day, m month, y year,
    // h hour, n minute, s second; '/' and ':' stand for the separators.
    QString DateFormat = QStringLiteral("dd/mm/yyyy");
    QString DateSeparator = QStringLiteral("/");
    QString TimeFormat = QStringLiteral("hh:nn");
    QString TimeSeparator = QStringLiteral(":");
    // A line per step of a check or an update, appended in WinTempDir(); empty: no log.
    QString LogFileName = QStringLiteral("WUPDATE.LOG");
    // The "format" an information file must name: a file meant for another program is refused.
    QString Signature = QStringLiteral("WbUpd");
    // Where the working folder of an update goes, relative to the installation folder. It must
    // lie on the installation's file system, so that the files can be renamed into place.
    QString TempDirectory = QStringLiteral(".");

    QUrl URL;                // the update information file
    QString ApplicationFile; // the program; its folder is the installation. Empty: this process
    AppVersion CurrentVersion = AppVersion::Running();
    int TimeoutMs = 30000; // a transfer that receives nothing for this long fails

    // Fetches and checks the information file; true when it announces a newer version than
    // CurrentVersion. Raises VeloxError when the file cannot be had or is not to be believed.
    bool NewVersionAvailable();
    // Installs the version the last NewVersionAvailable found, then fires OnAppRestart. Raises
    // VeloxError on any failure, with the installation left as it was.
    void DoUpdate();
    // The user's own temporary folder, with a trailing '/': "<temp>/velox-communicator-<uid>/",
    // made private to the user. Raises VeloxError when it is not the user's own.
    static QString WinTempDir();

    // What the last NewVersionAvailable found newer, if anything.
    const std::optional<UpdateInformation> &Information() const { return FInformation; }

    // Events. FileIndex counts from 1; the handler may change the address of the file.
    std::function<void(int FileIndex, const QString &Description, QString &URL)>
        OnBeforeFileDownload;
    std::function<void(const QString &FileName, qint64 Position, qint64 Size)> OnFileProgress;
    std::function<void(const QString &FileName)> OnFileDownloaded;
    // Set Allow to let the program restart into the new version once it ends.
    std::function<void(bool &Allow)> OnAppRestart;

    static constexpr qint64 MaxInformationSize = 1 << 20;
    static constexpr qint64 MaxSignatureSize = 4096;
    static constexpr const char *InstallerName = "wusetup.exe";

private:
    struct Result
    {
        QString Error; // empty when the transfer succeeded
        bool NotFound = false;
    };
    using Sink = std::function<bool(const QByteArray &Chunk, QString *Failure)>;

    Result Transfer(const QUrl &Url, qint64 Limit, const Sink &Take,
                    const std::function<void(qint64)> &Progress);
    QByteArray Fetch(const QUrl &Url, qint64 Limit, Result &Outcome);
    void Download(const QUrl &Url, const UpdateFile &File, const QString &Into);
    void Log(const QString &Text) const;
    QNetworkAccessManager *Manager();

    UpdateTrust FTrust;
    std::optional<UpdateInformation> FInformation;
    QNetworkAccessManager *FManager = nullptr; // made on first use: no network before a check
    bool FBusy = false;
};
