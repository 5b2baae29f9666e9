#pragma once

#include "update/UpdateInformation.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Puts the downloaded files of a release in place of the installed ones, all or nothing.
//
// The files are downloaded into a working folder inside the installation folder (so that every
// rename stays on one file system). Once all of them are there and match the information file,
// Install replaces the installed files one by one, each by an atomic rename, while a second link
// keeps every replaced file in the working folder. Only when the last one is in place are the
// old files dropped; a failure on the way puts every replaced file back, removes the new ones and
// the folders made for them, and raises: the installation is then as it was.
class UpdateInstaller
{
public:
    // InstallFolder holds the program; WorkFolder is where the working folder goes, relative to
    // it ("." for the installation folder itself).
    UpdateInstaller(const QString &InstallFolder, const QString &WorkFolder = QStringLiteral("."));
    ~UpdateInstaller(); // the working folder goes, with whatever it still holds
    UpdateInstaller(const UpdateInstaller &) = delete;
    UpdateInstaller &operator=(const UpdateInstaller &) = delete;

    // Raises VeloxError, in words the user understands, when this user may not change the
    // installation: a folder the user cannot write, or the system's own folders, which belong
    // to the package manager.
    void CheckWritable() const;
    static bool IsSystemLocation(const QString &CanonicalFolder);

    // Makes the working folder; raises VeloxError when it cannot.
    void Prepare();
    // Where the downloaded file with this index (from 0) goes.
    QString StagedFile(int Index) const;
    QString WorkFolder() const;

    // True when File holds Size bytes whose SHA-256 is Sha256; otherwise false and why.
    static bool Matches(const QString &File, qint64 Size, const QByteArray &Sha256,
                        QString *Reason = nullptr);

    // Replaces the installed files with the staged ones, in the order of Files (the staged file
    // of Files[i] is StagedFile(i)), once every staged file has been found to match its size and
    // SHA-256 digest. Raises VeloxError after putting everything back.
    void Install(const QList<UpdateFile> &Files);

    QString InstallFolder() const { return FInstallFolder; }

private:
    QString FInstallFolder;
    QString FWorkBase;
    std::unique_ptr<QTemporaryDir> FWork;
};
