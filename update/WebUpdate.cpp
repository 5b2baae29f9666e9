/*
 * Implements the update component. NewVersionAvailable fetches the information file and its
 * .minisig signature, verifies them with the trust key, and keeps a newer announcement in
 * FInformation. DoUpdate then downloads each announced file into the installer's staging area,
 * checks its size and SHA-256, and installs them all. Every network read goes through Transfer,
 * which runs one GET in a local event loop and feeds the chunks to a sink: either Fetch's
 * in-memory buffer or Download's file and hash. BusyScope keeps FBusy, so a second call while one
 * runs raises VeloxError, and QPointer guards notice a component destroyed during the loop.
 */
#include "update/WebUpdate.h"

#include "platform/VeloxError.h"
#include "update/MinisignVerifier.h"
#include "update/UpdateInstaller.h"
#include "update/UpdateRestart.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Accepts only http and https URLs that have a host, so a file or relative URL is refused before
// any request is made.
bool IsWebAddress(const QUrl &Url)
{
    return Url.isValid() && !Url.host().isEmpty() &&
           (Url.scheme() == QLatin1String("https") || Url.scheme() == QLatin1String("http"));
}

// The classic date and time notation of the settings in Qt's: m is the month in a date, n the
// minute in a time; the separator characters stand for the configured separators.
QString QtFormat(const QString &Format, QChar SeparatorChar, const QString &Separator, bool Time)
{
    QString out;
    // For Format "dd/mm/yyyy" with '/' and Separator "-", a date yields dd'-'MM'-'yyyy, and
    // "hh:nn" as a time yields hh':'mm. The separator is quoted so that Qt takes it literally.
    for (QChar c : Format) {
        if (c == SeparatorChar)
            out += u'\'' + Separator + u'\'';
        else if (!Time && c == u'm')
            out += u'M';
        else if (Time && c == u'n')
            out += u'm';
        else
            out += c;
    }
    return out;
}

// Marks the component busy for the life of one operation; a component that went away
// meanwhile is left alone.
class BusyScope
{
public:
    // The throw comes before the flag is set, and a constructor that throws runs no destructor, so
    // a refused scope leaves the running operation's flag untouched.
    BusyScope(QObject *Owner, bool &Flag) : FOwner(Owner), FFlag(Flag)
    {
        if (FFlag)
            throw VeloxError(QStringLiteral("An update check is already under way."));
        FFlag = true;
    }
    ~BusyScope()
    {
        // Once the owner is destroyed, FFlag refers into freed memory, so it is written only while
        // the QPointer still holds the owner.
        if (FOwner)
            FFlag = false;
    }

private:
    QPointer<QObject> FOwner;
    bool &FFlag;
};

// Raised by Transfer when the component is destroyed while its event loop runs.
const QString Ended = QStringLiteral("The update check was ended: its window went away.");

} // namespace

TWebUpdate::TWebUpdate(const UpdateTrust &Trust, QObject *parent) : QObject(parent), FTrust(Trust)
{}

TWebUpdate::~TWebUpdate() = default;

