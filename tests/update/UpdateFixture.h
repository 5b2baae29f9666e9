#pragma once

// What the update tests share: key pairs made with minisign, releases built and signed with the
// project's scripts, an installation of the program in a temporary folder, a throw-away
// certificate, and an HTTP(S) server on the test namespace's loopback that records every
// request.

#include "tests/support/PeerHost.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

inline QString SourceDir()
{
    return QStringLiteral(VELOX_SOURCE_DIR);
}

// Runs Program to its end; its exit code, -1 when it could not run. Output gets both streams.
inline int RunTool(const QString &Program, const QStringList &Arguments,
                   QByteArray *Output = nullptr, const QString &Folder = QString())
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    if (!Folder.isEmpty())
        p.setWorkingDirectory(Folder);
    p.start(Program, Arguments);
    if (!p.waitForFinished(30000))
        return -1;
    if (Output)
        *Output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline bool WriteBytes(const QString &File, const QByteArray &Data, bool Executable = false)
{
    QDir().mkpath(QFileInfo(File).absolutePath());
    QFile f(File);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Data) != Data.size())
        return false;
    f.close();
    return ::chmod(QFile::encodeName(File).constData(), Executable ? 0755 : 0644) == 0;
}

inline QByteArray ReadBytes(const QString &File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A minisign key pair without a password, made in Folder.
struct TestKey
{
    QString PublicFile;
    QString SecretFile;
    QString Error;

    TestKey(const QString &Folder, const QString &Name)
        : PublicFile(Folder + u'/' + Name + QStringLiteral(".pub")),
          SecretFile(Folder + u'/' + Name + QStringLiteral(".key"))
    {
        QByteArray out;
        if (RunTool(QStringLiteral("minisign"),
                    {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), PublicFile,
                     QStringLiteral("-s"), SecretFile},
                    &out) != 0)
            Error = QStringLiteral("minisign -G failed: ") + QString::fromLocal8Bit(out);
    }
    bool Ok() const { return Error.isEmpty(); }
    QByteArray PublicKey() const { return ReadBytes(PublicFile); }
};

// The program's release key and a second one it does not trust.
struct TestKeys
{
    explicit TestKeys(const QString &Folder)
        : Release(Folder, QStringLiteral("release")), Other(Folder, QStringLiteral("other"))
    {}
    TestKey Release;
    TestKey Other;
    QString Error() const { return Release.Error + Other.Error; }
};

// Signs File through the project's script (File.minisig beside it); empty when it worked.
inline QString SignFile(const TestKey &Key, const QString &File)
{
    QByteArray out;
    if (RunTool(SourceDir() + QStringLiteral("/scripts/sign-update-info.sh"),
                {Key.SecretFile, File, Key.PublicFile}, &out) != 0)
        return QStringLiteral("signing failed: ") + QString::fromLocal8Bit(out);
    return {};
}

struct ReleaseFile
{
    QString Name;
    QByteArray Content;
    bool Executable = false;
};

// A release on the update server: its files in <Root>/files/, the information file at
// <Root>/velox-communicator.json (made by the project's script, file addresses relative to it)
// and its signature beside it. Returns an empty string when it worked.
inline QString BuildRelease(const QString &Root, const QString &Version,
                            const QList<ReleaseFile> &Files, const TestKey *SignedBy)
{
    QStringList names;
    for (const ReleaseFile &f : Files) {
        if (!WriteBytes(Root + QStringLiteral("/files/") + f.Name, f.Content, f.Executable))
            return QStringLiteral("cannot write ") + f.Name;
        names << f.Name;
    }
    QByteArray info;
    if (RunTool(SourceDir() + QStringLiteral("/scripts/make-update-info.sh"),
                QStringList{Version, QStringLiteral("files/"), Root + QStringLiteral("/files")} +
                    names,
                &info) != 0)
        return QStringLiteral("make-update-info.sh failed: ") + QString::fromLocal8Bit(info);
    const QString infoFile = Root + QStringLiteral("/velox-communicator.json");
    QFile::remove(infoFile + QStringLiteral(".minisig"));
    if (!WriteBytes(infoFile, info))
        return QStringLiteral("cannot write the information file");
    return SignedBy ? SignFile(*SignedBy, infoFile) : QString();
}

// What a test's update server offers, against a running version of 1.0.0.1.
enum class Release
{
    Newer, // 1.0.0.2, signed with the program's key
    Same,
    Older,
    Unsigned,       // no signature beside the information file
    TamperedInfo,   // the information file changed after it was signed
    OtherKey,       // signed, but with a key the program does not trust
    NotInformation, // a signed file that is no information file
    TamperedFile,   // the last file is not the one the signed information describes
    NoKeyBuiltIn,   // a newer release, but the program trusts no key at all
    ServerDown,     // a newer release on a server that has stopped
    SystemPackage,  // a newer release for a program the package manager installed
};

