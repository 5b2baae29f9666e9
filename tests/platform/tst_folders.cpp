/*
 * Checks the Folders paths against the folders ScopedUserFolders sets up. User and common data
 * follow the environment, and the common folder falls back to the user's when its variable names a
 * folder that does not exist. A history file goes into a subfolder of the user data folder, or
 * into that folder itself when the subfolder cannot be made.
 */
#include "platform/Folders.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

class TestFolders : public QObject
{
    Q_OBJECT
private slots:
    void foldersFollowTheEnvironment()
    {
        ScopedUserFolders folders;
        QCOMPARE(Folders::UserAppData(), folders.DataHome());
        QCOMPARE(Folders::CommonAppData(), folders.CommonData());
        QCOMPARE(Folders::Temp(), QDir::tempPath());
    }

    void commonFolderFallsBackToTheUsersFolder()
    {
        ScopedUserFolders folders;
        qputenv(Folders::CommonDataVariable, (folders.Root() + "/does-not-exist").toUtf8());
        QCOMPARE(Folders::CommonAppData(), folders.DataHome());
    }

    void historyFileGoesIntoItsFolder()
    {
        ScopedUserFolders folders;
        const QString path = Folders::UserHistoryFile("command.hst");
        QCOMPARE(path, folders.DataHome() + "/BR/Tallyport/command.hst");
        QVERIFY(QFileInfo(folders.DataHome() + "/BR/Tallyport").isDir());
    }

    void historyFileFallsBackWhenItsFolderCannotBeMade()
    {
        ScopedUserFolders folders;
        // A plain file named BR takes the place of the folder, so the subfolder cannot be created.
        QFile blocker(folders.DataHome() + "/BR");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QCOMPARE(Folders::UserHistoryFile("command.hst"), folders.DataHome() + "/command.hst");
    }
};

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
