/*
 * Tests TWebUpdate against a local test server that serves a signed release built into a per-test
 * web folder. A temporary folder lives for the whole run, with TMPDIR pointed inside it and the
 * signing keys made once. Each test then gets a fresh case folder holding an "install" tree of
 * InstalledFiles and a "www" tree for the server. The tests cover version checks, signature
 * failures, installing with events and a restart request, bad downloads leaving the install
 * unchanged, HTTPS trust, and the temporary folder's ownership.
 */
#include "platform/VeloxError.h"
#include "tests/update/UpdateFixture.h"
#include "update/UpdateRestart.h"
#include "update/WebUpdate.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The release used by most tests: the program at index 0, the readme at index 1. The events below
// number downloads from 1, so download 2 is the readme.
const QList<ReleaseFile> NewFiles = {
    {QStringLiteral("velox-communicator"), "#!/bin/sh\necho new program\n", true},
    {QStringLiteral("share/readme.txt"), "new readme\n", false},
};

struct CheckCase
{
    const char *Name;
    // Which kind of release BuildRelease lays out in the web folder for this row.
    Release What;
    // Expected answer of NewVersionAvailable; Information() must hold a value exactly when this is
    // true.
    bool Newer;
    const char *Error;    // part of the error text; nullptr when the check answers
    int RequestsExpected; // how many requests reached the server
};

// Every row the server answers expects two requests, the first for the information file. The
// no-key row expects none. The server-down row's count is never compared, because checks() skips
// it.
const CheckCase CheckCases[] = {
    {"a newer version", Release::Newer, true, nullptr, 2},
    {"the same version", Release::Same, false, nullptr, 2},
    {"an older version", Release::Older, false, nullptr, 2},
    {"an unsigned information file", Release::Unsigned, false, "is not signed", 2},
    {"a changed information file", Release::TamperedInfo, false, "not signed with this", 2},
    {"signed with another key", Release::OtherKey, false, "another key", 2},
    {"a signed file that is no information file", Release::NotInformation, false, "not valid", 2},
    {"no key built in: nothing asked", Release::NoKeyBuiltIn, false, "no update key", 0},
    {"server down", Release::ServerDown, false, "could not be read", 0},
};

} // namespace

