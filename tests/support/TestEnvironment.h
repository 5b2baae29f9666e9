#pragma once

#include <QString>
#include <QTemporaryDir>

// Points every per-user and machine-wide folder of the program at a fresh temporary folder for
// the life of the object, so tests never touch the real settings or files.
class ScopedUserFolders
{
public:
    ScopedUserFolders();
    ~ScopedUserFolders();
    ScopedUserFolders(const ScopedUserFolders &) = delete;
    ScopedUserFolders &operator=(const ScopedUserFolders &) = delete;

    QString Root() const { return FDir.path(); }
    QString ConfigHome() const { return FDir.path() + QStringLiteral("/config"); }
    QString DataHome() const { return FDir.path() + QStringLiteral("/data"); }
    QString CommonData() const { return FDir.path() + QStringLiteral("/common"); }
    QString RegistryFile() const;

private:
    QTemporaryDir FDir;
    QByteArray FSaved[5];
};

// True when the test runs in a network namespace of its own (scripts/netns-run.sh).
bool InPrivateNetwork();