QNetworkAccessManager *TWebUpdate::Manager()
{
    // Created lazily and owned through Qt parentage. NoLessSafeRedirectPolicy follows redirects
    // but refuses one from https to http.
    if (FManager == nullptr) {
        FManager = new QNetworkAccessManager(this);
        FManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    return FManager;
}

QString TWebUpdate::WinTempDir()
{
    // The folder is named after the effective uid, so uid 1000 gives
    // <temp>/velox-communicator-1000. The result of mkdir is ignored because the folder may
    // already exist; lstat decides below.
    const QString folder =
        QDir::tempPath() + QStringLiteral("/velox-communicator-%1").arg(::geteuid());
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    // lstat does not follow links, so a link fails S_ISDIR. Group and other permission bits are
    // removed with chmod, and a failed chmod refuses the folder.
    struct stat st
    {
    };
    // A folder of that name that someone else made, or a link, in a shared temporary folder
    // must not receive the installer.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0))
        throw VeloxError(
            QStringLiteral("The temporary folder %1 is not this user's own folder.").arg(folder));
    return folder + u'/';
}

void TWebUpdate::Log(const QString &Text) const
{
    if (LogFileName.isEmpty())
        return;
    try {
        // The file is opened in append mode for each line, so every line is written as it comes.
        QFile log(WinTempDir() + LogFileName);
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            return;
        const QDateTime now = QDateTime::currentDateTime();
        // With the defaults, the stamp format is dd'/'MM'/'yyyy followed by hh':'mm.
        const QString stamp = now.toString(QtFormat(DateFormat, u'/', DateSeparator, false)) +
                              u' ' + now.toString(QtFormat(TimeFormat, u':', TimeSeparator, true));
        log.write((stamp + u' ' + Text + u'\n').toUtf8());
    } catch (const VeloxError &) {
        // The log is a help, never a reason for an update to fail.
    }
}

// Runs one GET and hands each body chunk to Take; Progress gets the running byte count after Take
// accepts a chunk. Error is empty only on HTTP 200 with every chunk accepted. NotFound is set only
// for ContentNotFoundError or status 404.
TWebUpdate::Result TWebUpdate::Transfer(const QUrl &Url, qint64 Limit, const Sink &Take,
                                        const std::function<void(qint64)> &Progress)
{
    if (!IsWebAddress(Url))
        return {QStringLiteral("it is not an http or https address"), false};
    QNetworkRequest request(Url);
    request.setHeader(QNetworkRequest::UserAgentHeader, Agent);
    // When no data moves for TimeoutMs, the reply is aborted, which shows up below as
    // OperationCanceledError.
    request.setTransferTimeout(TimeoutMs);
    // AlwaysNetwork makes sure no cached copy answers instead of the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    // When the trust lists CA certificates, only those verify the server; otherwise the system
    // defaults stay.
    if (!FTrust.CaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(FTrust.CaCertificates);
        request.setSslConfiguration(tls);
    }

    // Watches this object across the nested event loop, in which a handler may delete it.
    QPointer<TWebUpdate> alive(this);
    QNetworkReply *reply = Manager()->get(request);
    QString failure;
    qint64 received = 0;
    // Called on each readyRead and once more after the loop. After the first failure it takes
    // nothing more.
    auto take = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        // The body of an error answer is no part of the file.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!failure.isEmpty() || chunk.isEmpty() || (status.isValid() && status.toInt() != 200))
            return;
        received += chunk.size();
        // The limit is checked before Take. With Limit 4096 and chunks of 3000 and 2000 bytes, the
        // second chunk makes received 5000 and fails without being stored.
        if (received > Limit) {
            failure = QStringLiteral("the server sent more than the %1 bytes expected").arg(Limit);
        } else {
            // Nothing may be thrown through Qt's signal delivery.
            try {
                if (Take(chunk, &failure) && Progress)
                    Progress(received);
            } catch (const VeloxError &e) {
                failure = e.Message();
            } catch (const std::exception &e) {
                failure = QString::fromLocal8Bit(e.what());
            }
        }
        // Aborting ends the reply with finished, which quits the loop.
        if (!failure.isEmpty())
            reply->abort();
    };
    QEventLoop loop;
    connect(reply, &QNetworkReply::readyRead, &loop, take);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Quitting on destroyed also ends the loop if the reply is deleted while it runs.
    connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    // A reply that has already finished emits nothing more, so the loop would never be quit.
    if (!reply->isFinished())
        loop.exec();
    // The owner went away meanwhile, and the reply with it: nothing of this object may be
    // touched on the way out.
    if (!alive)
        throw VeloxError(Ended);
    // Takes any bytes that arrived after the last readyRead.
    take();
    // deleteLater rather than delete, because the reply is still read below.
    reply->deleteLater();

    // The failure set by take also caused the abort, so it is reported instead of the cancel error
    // that abort produces.
    if (!failure.isEmpty())
        return {failure, false};
    // A cancel with no failure set is read as the timeout; TimeoutMs 30000 reads "30 s".
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return {QStringLiteral("the server did not answer within %1 s").arg(TimeoutMs / 1000.0),
                false};
    if (reply->error() != QNetworkReply::NoError)
        return {reply->errorString(), reply->error() == QNetworkReply::ContentNotFoundError};
    // Any status other than 200 fails, including success codes such as 204.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        return {QStringLiteral("the server answered with HTTP status %1").arg(status),
                status == 404};
    return {};
}

