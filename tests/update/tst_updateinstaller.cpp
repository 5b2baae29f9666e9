/*
 * Runs UpdateInstaller on an installation folder in a temporary folder, filled by the fixture.
 * Each row stages files in the installer's work folder and describes them as UpdateFiles, then
 * calls Install. It compares snapshots of the folder from before and after. On success the folder
 * holds the old files plus the staged ones with the expected modes. On failure nothing differs,
 * the program is still the same inode, and no new folder remains. In both cases no working folder
 * remains. Two further tests cover IsSystemLocation and CheckWritable run as another user.
 */
#include "platform/VeloxError.h"
#include "tests/support/UnprivilegedUser.h"
#include "tests/update/UpdateFixture.h"
#include "update/UpdateInstaller.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Staged
{
    const char *Name;
    QByteArray Content;
    bool Executable = false;
    bool Tampered = false; // the staged bytes differ from what the information file says
};

struct InstallCase
{
    const char *Name;
    QList<Staged> Files;
    bool FolderInTheWay; // a folder "share/readme.txt" replaces the installed file first
    const char *Error;   // part of the error; nullptr when the install succeeds
};

// The third row fails at share/readme.txt after the program and lib/new.so went in, so both must
// be undone and z-last is never reached. In the fourth row the tampered digest must be caught
// before anything is replaced.
const InstallCase InstallCases[] = {
    {"every file replaced",
     {{"velox-communicator", "new program\n", true}, {"share/readme.txt", "new readme\n"}},
     false,
     nullptr},
    {"a new file in new folders", {{"lib/plugins/extra.so", "plugin\n", true}}, false, nullptr},
    {"a folder in the way half-way: the first file comes back",
     {{"velox-communicator", "new program\n", true},
      {"lib/new.so", "added\n"},
      {"share/readme.txt", "new readme\n"},
      {"z-last", "never installed\n"}},
     true,
     "folder of that name"},
    {"a file that is not the one described: nothing replaced",
     {{"velox-communicator", "new program\n", true},
      {"share/readme.txt", "new readme\n", false, true}},
     false,
     "Nothing was installed"},
};