// Puts the release of What with Files in Root (see BuildRelease); empty when it worked.
inline QString BuildRelease(const QString &Root, Release What, const QList<ReleaseFile> &Files,
                            const TestKey &Key, const TestKey &Other)
{
    const QString version = What == Release::Same    ? QStringLiteral("1.0.0.1")
                            : What == Release::Older ? QStringLiteral("1.0.0.0")
                                                     : QStringLiteral("1.0.0.2");
    const TestKey *signer = What == Release::Unsigned   ? nullptr
                            : What == Release::OtherKey ? &Other
                                                        : &Key;
    QString failed = BuildRelease(Root, version, Files, signer);
    const QString info = Root + QStringLiteral("/velox-communicator.json");
    if (failed.isEmpty() && What == Release::TamperedInfo) {
        if (!WriteBytes(info, ReadBytes(info).replace("1.0.0.2", "1.0.0.3")))
            failed = QStringLiteral("cannot change the information file");
    } else if (failed.isEmpty() && What == Release::NotInformation) {
        failed = WriteBytes(info, "{\"version\": \"1.0.0.2\", \"hello\": 1}")
                     ? SignFile(Key, info)
                     : QStringLiteral("cannot write the information file");
    } else if (failed.isEmpty() && What == Release::TamperedFile) {
        const QString last = Root + QStringLiteral("/files/") + Files.last().Name;
        if (!WriteBytes(last, QByteArray(Files.last().Content).replace("new", "bad")))
            failed = QStringLiteral("cannot change ") + last;
    }
    return failed;
}

// The installed program in a temporary folder: the files an update replaces.
inline const QList<ReleaseFile> InstalledFiles = {
    {QStringLiteral("velox-communicator"), "#!/bin/sh\necho old program\n", true},
    {QStringLiteral("share/readme.txt"), "old readme\n", false},
};

// Writes Files into Folder; false when one could not be written.
inline bool WriteFiles(const QString &Folder, const QList<ReleaseFile> &Files)
{
    for (const ReleaseFile &f : Files) {
        if (!WriteBytes(Folder + u'/' + f.Name, f.Content, f.Executable))
            return false;
    }
    return true;
}

// The snapshot of a folder: every file below it with its content.
inline QMap<QString, QByteArray> Snapshot(const QString &Folder)
{
    QMap<QString, QByteArray> all;
    const QDir root(Folder);
    QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        all.insert(root.relativeFilePath(file), ReadBytes(file));
    }
    return all;
}

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl in Folder.
struct TestCertificate
{
    QString CertFile;
    QString KeyFile;
    QString Error;

    explicit TestCertificate(const QString &Folder)
        : CertFile(Folder + QStringLiteral("/server.crt")),
          KeyFile(Folder + QStringLiteral("/server.key"))
    {
        QByteArray out;
        if (RunTool(QStringLiteral("openssl"),
                    {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                     QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                     QStringLiteral("-keyout"), KeyFile, QStringLiteral("-out"), CertFile,
                     QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                     QStringLiteral("/CN=velox update test"), QStringLiteral("-addext"),
                     QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost")},
                    &out) != 0)
            Error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(out);
    }
    QList<QSslCertificate> Certificates() const { return QSslCertificate::fromPath(CertFile); }
};

// Serves Root over HTTP, or HTTPS with a certificate, on 127.0.0.1 at a port of its choice and
// prints "GET <path>" for every request before it answers. Delay holds every answer back.
inline constexpr const char *ServerScript = R"(
import functools, http.server, ssl, sys, time
root, cert, key, delay = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        print('GET ' + self.path, flush=True)
        time.sleep(delay)
        super().do_GET()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=root))
if cert != '-':
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

class TestUpdateServer
{
public:
    explicit TestUpdateServer(const QString &Root, const TestCertificate *Tls = nullptr,
                              double DelaySeconds = 0)
        : FTls(Tls != nullptr)
    {
        FProcess.start(QString::fromLatin1(PeerPython),
                       {QStringLiteral("-c"), QString::fromLatin1(ServerScript), Root,
                        Tls ? Tls->CertFile : QStringLiteral("-"),
                        Tls ? Tls->KeyFile : QStringLiteral("-"), QString::number(DelaySeconds)});
        Failed = WaitUntilReady(FProcess);
        if (Failed.isEmpty()) {
            Port = static_cast<quint16>(FProcess.readLine().trimmed().toUInt());
            if (Port == 0)
                Failed = QStringLiteral("the server named no port");
        }
    }
    ~TestUpdateServer() { Stop(); }

    QString Failed;
    quint16 Port = 0;

    QUrl Url(const QString &Path) const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/%3")
                        .arg(FTls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(Port)
                        .arg(Path));
    }
    // The paths asked for so far, in order.
    QStringList Requests()
    {
        while (FProcess.waitForReadyRead(100)) {
        }
        while (FProcess.canReadLine()) {
            const QString line = QString::fromUtf8(FProcess.readLine().trimmed());
            if (line.startsWith(QLatin1String("GET ")))
                FRequests << line.mid(4);
        }
        return FRequests;
    }
    void Stop()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }

private:
    QProcess FProcess;
    QStringList FRequests;
    bool FTls = false;
};

// Error is empty when Expected is nullptr, and holds Expected otherwise.
#define VERIFY_ERROR_TEXT(Error, Expected)                                                         \
    do {                                                                                           \
        const QString error_ = (Error);                                                            \
        if ((Expected) == nullptr)                                                                 \
            QVERIFY2(error_.isEmpty(), qPrintable(error_));                                        \
        else                                                                                       \
            QVERIFY2(error_.contains(QLatin1String(Expected)), qPrintable(error_));                \
    } while (false)

#define VERIFY_EMPTY(Text)                                                                         \
    do {                                                                                           \
        const QString problem_ = (Text);                                                           \
        QVERIFY2(problem_.isEmpty(), qPrintable(problem_));                                        \
    } while (false)