QByteArray TWebUpdate::Fetch(const QUrl &Url, qint64 Limit, Result &Outcome)
{
    // Collects the whole body in memory. When Outcome carries an error, the data may be partial.
    QByteArray data;
    Outcome = Transfer(Url, Limit,
                       [&data](const QByteArray &Chunk, QString *) {
                           data += Chunk;
                           return true;
                       },
                       {});
    return data;
}

bool TWebUpdate::NewVersionAvailable()
{
    BusyScope busy(this, FBusy);
    // Cleared first, so a failed or not-newer check leaves nothing for DoUpdate.
    FInformation.reset();
    // Without a key nothing could be believed, so nothing is asked either.
    if (FTrust.PublicKey.trimmed().isEmpty())
        throw VeloxError(QStringLiteral("This build of the program has no update key, so it "
                                        "cannot check for updates."));
    const MinisignVerifier verifier(FTrust.PublicKey);
    if (!IsWebAddress(URL))
        throw VeloxError(
            QStringLiteral("The update address \"%1\" is not an http or https address.")
                .arg(URL.toString()));
    const QString where = URL.toDisplayString();
    Log(QStringLiteral("Checking %1 (running version %2)").arg(where, CurrentVersion.ToString()));

    Result outcome;
    const QByteArray info = Fetch(URL, MaxInformationSize, outcome);
    if (!outcome.Error.isEmpty()) {
        Log(QStringLiteral("Information file not read: %1").arg(outcome.Error));
        throw VeloxError(QStringLiteral("The update information could not be read from %1: %2.")
                             .arg(where, outcome.Error));
    }
    QUrl signatureUrl = URL;
    signatureUrl.setPath(URL.path() + QStringLiteral(".minisig"));
    const QByteArray signature = Fetch(signatureUrl, MaxSignatureSize, outcome);
    // A 404 also sets Error, so NotFound is tested first to give the unsigned message.
    if (outcome.NotFound) {
        Log(QStringLiteral("Information file not signed"));
        throw VeloxError(QStringLiteral("The update information at %1 is not signed; it was not "
                                        "used.")
                             .arg(where));
    }
    if (!outcome.Error.isEmpty()) {
        Log(QStringLiteral("Signature not read: %1").arg(outcome.Error));
        throw VeloxError(QStringLiteral("The signature of the update information could not be "
                                        "read from %1: %2.")
                             .arg(signatureUrl.toDisplayString(), outcome.Error));
    }
    QString reason;
    if (!verifier.Verify(info, signature, &reason)) {
        Log(QStringLiteral("Signature refused: %1").arg(reason));
        throw VeloxError(QStringLiteral("The update information at %1 is not signed with this "
                                        "program's update key (%2); it was not used.")
                             .arg(where, reason));
    }
    // Parsing comes only after verification, and it gets Signature so that it can refuse
    // information of another format.
    UpdateInformation parsed = UpdateInformation::Parse(info, Signature, URL);
    Log(QStringLiteral("Version %1 announced").arg(parsed.Version.ToString()));
    // An equal or lower version returns false with FInformation left empty.
    if (parsed.Version <= CurrentVersion)
        return false;
    FInformation = std::move(parsed);
    return true;
}