class TestWebUpdate : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before all tests; the network check guards against talking to anything outside a
    // private namespace.
    void initTestCase()
    {
        QVERIFY2(InPrivateNetwork(), "runs only in a private network namespace");
        QVERIFY(FDir.isValid());
        // Set before any key or update is made, so that code reading TMPDIR works inside this
        // run's folder.
        qputenv("TMPDIR", FDir.filePath(QStringLiteral("tmp")).toUtf8());
        QVERIFY(QDir().mkpath(FDir.filePath(QStringLiteral("tmp"))));
        FKeys = std::make_unique<TestKeys>(FDir.path());
        VERIFY_EMPTY(FKeys->Error());
    }

    // Runs before each test. The pending restart is cleared so that one recorded by an earlier
    // test cannot satisfy or spoil a later UpdateRestart::Pending() check.
    void init()
    {
        // Replacing the pointer destroys the previous QTemporaryDir, which removes the previous
        // case folder; QTemporaryDir fills XXXXXX with random characters.
        FCase = std::make_unique<QTemporaryDir>(FDir.filePath(QStringLiteral("case-XXXXXX")));
        FInstall = FCase->filePath(QStringLiteral("install"));
        FWww = FCase->filePath(QStringLiteral("www"));
        QVERIFY(WriteFiles(FInstall, InstalledFiles));
        UpdateRestart::Clear();
    }

    // Each row carries only an index into CheckCases and is named after that case.
    void checks_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(CheckCases)); ++i)
            QTest::newRow(CheckCases[i].Name) << i;
    }
    void checks()
    {
        QFETCH(int, index);
        const CheckCase &c = CheckCases[index];
        VERIFY_EMPTY(BuildRelease(FWww, c.What, NewFiles, FKeys->Release, FKeys->Other));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        const QUrl url = server.Url(QStringLiteral("velox-communicator.json"));
        // The address is taken while the server runs, so it names a port where nothing answers
        // once the server stops.
        if (c.What == Release::ServerDown)
            server.Stop();

        // An empty UpdateTrust has no key, and that row expects "no update key" with no request
        // sent.
        TWebUpdate wb(c.What == Release::NoKeyBuiltIn ? UpdateTrust{} : Trust());
        wb.URL = url;
        wb.CurrentVersion = *AppVersion::Parse(QStringLiteral("1.0.0.1"));
        QString error;
        bool newer = false;
        // error stays empty when nothing is thrown; VERIFY_ERROR_TEXT then matches against a
        // nullptr Error.
        try {
            newer = wb.NewVersionAvailable();
        } catch (const VeloxError &e) {
            error = e.Message();
        }
        VERIFY_ERROR_TEXT(error, c.Error);
        QCOMPARE(newer, c.Newer);
        QCOMPARE(wb.Information().has_value(), c.Newer);
        if (c.What != Release::ServerDown) {
            const QStringList asked = server.Requests();
            QCOMPARE(asked.size(), c.RequestsExpected);
            if (c.RequestsExpected > 0)
                QCOMPARE(asked.first(), QStringLiteral("/velox-communicator.json"));
        }
    }

    void installsWithEventsAndAsksForTheRestart()
    {
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.2"), NewFiles, &FKeys->Release));
        // The address is changeable in the event: the second file comes from a mirror folder.
        QVERIFY(WriteBytes(FWww + QStringLiteral("/mirror/share/readme.txt"), NewFiles[1].Content));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        TWebUpdate wb(Trust());
        Prepare(wb, server.Url(QStringLiteral("velox-communicator.json")));

        QStringList events;
        // The URL is passed by reference, so rewriting it here redirects the download. Only
        // download 2, the readme, goes to the mirror copy written above.
        wb.OnBeforeFileDownload = [&](int i, const QString &d, QString &u) {
            events << QStringLiteral("before %1 %2 %3").arg(i).arg(d, QUrl(u).path());
            if (i == 2)
                u.replace(QLatin1String("/files/"), QLatin1String("/mirror/"));
        };
        // Starting below zero lets the first report pass; a report of 0 starts a new file and may
        // drop back.
        qint64 lastPosition = -1;
        wb.OnFileProgress = [&](const QString &n, qint64 p, qint64 s) {
            if (p == 0)
                events << QStringLiteral("progress %1 0 of %2").arg(n).arg(s);
            QVERIFY(p >= lastPosition || p == 0);
            lastPosition = p;
        };
        wb.OnFileDownloaded = [&](const QString &n) {
            // Recording lastPosition proves the last progress report of each file reached its full
            // size.
            events << QStringLiteral("downloaded %1 at %2").arg(n).arg(lastPosition);
        };
        // The handler reads the installed program, which proves every file was installed before
        // the restart was asked for.
        wb.OnAppRestart = [&](bool &Allow) {
            events << QStringLiteral("restart");
            // Every file is in place by now.
            QCOMPARE(ReadBytes(FInstall + QStringLiteral("/velox-communicator")),
                     NewFiles[0].Content);
            Allow = true;
        };
        QVERIFY(wb.NewVersionAvailable());
        wb.DoUpdate();

        // The program's content is 27 bytes and the readme's is 11, so the list expects "progress
        // velox-communicator 0 of 27".
        const QString program = QString::number(NewFiles[0].Content.size());
        const QString readme = QString::number(NewFiles[1].Content.size());
        QCOMPARE(events, (QStringList{
                             "before 1 velox-communicator /files/velox-communicator",
                             "progress velox-communicator 0 of " + program,
                             "downloaded velox-communicator at " + program,
                             "before 2 share/readme.txt /files/share/readme.txt",
                             "progress share/readme.txt 0 of " + readme,
                             "downloaded share/readme.txt at " + readme,
                             "restart",
                         }));
        QCOMPARE(ReadBytes(FInstall + QStringLiteral("/share/readme.txt")), NewFiles[1].Content);
        // Shows that the readme was actually fetched through the rewritten mirror path.
        QVERIFY(server.Requests().contains(QStringLiteral("/mirror/share/readme.txt")));
        // The pending restart names the installer in the temporary folder and the installed
        // program to start again.
        const auto restart = UpdateRestart::Pending();
        QVERIFY(restart.has_value());
        QCOMPARE(restart->Installer, TWebUpdate::WinTempDir() + QStringLiteral("wusetup.exe"));
        QCOMPARE(restart->Program, FInstall + QStringLiteral("/velox-communicator"));
        // The component's log tells what happened.
        const QByteArray log = ReadBytes(TWebUpdate::WinTempDir() + QStringLiteral("WUPDATE.LOG"));
        QVERIFY2(log.contains("Version 1.0.0.2 installed"), log.constData());
        // A finished update leaves no release information behind.
        QVERIFY(!wb.Information().has_value());
    }

    void badDownloadsInstallNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        // With the 27-byte program, the rows expect "more than the 27 bytes" and "bytes instead of
        // 27".
        const QString size = QString::number(NewFiles[0].Content.size());
        QTest::newRow("a changed file") << "changed"
                                        << "SHA-256 digest differs";
        QTest::newRow("a longer file") << "longer"
                                       << "more than the " + size + " bytes";
        QTest::newRow("a shorter file") << "shorter"
                                        << "bytes instead of " + size;
        QTest::newRow("a missing file") << "missing"
                                        << "could not be downloaded";
    }
    void badDownloadsInstallNothing()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.2"), NewFiles, &FKeys->Release));
        // The first file is fine; the second is not what the signed information describes.
        const QString second = FWww + QStringLiteral("/files/velox-communicator");
        // A working copy of the content, which replace() then changes in place. "new"→"bad" keeps
        // all 27 bytes, so only the digest can catch it. The longer row adds 9 bytes, making 36,
        // and the shorter row keeps 10.
        QByteArray content = NewFiles[0].Content;
        if (change == QLatin1String("changed"))
            QVERIFY(WriteBytes(second, content.replace("new", "bad")));
        else if (change == QLatin1String("longer"))
            QVERIFY(WriteBytes(second, content + "rm -rf ~\n"));
        else if (change == QLatin1String("shorter"))
            QVERIFY(WriteBytes(second, content.left(10)));
        else
            QVERIFY(QFile::remove(second));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        // The install tree is captured before the update and compared afterwards to prove nothing
        // was written.
        const QMap<QString, QByteArray> before = Snapshot(FInstall);
        TWebUpdate wb(Trust());
        Prepare(wb, server.Url(QStringLiteral("velox-communicator.json")));
        bool restartAsked = false;
        wb.OnAppRestart = [&](bool &) { restartAsked = true; };
        QVERIFY(wb.NewVersionAvailable());
        QString message;
        try {
            wb.DoUpdate();
        } catch (const VeloxError &e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(error), qPrintable(message));
        QCOMPARE(Snapshot(FInstall), before);
        // Neither the restart event nor a recorded restart may follow a failed update.
        QVERIFY(!restartAsked && !UpdateRestart::Pending());
    }

    void httpsWithTheServersCertificate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("certificate trusted") << true;
        QTest::newRow("certificate unknown") << false;
    }
    void httpsWithTheServersCertificate()
    {
        QFETCH(bool, trusted);
        // A certificate made in the case folder; the server below serves HTTPS with it.
        const TestCertificate certificate(FCase->path());
        VERIFY_EMPTY(certificate.Error);
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.2"), NewFiles, &FKeys->Release));
        TestUpdateServer server(FWww, &certificate);
        VERIFY_EMPTY(server.Failed);
        UpdateTrust trust = Trust();
        // Trust() leaves CaCertificates empty, so only the trusted row knows the server's
        // certificate.
        if (trusted)
            trust.CaCertificates = certificate.Certificates();
        TWebUpdate wb(trust);
        Prepare(wb, server.Url(QStringLiteral("velox-communicator.json")));
        QString error;
        try {
            // A failing QVERIFY here returns from the test function without reaching the error
            // checks.
            QVERIFY(wb.NewVersionAvailable());
            wb.DoUpdate();
        } catch (const VeloxError &e) {
            error = e.Message();
        }
        if (trusted) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(ReadBytes(FInstall + QStringLiteral("/velox-communicator")),
                     NewFiles[0].Content);
        } else {
            // An unknown certificate surfaces as a read failure, and the installed program stays
            // the old one.
            QVERIFY2(error.contains(QLatin1String("could not be read")), qPrintable(error));
            QCOMPARE(ReadBytes(FInstall + QStringLiteral("/velox-communicator")),
                     InstalledFiles[0].Content);
        }
    }

    // DoUpdate is called without a preceding NewVersionAvailable, so it must throw and leave the
    // install untouched.
    void doUpdateWithoutANewerVersionDoesNothing()
    {
        TWebUpdate wb(Trust());
        wb.ApplicationFile = FInstall + QStringLiteral("/velox-communicator");
        QVERIFY_THROWS_EXCEPTION(VeloxError, wb.DoUpdate());
        QCOMPARE(ReadBytes(FInstall + QStringLiteral("/velox-communicator")),
                 InstalledFiles[0].Content);
    }

    // The folder must end in '/', belong to the effective user and carry no read or write bits for
    // group or others.
    void temporaryFolderIsTheUsersOwn()
    {
        const QString folder = TWebUpdate::WinTempDir();
        QVERIFY(folder.endsWith(u'/'));
        QCOMPARE(QFileInfo(folder).ownerId(), ::geteuid());
        QCOMPARE(QFileInfo(folder).permissions() &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

private:
    // The release key's public half with no extra CA certificates.
    UpdateTrust Trust() const { return UpdateTrust{FKeys->Release.PublicKey(), {}}; }
    // Points the component at the server, the case's installed program and current version
    // 1.0.0.1.
    void Prepare(TWebUpdate &Wb, const QUrl &Url) const
    {
        Wb.URL = Url;
        Wb.ApplicationFile = FInstall + QStringLiteral("/velox-communicator");
        Wb.CurrentVersion = *AppVersion::Parse(QStringLiteral("1.0.0.1"));
    }

    // Lives for the whole run; FCase is replaced for each test.
    QTemporaryDir FDir;
    std::unique_ptr<TestKeys> FKeys;
    std::unique_ptr<QTemporaryDir> FCase;
    QString FInstall;
    QString FWww;
};

QTEST_GUILESS_MAIN(TestWebUpdate)
#include "tst_webupdate.moc"