// Returns the permission bits with setuid, setgid and sticky, or 0 when stat fails, so a missing
// file never matches 0644 or 0755.
mode_t Mode(const QString &File)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(File).constData(), &st) == 0 ? mode_t(st.st_mode & 07777) : 0;
}

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT
private slots:
    void installs_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(InstallCases)); ++i)
            QTest::newRow(InstallCases[i].Name) << i;
    }
    void installs()
    {
        QFETCH(int, index);
        const InstallCase &c = InstallCases[index];
        QTemporaryDir dir;
        const QString install = dir.filePath(QStringLiteral("install"));
        QVERIFY(WriteFiles(install, InstalledFiles));
        // A folder holding a file where the installed file was makes replacing it impossible.
        if (c.FolderInTheWay) {
            QVERIFY(QFile::remove(install + QStringLiteral("/share/readme.txt")));
            QVERIFY(WriteBytes(install + QStringLiteral("/share/readme.txt/inside"), "x"));
        }
        // Taken after the folder is set up, so a failed install must restore exactly this state.
        const QMap<QString, QByteArray> before = Snapshot(install);
        // The inode tells a rollback that renames the original file back from one that leaves a
        // copy in its place.
        const ino_t programInode = InodeOf(install + QStringLiteral("/velox-communicator"));

        QString error;
        QList<UpdateFile> files;
        {
            UpdateInstaller installer(install);
            // Called before WorkFolder and StagedFile are used; the work folder sits inside the
            // installation under the ".wbupd-" prefix that update names may not use.
            installer.Prepare();
            QVERIFY(installer.WorkFolder().startsWith(install + QStringLiteral("/.wbupd-")));
            for (int i = 0; i < c.Files.size(); ++i) {
                const Staged &s = c.Files[i];
                UpdateFile f;
                f.Name = QString::fromLatin1(s.Name);
                f.Size = s.Content.size();
                // Size and digest describe the untampered content. Tampering turns 'n' into 'N',
                // so "new readme\n" becomes "New readme\n": same size, other digest.
                f.Sha256 = QCryptographicHash::hash(s.Content, QCryptographicHash::Sha256);
                f.Executable = s.Executable;
                files << f;
                QVERIFY(
                    WriteBytes(installer.StagedFile(i),
                               s.Tampered ? QByteArray(s.Content).replace('n', 'N') : s.Content));
            }
            try {
                installer.Install(files);
            } catch (const VeloxError &e) {
                error = e.Message();
            }
        }

        const QMap<QString, QByteArray> after = Snapshot(install);
        if (c.Error == nullptr) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Staged names overwrite or add entries in the old snapshot.
            QMap<QString, QByteArray> expected = before;
            for (const Staged &s : c.Files)
                expected.insert(QString::fromLatin1(s.Name), s.Content);
            QCOMPARE(after, expected);
            for (const Staged &s : c.Files) {
                const QString file = install + u'/' + QString::fromLatin1(s.Name);
                // A replaced file keeps its mode; a new one gets the usual one.
                QCOMPARE(Mode(file), s.Executable ? mode_t(0755) : mode_t(0644));
            }
        } else {
            QVERIFY2(error.contains(QLatin1String(c.Error)), qPrintable(error));
            QCOMPARE(after, before);
            // The program is the very file it was, not a copy.
            QCOMPARE(InodeOf(install + QStringLiteral("/velox-communicator")), programInode);
            // lib was created only for lib/new.so and must not survive the rollback.
            QVERIFY(!QFileInfo::exists(install + QStringLiteral("/lib")));
        }
        // Nothing of the update's working folder is left.
        QCOMPARE(QDir(install).entryList(QStringList{QStringLiteral(".wbupd*")},
                                         QDir::AllEntries | QDir::Hidden),
                 QStringList());
    }

    void systemLocations_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("system");
        QTest::newRow("/usr/bin") << QStringLiteral("/usr/bin") << true;
        QTest::newRow("/usr/lib/velox") << QStringLiteral("/usr/lib/velox") << true;
        QTest::newRow("/usr/local/bin") << QStringLiteral("/usr/local/bin") << false;
        QTest::newRow("/opt/velox") << QStringLiteral("/opt/velox") << false;
        // Matching goes by whole path components: "/usrlocal" is not under "/usr".
        QTest::newRow("/usrlocal") << QStringLiteral("/usrlocal") << false;
        QTest::newRow("home") << QStringLiteral("/home/user/velox") << false;
    }
    void systemLocations()
    {
        QFETCH(QString, folder);
        QFETCH(bool, system);
        QCOMPARE(UpdateInstaller::IsSystemLocation(folder), system);
    }

    void aFolderTheUserCannotWriteIsRefused_data()
    {
        QTest::addColumn<bool>("ownFolder");
        QTest::newRow("the user's own folder") << true;
        QTest::newRow("another user's folder") << false;
    }
    void aFolderTheUserCannotWriteIsRefused()
    {
        QFETCH(bool, ownFolder);
        QTemporaryDir dir;
        // QTemporaryDir creates its folder with mode 0700; 0755 lets the unprivileged user reach
        // the installation inside it.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString install = dir.filePath(QStringLiteral("install"));
        QVERIFY(WriteBytes(install + QStringLiteral("/velox-communicator"), "old", true));
        // Nobody owns the folder in the first row; root (uid 0) owns it in the second.
        const uid_t owner = ownFolder ? AsUnprivilegedUser::Nobody : 0;
        QVERIFY(::chown(QFile::encodeName(install).constData(), owner, owner) == 0);
        QString error;
        {
            AsUnprivilegedUser user;
            if (!user.Active())
                QSKIP("needs root, to act as another user");
            try {
                // CheckWritable reports by throwing, with a message that must say both that it
                // cannot write and that nothing was changed.
                UpdateInstaller(install).CheckWritable();
            } catch (const VeloxError &e) {
                error = e.Message();
            }
        }
        if (ownFolder)
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.contains(QLatin1String("cannot write")) &&
                         error.contains(QLatin1String("nothing was changed")),
                     qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"