void TWebUpdate::Download(const QUrl &Url, const UpdateFile &File, const QString &Into)
{
    QFile out(Into);
    // NewOnly fails when Into already exists, so a staged file is never overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw VeloxError(QStringLiteral("Cannot write the downloaded file %1: %2.")
                             .arg(Into, out.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Progress starts at 0 for each file.
    if (OnFileProgress)
        OnFileProgress(File.Name, 0, File.Size);
    // File.Size is the byte limit, so a larger body fails during the transfer and a smaller one
    // fails at the size check below.
    const Result outcome = Transfer(
        Url, File.Size,
        [&](const QByteArray &Chunk, QString *Failure) {
            hash.addData(Chunk);
            if (out.write(Chunk) == Chunk.size())
                return true;
            *Failure = out.errorString();
            return false;
        },
        [&](qint64 Received) {
            if (OnFileProgress)
                OnFileProgress(File.Name, Received, File.Size);
        });
    // Flush and size are taken before close. Transfer errors are reported before write errors.
    const bool written = out.flush();
    const qint64 size = out.size();
    out.close();
    if (!outcome.Error.isEmpty())
        throw VeloxError(QStringLiteral("%1 could not be downloaded from %2: %3. Nothing was "
                                        "installed.")
                             .arg(File.Name, Url.toDisplayString(), outcome.Error));
    if (!written)
        throw VeloxError(QStringLiteral("Cannot write the downloaded file %1: %2.")
                             .arg(Into, out.errorString()));
    // A size mismatch is reported first; the digest difference is named only when the sizes are
    // equal.
    if (size != File.Size || hash.result() != File.Sha256)
        throw VeloxError(
            QStringLiteral("The downloaded %1 is not the file the update information "
                           "describes (%2). Nothing was installed.")
                .arg(File.Name,
                     size != File.Size
                         ? QStringLiteral("%1 bytes instead of %2").arg(size).arg(File.Size)
                         : QStringLiteral("its SHA-256 digest differs")));
}

void TWebUpdate::DoUpdate()
{
    BusyScope busy(this, FBusy);
    if (!FInformation)
        throw VeloxError(QStringLiteral("No newer version was found to install."));
    // Works on a copy. FInformation is cleared only after Install succeeds, so a failed update can
    // be retried without a new check.
    const UpdateInformation info = *FInformation;
    const QString program =
        QFileInfo(ApplicationFile.isEmpty() ? QCoreApplication::applicationFilePath()
                                            : ApplicationFile)
            .absoluteFilePath();
    // The installation folder is the program's folder, and TempDirectory is resolved against it.
    UpdateInstaller installer(QFileInfo(program).absolutePath(), TempDirectory);
    QPointer<TWebUpdate> alive(this);
    try {
        installer.CheckWritable();
        installer.Prepare();
        Log(QStringLiteral("Installing version %1 into %2")
                .arg(info.Version.ToString(), installer.InstallFolder()));
        for (int i = 0; i < info.Files.size(); ++i) {
            const UpdateFile &file = info.Files[i];
            // The handler gets the fully encoded address and may replace it; the text is then
            // parsed back into a QUrl.
            QString address = file.Url.toString(QUrl::FullyEncoded);
            if (OnBeforeFileDownload)
                OnBeforeFileDownload(i + 1, file.Description, address);
            // File i is staged at StagedFile(i), and Install receives the same info.Files in the
            // same order.
            Download(QUrl(address), file, installer.StagedFile(i));
            Log(QStringLiteral("Downloaded %1").arg(file.Name));
            if (OnFileDownloaded)
                OnFileDownloaded(file.Name);
        }
        installer.Install(info.Files);
    } catch (const VeloxError &e) {
        // Log reads this object's settings, so it is skipped when the component was destroyed
        // during a download.
        if (alive)
            Log(QStringLiteral("Update failed: %1").arg(e.Message()));
        throw;
    }
    FInformation.reset();
    Log(QStringLiteral("Version %1 installed").arg(info.Version.ToString()));

    // allow starts false: with no handler, or one that leaves it false, no restart is asked for.
    bool allow = false;
    if (OnAppRestart)
        OnAppRestart(allow);
    if (allow) {
        // The request names the installer in the user's temp folder and the program path worked
        // out above.
        UpdateRestart::Ask({WinTempDir() + QLatin1String(InstallerName), program, {}});
        Log(QStringLiteral("Restart asked for"));
    }
}
