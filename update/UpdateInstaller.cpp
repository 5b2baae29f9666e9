/*
 * Stages and installs the files of a release inside the installation folder. The constructor fixes
 * the absolute installation folder and the base of the working folder; CheckWritable refuses
 * package-manager folders under /usr and folders the effective user cannot write; Prepare makes a
 * fresh ".wbupd-XXXXXX" working folder, into which callers download each file as StagedFile(i).
 * Install checks every staged file with Matches, then for each file makes missing folders, sets
 * the mode, keeps the old file as old-i in the working folder and renames the new one into place,
 * undoing everything in reverse on the first failure. Prepare must come before StagedFile and
 * Install; a successful Install resets the working folder.
 */
#include "update/UpdateInstaller.h"

#include "platform/VeloxError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Converts a path to the file-name encoding for the POSIX calls below.
QByteArray Native(const QString &Path)
{
    return QFile::encodeName(Path);
}

// Callers pass errno straight after the failed call, before anything else can change it.
QString ErrnoText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// One replaced or added file, as far as Install got with it.
struct Done
{
    // Absolute path of the installed file.
    QString Target;
    QString Old; // the replaced file's second link; empty when the file was new
};

// fsync on a folder makes the renames in it durable; a folder that cannot be opened is skipped.
void SyncFolder(const QString &Folder)
{
    const int fd = ::open(Native(Folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// WorkFolder is resolved against the installation folder and cleaned, e.g. "/opt/p" with "." gives
// "/opt/p" itself.
UpdateInstaller::UpdateInstaller(const QString &InstallFolder, const QString &WorkFolder)
    : FInstallFolder(QDir(InstallFolder).absolutePath()),
      FWorkBase(QDir::cleanPath(QDir(FInstallFolder).absoluteFilePath(WorkFolder)))
{}

// Destroying FWork removes the working folder with whatever old-i and new-i files remain.
UpdateInstaller::~UpdateInstaller() = default;

bool UpdateInstaller::IsSystemLocation(const QString &CanonicalFolder)
{
    // The appended '/' makes "/usr" itself match and "/usrx" not; "/usr/local" becomes
    // "/usr/local/" and is excluded.
    const QString f = CanonicalFolder + u'/';
    return f.startsWith(QLatin1String("/usr/")) && !f.startsWith(QLatin1String("/usr/local/"));
}

void UpdateInstaller::CheckWritable() const
{
    // canonicalFilePath is empty when the folder does not exist, so the plain absolute path is
    // checked instead.
    const QString canonical = QFileInfo(FInstallFolder).canonicalFilePath();
    const QString folder = canonical.isEmpty() ? FInstallFolder : canonical;
    if (IsSystemLocation(folder))
        throw VeloxError(
            QStringLiteral("This copy of the program was installed by the system's package manager "
                           "(in %1). Update it with the package manager; nothing was changed.")
                .arg(folder));
    // Against the effective user, which is the one the renames will run as.
    if (::faccessat(AT_FDCWD, Native(folder).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        throw VeloxError(QStringLiteral("The program is installed in %1, where this user cannot "
                                        "write. Ask the user who installed it to update it; "
                                        "nothing was changed.")
                             .arg(folder));
}

void UpdateInstaller::Prepare()
{
    // QTemporaryDir replaces XXXXXX with a unique suffix. The ".wbupd" prefix is one IsSafeName
    // refuses, so no release file can name this folder.
    FWork = std::make_unique<QTemporaryDir>(FWorkBase + QStringLiteral("/.wbupd-XXXXXX"));
    if (!FWork->isValid())
        throw VeloxError(QStringLiteral("Cannot make a working folder for the update in %1: %2")
                             .arg(FWorkBase, FWork->errorString()));
}

QString UpdateInstaller::WorkFolder() const
{
    // Empty before Prepare and after a successful Install.
    return FWork ? FWork->path() : QString();
}

QString UpdateInstaller::StagedFile(int Index) const
{
    // Index 2 gives "<work>/new-2"; Install keeps old files as old-i in the same folder, so the
    // names never clash.
    return WorkFolder() + QStringLiteral("/new-%1").arg(Index);
}

bool UpdateInstaller::Matches(const QString &File, qint64 Size, const QByteArray &Sha256,
                              QString *Reason)
{
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly)) {
        if (Reason)
            *Reason = f.errorString();
        return false;
    }
    // The size is compared before hashing, so a file of the wrong length is not read through.
    if (f.size() != Size) {
        if (Reason)
            *Reason = QStringLiteral("it has %1 bytes instead of %2").arg(f.size()).arg(Size);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData returns false on a read error, which is reported as a digest mismatch; result() is
    // the raw 32 bytes, as Parse decodes them.
    if (!hash.addData(&f) || hash.result() != Sha256) {
        if (Reason)
            *Reason = QStringLiteral("its SHA-256 digest is not the one announced");
        return false;
    }
    return true;
}

void UpdateInstaller::Install(const QList<UpdateFile> &Files)
{
    // Install after a successful Install lands here too, since that resets FWork.
    if (!FWork)
        throw VeloxError(QStringLiteral("The update has no working folder."));
    // Nothing is replaced unless every file is the one the signed information describes.
    for (int i = 0; i < Files.size(); ++i) {
        QString reason;
        // All files are checked before the first rename, so a bad download leaves the installation
        // untouched.
        if (!Matches(StagedFile(i), Files[i].Size, Files[i].Sha256, &reason))
            throw VeloxError(QStringLiteral("The downloaded %1 is not the file the update "
                                            "information describes (%2). Nothing was installed.")
                                 .arg(Files[i].Name, reason));
    }

    // Steps in the order they completed; rollBack walks them backwards.
    QList<Done> done;
    // Only folders this run created (mkdir returned 0), so folders that already existed are never
    // removed.
    QStringList madeFolders;

    // A replaced file's old link is renamed back over the new one; a new file is unlinked. Folders
    // go last and in reverse, children before parents, because rmdir only removes empty folders.
    auto rollBack = [&] {
        for (auto it = done.crbegin(); it != done.crend(); ++it) {
            if (it->Old.isEmpty())
                ::unlink(Native(it->Target).constData());
            else
                ::rename(Native(it->Old).constData(), Native(it->Target).constData());
        }
        for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
            ::rmdir(Native(*it).constData());
    };
    // Always throws, so the loop never goes on after a failed step.
    auto fail = [&](const QString &Name, const QString &Why) {
        rollBack();
        throw VeloxError(QStringLiteral("The update could not replace %1: %2. The installed "
                                        "program was left as it was.")
                             .arg(Name, Why));
    };

    for (int i = 0; i < Files.size(); ++i) {
        const UpdateFile &file = Files[i];
        const QString target = FInstallFolder + u'/' + file.Name;
        const QString staged = StagedFile(i);

        // Folders the release adds.
        const QStringList parts = file.Name.split(u'/');
        QString folder = FInstallFolder;
        // For "a/b/c.txt" this makes <install>/a and then <install>/a/b; the last part is the file
        // itself. An existing folder (EEXIST) is accepted.
        for (int p = 0; p + 1 < parts.size(); ++p) {
            folder += u'/' + parts[p];
            if (::mkdir(Native(folder).constData(), 0755) == 0)
                madeFolders << folder;
            else if (errno != EEXIST)
                fail(file.Name, ErrnoText(errno));
        }

        struct stat old
        {
        };
        // lstat does not follow a symbolic link, so a link at the target is replaced itself and,
        // not being S_ISREG, gives the new file the default mode.
        const bool exists = ::lstat(Native(target).constData(), &old) == 0;
        if (exists && S_ISDIR(old.st_mode))
            fail(file.Name, QStringLiteral("a folder of that name is in the way"));
        // A replaced file keeps its permissions; a new one gets the usual ones.
        mode_t mode = exists && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                     : (file.Executable ? 0755 : 0644);
        // With a kept mode of 0640, (0640 & 0444) >> 2 is 0110, giving 0750.
        if (file.Executable)
            mode |= (mode & 0444) >> 2; // execute wherever read is allowed
        // The mode is set on the staged copy so the file never appears under its name with the
        // wrong permissions.
        if (::chmod(Native(staged).constData(), mode) != 0)
            fail(file.Name, ErrnoText(errno));

        Done step{target, QString()};
        if (exists) {
            // The old file's place in the working folder; rollBack renames it back and the working
            // folder's removal drops it.
            step.Old = WorkFolder() + QStringLiteral("/old-%1").arg(i);
            // A second link keeps the old file while the new one takes its name in one rename;
            // where the file system has no hard links the old one moves aside first.
            if (::link(Native(target).constData(), Native(step.Old).constData()) != 0 &&
                ::rename(Native(target).constData(), Native(step.Old).constData()) != 0)
                fail(file.Name, ErrnoText(errno));
        }
        // rename replaces the target atomically when it exists.
        if (::rename(Native(staged).constData(), Native(target).constData()) != 0) {
            const int error = errno;
            // When the hard link succeeded the target is still there and needs no restoring; only
            // the rename-aside path leaves it missing.
            if (exists && !QFileInfo::exists(target)) // moved aside: put it back
                ::rename(Native(step.Old).constData(), Native(target).constData());
            // error was saved because the restoring rename may change errno.
            fail(file.Name, ErrnoText(error));
        }
        // Recorded only after success; a failed file was already put back above.
        done << step;
    }

    // Each distinct parent folder is synced once: "a/x" and "a/y" sync <install>/a a single time.
    QStringList folders;
    for (const Done &d : std::as_const(done)) {
        const QString f = QFileInfo(d.Target).absolutePath();
        if (!folders.contains(f))
            folders << f;
    }
    for (const QString &f : std::as_const(folders))
        SyncFolder(f);
    // The old files go with the working folder.
    FWork.reset();
}
