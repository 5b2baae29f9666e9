/*
 * Resolves the program's folders through Qt's standard locations, except the machine-wide one,
 * which is used only when it can be written.
 */
#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace {

bool CanWriteInto(const QString &dir)
{
    // Creating files in a folder needs both write and search (execute) permission on it.
    return QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

} // namespace

QString Folders::UserAppData()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString Folders::CommonAppData()
{
    QString dir = qEnvironmentVariable(CommonDataVariable);
    if (dir.isEmpty())
        dir = QStringLiteral("/var/lib");
    if (CanWriteInto(dir))
        return QDir::cleanPath(dir);
    return UserAppData();
}

QString Folders::Documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString Folders::Temp()
{
    return QDir::tempPath();
}

QString Folders::UserHistoryFile(const QString &FileName)
{
    const QString appData = UserAppData();
    const QString folder = appData + QStringLiteral("/BR/Tallyport");
    // mkpath creates every missing level and succeeds when the folder already exists.
    if (!appData.isEmpty() && QDir().mkpath(folder))
        return folder + u'/' + FileName;
    return appData + u'/' + FileName;
}
