/*
 * Checks WriteFileAtomically against a table of starting states. For each case the test prepares
 * the target path and calls the write once. It then checks the result flag, the error text, the
 * file's bytes, whether an older file was replaced by a new inode, and that nothing else is left
 * in the folder. A second data-driven test hands the same call to CheckSaveAsUnprivilegedUser for
 * each of its SaveTargetCases.
 */
#include "platform/AtomicFile.h"
#include "tests/support/UnprivilegedUser.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// What stands at the target path before the write; the switch in writes sets it up.
enum class Target
{
    NoFile,
    LongerFile, // a file that holds more than the new content
    FolderMissing,
    FolderInItsPlace,
};

struct WriteCase
{
    const char *Name;
    Target Before;
    QByteArray Content;
    // Expected return value of the write; it also decides whether an error text must be given.
    bool Written;
};

const WriteCase WriteCases[] = {
    {"a new file", Target::NoFile, "first\r\n", true},
    {"a longer file replaced entirely", Target::LongerFile, "short\r\n", true},
    {"nothing to write over a file", Target::LongerFile, "", true},
    {"every byte value", Target::NoFile, QByteArray("\0\r\n\xFF\x80z", 6), true},
    {"a folder that does not exist", Target::FolderMissing, "lost", false},
    {"a folder where the file should be", Target::FolderInItsPlace, "lost", false},
};

// Starting content for LongerFile. It is longer than every content in the table, so a write that
// did not truncate would leave a tail behind.
const QByteArray Older = "an older, longer file that must go entirely\r\n";

} // namespace

class TestAtomicFile : public QObject
{
    Q_OBJECT
private slots:
    void writes_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(WriteCases)); ++i)
            QTest::newRow(WriteCases[i].Name) << i;
    }
    void writes()
    {
        QFETCH(int, index);
        const WriteCase &c = WriteCases[index];
        QTemporaryDir dir;
        QString file = dir.filePath("out.dat");
        // Stays 0 unless the case starts from an existing file, which turns the inode check below
        // off for every other case.
        ino_t before = 0;
        switch (c.Before) {
        case Target::NoFile:
            break;
        case Target::LongerFile: {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write(Older) == Older.size());
            old.close();
            before = InodeOf(file);
            break;
        }
        case Target::FolderMissing:
            // The subfolder is never made, so the write has no folder to go into.
            file = dir.filePath("missing/out.dat");
            break;
        case Target::FolderInItsPlace:
            QVERIFY(QDir(dir.path()).mkdir("out.dat"));
            break;
        }

        QString error;
        QCOMPARE(WriteFileAtomically(file, c.Content, &error), c.Written);
        QCOMPARE(error.isEmpty(), c.Written); // a failure says why
        if (c.Written) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), c.Content);
            if (before != 0) // replaced by the temporary file, not rewritten in place
                QVERIFY(InodeOf(file) != before);
        } else {
            QVERIFY(!QFileInfo(file).isFile());
        }
        // Nothing but the file, or what stood there before, is left in the folder.
        const QStringList expected =
            c.Before == Target::FolderMissing ? QStringList{} : QStringList{"out.dat"};
        // Hidden is included so that a dot-named leftover temporary file would also show up. For
        // FolderMissing the folder is expected to stay empty.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 expected);
    }

    void writesAsAnOrdinaryUser_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(SaveTargetCases)); ++i)
            QTest::newRow(SaveTargetCases[i].Name) << i;
    }
    void writesAsAnOrdinaryUser()
    {
        QFETCH(int, index);
        QTemporaryDir dir;
        CheckSaveAsUnprivilegedUser(
            dir.path(), SaveTargetCases[index], "out.dat", Older, "new\r\n",
            [](const QString &file) { return WriteFileAtomically(file, "new\r\n"); });
    }
};

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
