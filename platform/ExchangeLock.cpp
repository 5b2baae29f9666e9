/*
 * Each ExchangeLock owns one descriptor on a per-name lock file in a folder private to the user.
 * The constructor opens it, Acquire polls a non-blocking exclusive flock until it wins, times out
 * or is stopped, and Release or the destructor gives it up. The held flag only mirrors this
 * object's own lock, so a second Acquire is not counted.
 */
#include "platform/ExchangeLock.h"

#include "platform/StopSignal.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Prefers the per-session runtime folder; otherwise a subfolder of the temp folder whose name
// carries the user id, so different users get different folders.
QString LockFolder()
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!base.isEmpty() && QFileInfo(base).isDir())
        return base + QStringLiteral("/velox-communicator");
    return QDir::tempPath() + QStringLiteral("/velox-communicator-%1").arg(::getuid());
}

} // namespace

QString ExchangeLock::FileFor(const QString &Name)
{
    // The name may hold any character (":0" for the exchange lock); keep the file name safe.
    const QByteArray safe = Name.toUtf8().toPercentEncoding();
    // Example: ":0" percent-encodes to "%3A0", giving "exchange-%3A0.lock".
    return LockFolder() + QStringLiteral("/exchange-") + QString::fromLatin1(safe) +
           QStringLiteral(".lock");
}

ExchangeLock::ExchangeLock(const QString &Name)
{
    const QString file = FileFor(Name);
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    ::mkdir(folder.constData(), 0700);
    struct stat st
    {
    };
    // Another user's folder of that name in a shared temp folder must not be used.
    if (::stat(folder.constData(), &st) != 0 || st.st_uid != ::getuid())
        return;
    // O_NOFOLLOW refuses a symbolic link planted as the lock file; O_CLOEXEC keeps started child
    // processes from inheriting the descriptor, and with it the lock.
    FFd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                 0600);
}

ExchangeLock::~ExchangeLock()
{
    Release();
    if (FFd >= 0)
        ::close(FFd);
}

bool ExchangeLock::Acquire(int TimeoutMs, const StopSignal *Stop)
{
    if (FFd < 0)
        return false;
    if (FHeld)
        return true;
    if (Stop != nullptr && Stop->Raised())
        return false;
    // A negative timeout counts as 0, which allows exactly one attempt.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(TimeoutMs, 0));
    for (;;) {
        if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) {
            FHeld = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (Stop == nullptr)
            QThread::usleep(1000);
        else if (!Stop->Sleep(1))
            return false;
    }
}

void ExchangeLock::Release()
{
    if (FHeld && FFd >= 0)
        ::flock(FFd, LOCK_UN);
    FHeld = false;
}
