#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// File permissions as an ordinary user meets them. The tests run as root, and root writes into
// any folder, so a folder's missing write permission never bites it. For the life of this object
// the effective user and group ids (and with them the ids the kernel checks file access against)
// are those of "nobody"; the real and saved ids stay root's, which is what allows the way back.
// The ids are the whole process's, so hold it only around the file operation under test.
class AsUnprivilegedUser
{
public:
    static constexpr uid_t Nobody = 65534;

    AsUnprivilegedUser()
    {
        if (geteuid() != 0 || setegid(Nobody) != 0)
            return;
        if (seteuid(Nobody) != 0) {
            (void)setegid(0);
            return;
        }
        FActive = true;
    }
    ~AsUnprivilegedUser()
    {
        if (FActive && (seteuid(0) != 0 || setegid(0) != 0))
            qFatal("cannot return to the root user");
    }
    AsUnprivilegedUser(const AsUnprivilegedUser &) = delete;
    AsUnprivilegedUser &operator=(const AsUnprivilegedUser &) = delete;

    // False when the switch was not possible (not root, or no "nobody" in a user namespace).
    bool Active() const { return FActive; }

private:
    bool FActive = false;
};

// A file that a save replaces, in a folder whose permissions a test chooses: the cases where a
// save must replace the file atomically, rewrite it in place, or fail and leave it alone.
struct SaveTargetCase
{
    const char *Name;
    bool FolderWritable; // by the unprivileged user
    bool FileExists;
    bool FileWritable; // by the unprivileged user
    bool Saves;
    bool SameFile; // the file keeps its inode: rewritten in place, not replaced
};

inline const SaveTargetCase SaveTargetCases[] = {
    {"own folder: replaced atomically", true, true, true, true, false},
    {"own folder, no file yet", true, false, false, true, false},
    {"read-only folder, own file: rewritten in place", false, true, true, true, true},
    {"read-only folder, someone else's file", false, true, false, false, true},
    {"read-only folder, no file", false, false, false, false, false},
};

// Makes Folder (inside Root, which the unprivileged user may enter) and, when the case has one,
// the file Name in it holding Old, with ownership and modes as the case asks. Returns the file's
// path, or nothing when the set-up failed.
inline QString PrepareSaveTarget(const QString &Root, const SaveTargetCase &Case,
                                 const QString &Name, const QByteArray &Old)
{
    const QString folder = Root + QStringLiteral("/target");
    const QString file = folder + u'/' + Name;
    if (chmod(QFile::encodeName(Root).constData(), 0755) != 0 ||
        mkdir(QFile::encodeName(folder).constData(), 0755) != 0)
        return {};
    if (Case.FileExists) {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(Old) != Old.size())
            return {};
        f.close();
        const uid_t owner = Case.FileWritable ? AsUnprivilegedUser::Nobody : 0;
        if (chown(QFile::encodeName(file).constData(), owner, owner) != 0 ||
            chmod(QFile::encodeName(file).constData(), 0644) != 0)
            return {};
    }
    const uid_t folderOwner = Case.FolderWritable ? AsUnprivilegedUser::Nobody : 0;
    if (chown(QFile::encodeName(folder).constData(), folderOwner, folderOwner) != 0 ||
        chmod(QFile::encodeName(folder).constData(), Case.FolderWritable ? 0755 : 0555) != 0)
        return {};
    return file;
}

// The file's inode number, 0 when there is no file.
inline ino_t InodeOf(const QString &File)
{
    struct stat st
    {
    };
    return stat(QFile::encodeName(File).constData(), &st) == 0 ? st.st_ino : 0;
}

// Makes the file of Case in Root holding Old, saves over it as the unprivileged user through
// Save (given the file's path), and checks what the case promises: New in the file, or Old left
// whole, or still no file; the file replaced or rewritten in place; no temporary file left beside
// it. Skips the test where this process cannot act as another user.
inline void CheckSaveAsUnprivilegedUser(const QString &Root, const SaveTargetCase &Case,
                                        const QString &Name, const QByteArray &Old,
                                        const QByteArray &New,
                                        const std::function<bool(const QString &)> &Save)
{
    const QString file = PrepareSaveTarget(Root, Case, Name, Old);
    QVERIFY(!file.isEmpty());
    const ino_t before = InodeOf(file);
    bool saved = false;
    {
        AsUnprivilegedUser user;
        if (!user.Active())
            QSKIP("needs root, to act as another user");
        saved = Save(file);
    }
    QCOMPARE(saved, Case.Saves);
    QFile f(file);
    if (Case.Saves || Case.FileExists) {
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), Case.Saves ? New : Old);
    } else {
        QVERIFY(!f.exists());
    }
    if (Case.FileExists)
        QCOMPARE(InodeOf(file) == before, Case.SameFile);
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden),
             f.exists() ? QStringList{Name} : QStringList{});
}
