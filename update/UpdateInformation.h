#pragma once

#include "update/AppVersion.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// One file of a release as the information file describes it.
struct UpdateFile
{
    QString Name;            // path relative to the installation folder, '/' between folders
    QString Description;     // what the wait window shows; the name when the file gives none
    QUrl Url;                // where to download it from (http or https)
    qint64 Size = 0;         // bytes
    QByteArray Sha256;       // 32 bytes
    bool Executable = false; // a file that is new to the installation gets execute permission
};

// The update information file: which version a release is and what its files are. A JSON
// object:
//   {"format": "WbUpd", "version": "1.2.0.7",
//    "files": [{"name": "velox-communicator", "description": "Program",
//               "url": "velox-communicator-1.2.0.7", "size": 123456,
//               "sha256": "<64 hexadecimal digits>", "executable": true}]}
// A relative "url" is resolved against the information file's own address. Only what is signed
// is parsed: the signature is checked on the file's bytes before this reads them.
struct UpdateInformation
{
    AppVersion Version;
    QList<UpdateFile> Files;

    static constexpr qsizetype MaxFiles = 1000;
    static constexpr qint64 MaxFileSize = qint64(4) << 30;

    // Raises VeloxError, naming what is wrong, when Json is not an information file of the
    // format Format, or names a file outside the installation folder or twice.
    static UpdateInformation Parse(const QByteArray &Json, const QString &Format,
                                   const QUrl &BaseUrl);

    // True when Name is a plain relative path inside the installation folder.
    static bool IsSafeName(const QString &Name);
};
