/*
 * Tests the update check that the main window runs when it opens. Each checks row builds a release
 * in a temporary web folder, serves it on loopback and stores the switch and mirror address in the
 * settings. It then opens the window, answers the update question or error box as a user would,
 * and checks the wait messages, the question's texts, the installer program, the installed files
 * and the pending restart. Other tests cover the off switch, a switch change that waits for the
 * next start, a main window that refuses input during the check, and the installer waiting for the
 * old process. init gives each test fresh user folders and TMPDIR.
 */
#include "app/ReceiverSettings.h"
#include "app/uPLCVirtualize.h"
#include "platform/RegistryKey.h"
#include "tests/support/ModalBoxes.h"
#include "tests/update/UpdateFixture.h"
#include "update/AppUpdateCheck.h"
#include "update/UpdateQuestion.h"
#include "update/UpdateRestart.h"
#include "update/WaitFrm.h"
#include "update/WebUpdate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Types Text as a person does, key by key into the window.
void TypeInto(QWindow *Window, const char *Text)
{
    // Sends one key click per byte and stops at the terminating zero, so an empty Text sends
    // nothing.
    for (const char *c = Text; *c; ++c)
        QTest::keyClick(Window, *c);
}

// The new program writes a note beside itself when it starts, so that a test sees it run.
const QList<ReleaseFile> NewFiles = {
    {QStringLiteral("velox-communicator"),
     "#!/bin/sh\necho \"new program $*\" > \"$(dirname \"$0\")/started\"\n", true},
    {QStringLiteral("share/readme.txt"), "new readme\n", false},
};

// How the test answers the update question; every value except None means the question must
// appear.
enum class Answer
{
    None, // no question expected
    UpdateNow,
    // Enter works only if Update Now is the question's default button, which the test also checks.
    Enter,
    NoThanks,
    Escape,
    // Falls to the switch's default branch, which closes the question without pressing any button.
    CloseButton,
};

// One row of checks, selected by its index in the table.
struct CheckCase
{
    const char *Name;
    Release What;
    Answer How;
    const char *Error; // part of the standard error box's text; nullptr: no box
    // True only when the new files must end up installed; "a changed file" answers Update Now but
    // still installs nothing.
    bool Installs;
    // Becomes the default locale for the row; the file number in the download message is formatted
    // in it.
    const char *Locale = "C";
};

// The ar_EG row proves that the expected download message is built with locale.toString instead of
// a literal digit.
const CheckCase CheckCases[] = {
    {"no newer version", Release::Same, Answer::None, nullptr, false},
    {"an older version", Release::Older, Answer::None, nullptr, false},
    {"Update Now installs and asks for the restart", Release::Newer, Answer::UpdateNow, nullptr,
     true},
    {"Enter chooses Update Now, numbers in the user's digits", Release::Newer, Answer::Enter,
     nullptr, true, "ar_EG"},
    {"No Thanks", Release::Newer, Answer::NoThanks, nullptr, false},
    {"Escape", Release::Newer, Answer::Escape, nullptr, false},
    {"the close button", Release::Newer, Answer::CloseButton, nullptr, false},
    {"an unsigned information file", Release::Unsigned, Answer::None, "is not signed", false},
    {"a changed information file", Release::TamperedInfo, Answer::None, "not signed with this",
     false},
    {"signed with another key", Release::OtherKey, Answer::None, "another key", false},
    {"a changed file", Release::TamperedFile, Answer::UpdateNow, "SHA-256 digest differs", false},
    {"server down", Release::ServerDown, Answer::None, "could not be read", false},
    {"installed by the package manager", Release::SystemPackage, Answer::UpdateNow,
     "package manager", false},
};

// Records every message the wait window was shown with.
class WaitWatcher : public QObject
{
public:
    // Filters the whole application, so it sees the Show event of any wait window wherever it is
    // created; the destructor removes the filter again.
    WaitWatcher() { qApp->installEventFilter(this); }
    ~WaitWatcher() override { qApp->removeEventFilter(this); }
    QStringList Shown;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show)
            if (auto *w = qobject_cast<TfrmWait *>(o))
                Shown << w->Message();
        // Returning false lets the Show event go on to the window.
        return false;
    }
};

// An empty Mirror leaves any stored address as it was; only the switch is always written.
void StoreUpdateSettings(bool Enabled, const QUrl &Mirror)
{
    RegistryKey r;
    r.OpenKey(QString::fromLatin1(ReceiverSettings::KeyPath), true);
    r.WriteBool(QStringLiteral("AppUpdateEnable"), Enabled);
    if (!Mirror.isEmpty())
        r.WriteString(QString::fromLatin1(UpdateAddress::MirrorValue), Mirror.toString());
}

} // namespace

class TestAppUpdateCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(InPrivateNetwork(), "runs only in a private network namespace");
        QVERIFY(FDir.isValid());
        // Both key pairs are made once per run in FDir and shared by every test; Error joins the
        // failure texts of both keys.
        FKeys = std::make_unique<TestKeys>(FDir.path());
        VERIFY_EMPTY(FKeys->Error());
    }

    void init()
    {
        // Fresh user folders for each test, so settings and files from one test never reach the
        // next.
        FFolders = std::make_unique<ScopedUserFolders>();
        FTemp = FFolders->Root() + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(FTemp));
        // TMPDIR points into this test's folder, which is where checks expects the installer
        // program to appear.
        qputenv("TMPDIR", FTemp.toUtf8());
        FInstall = FFolders->Root() + QStringLiteral("/install");
        FWww = FFolders->Root() + QStringLiteral("/www");
        QVERIFY(WriteFiles(FInstall, InstalledFiles));
        // A pending restart left by an earlier test could otherwise satisfy or spoil this test's
        // checks.
        UpdateRestart::Clear();
    }
    void cleanup()
    {
        // Any wait window a failed test left visible is hidden before the user folders are
        // removed.
        HideWaitWindow(false);
        UpdateRestart::Clear();
        QLocale::setDefault(QLocale::c());
        FFolders.reset();
    }

    void checks_data()
    {
        QTest::addColumn<int>("index");
        // Row names come from the table; the only data is the index.
        for (int i = 0; i < int(std::size(CheckCases)); ++i)
            QTest::newRow(CheckCases[i].Name) << i;
    }
    void checks()
    {
        QFETCH(int, index);
        const CheckCase &c = CheckCases[index];
        // Kept so the expected download message can be formatted with the same digits.
        const QLocale locale(QString::fromLatin1(c.Locale));
        QLocale::setDefault(locale);
        ModalWatchdog watchdog;

        // The release is in place before the server starts, so the first request already finds it.
        VERIFY_EMPTY(BuildRelease(FWww, c.What, NewFiles, FKeys->Release, FKeys->Other));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        // The address is stored before ServerDown stops the server, so the program asks a real
        // address that no longer answers.
        StoreUpdateSettings(true, server.Url(QStringLiteral("velox-communicator.json")));
        if (c.What == Release::ServerDown)
            server.Stop();
        // Taken before the window opens, to prove afterwards that nothing changed or that only the
        // release's files did.
        const QMap<QString, QByteArray> installedBefore = Snapshot(FInstall);
        // The installer path lies in a folder under TMPDIR named with the effective user id.
        const QString installer =
            FTemp + QStringLiteral("/velox-communicator-%1/wusetup.exe").arg(::geteuid());

        WaitWatcher waits;
        // The program trusts only the release key, so rows signed with Other must be refused.
        TfrmServer window(UpdateTrust{FKeys->Release.PublicKey(), {}});
        TAppUpdateCheck *check = window.UpdateCheck();
        TWebUpdate *wb = window.findChild<TWebUpdate *>(QStringLiteral("WbUpd"));
        QVERIFY(wb != nullptr && wb == check->WbUpd);
        // The SystemPackage row points the program at a path under /usr/bin, and its expected
        // error mentions the package manager.
        wb->ApplicationFile = c.What == Release::SystemPackage
                                  ? QStringLiteral("/usr/bin/velox-communicator-test")
                                  : FInstall + QStringLiteral("/velox-communicator");
        wb->CurrentVersion = *AppVersion::Parse(QStringLiteral("1.0.0.1"));
        // Whether the installer program was there when the first download began.
        bool installerBeforeDownload = false;
        // The component's own handler is kept and still called, so downloads work as before; the
        // wrapper only notes, at index 1, whether the installer already exists.
        const auto before = wb->OnBeforeFileDownload;
        wb->OnBeforeFileDownload = [&](int i, const QString &d, QString &u) {
            if (i == 1)
                installerBeforeDownload = QFileInfo::exists(installer);
            before(i, d, u);
        };
        window.show();

        bool asked = false;
        QString title, instruction, content, defaultButton;
        if (c.How != Answer::None) {
            // Captures the question's texts, checks its parent and that the wait window is gone,
            // then answers as How says.
            AnswerNextModal<TUpdateQuestion>([&](TUpdateQuestion *q) {
                asked = true;
                title = q->windowTitle();
                instruction = q->lInstruction->text();
                content = q->lContent->text();
                // Left empty when Update Now is not the default button, so the later comparison
                // fails.
                defaultButton = q->bUpdateNow->isDefault() ? q->bUpdateNow->text() : QString();
                QCOMPARE(q->parentWidget(), &window);
                QVERIFY(WaitWindow() == nullptr); // hidden before the question
                switch (c.How) {
                case Answer::UpdateNow:
                    q->bUpdateNow->click();
                    break;
                case Answer::Enter:
                    QTest::keyClick(q, Qt::Key_Return);
                    break;
                case Answer::NoThanks:
                    q->bNoThanks->click();
                    break;
                case Answer::Escape:
                    QTest::keyClick(q, Qt::Key_Escape);
                    break;
                default:
                    q->close(); // as the window's close button does
                    break;
                }
            });
        }
        SeenBox box;
        // A box is accepted only when one is expected; box.Shown records whether one appeared at
        // all.
        if (c.Error != nullptr)
            AnswerNextBox(box, [](QMessageBox *b) { b->accept(); });

        // Allows 20 s for the check, the downloads and any error box.
        QTRY_VERIFY_WITH_TIMEOUT(check->Finished(), 20000);
        QVERIFY(WaitWindow() == nullptr);

        // The wait window was shown for the check, and for every download.
        QVERIFY(!waits.Shown.isEmpty());
        // The first message always belongs to the check itself; its \r\n line breaks are part of
        // the expected text.
        QCOMPARE(waits.Shown.first(),
                 QStringLiteral("Checking for application updates online. \r\nOne moment "
                                "please...\r\n"));
        QCOMPARE(asked, c.How != Answer::None);
        if (asked) {
            QCOMPARE(title, QStringLiteral("Tallyport application update available for download"));
            QCOMPARE(instruction,
                     QStringLiteral("Tallyport application update is now available for download "
                                    "online."));
            QCOMPARE(content, QStringLiteral("Would you like to update the application now?"));
            QCOMPARE(defaultButton, QStringLiteral("Update Now"));
        }
        // An expected error box must be critical and contain the row's text; an unexpected box
        // fails the row.
        QCOMPARE(box.Shown, c.Error != nullptr);
        if (box.Shown) {
            QVERIFY2(box.Text.contains(QLatin1String(c.Error)), qPrintable(box.Text));
            QCOMPARE(box.Icon, QMessageBox::Critical);
        }

        // The installer is written whenever the user accepts, even in rows where the download or
        // install fails afterwards.
        const bool wanted = c.How == Answer::UpdateNow || c.How == Answer::Enter;
        QCOMPARE(QFileInfo::exists(installer), wanted);
        if (wanted)
            QCOMPARE(ReadBytes(installer), TAppUpdateCheck::InstallerProgram());
        if (c.Installs) {
            QVERIFY(installerBeforeDownload);
            // One message for the check and one for each of the two files in NewFiles.
            QCOMPARE(waits.Shown.size(), 3);
            const QString address =
                server.Url(QStringLiteral("files/velox-communicator")).toString();
            QCOMPARE(waits.Shown[1],
                     QStringLiteral("TALLYPORT APPLICATION UPDATER\r\n\r\nDownloading file [%1]: ")
                             .arg(locale.toString(1)) +
                         address.left(36) + QStringLiteral("\r\n") + address.mid(36) +
                         QStringLiteral("\r\n"));
            // Every installed file must hold the new content, and any other file must stay as it
            // was.
            QMap<QString, QByteArray> expected = installedBefore;
            for (const ReleaseFile &f : NewFiles)
                expected.insert(f.Name, f.Content);
            QCOMPARE(Snapshot(FInstall), expected);
            // The pending restart must name the installer and the installed program.
            const auto restart = UpdateRestart::Pending();
            QVERIFY(restart.has_value());
            QCOMPARE(restart->Installer, installer);
            QCOMPARE(restart->Program, FInstall + QStringLiteral("/velox-communicator"));
            // The main window closes, so that the program ends and the restart can run.
            QTRY_VERIFY(!window.isVisible());
        } else {
            // A refused or failed update leaves every file unchanged and no restart pending.
            QCOMPARE(Snapshot(FInstall), installedBefore);
            QVERIFY(!UpdateRestart::Pending().has_value());
            // A short wait, so that a window closing late would still be caught.
            QTest::qWait(20);
            QVERIFY(window.isVisible());
        }
    }

    void switchOffMeansNoNetworkAndNoWindow()
    {
        // A newer release is on offer, yet the switch stored below is off.
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.2"), NewFiles, &FKeys->Release));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        StoreUpdateSettings(false, server.Url(QStringLiteral("velox-communicator.json")));
        WaitWatcher waits;
        TfrmServer window(UpdateTrust{FKeys->Release.PublicKey(), {}});
        window.UpdateCheck()->WbUpd->ApplicationFile =
            FInstall + QStringLiteral("/velox-communicator");
        window.show();
        QTRY_VERIFY(window.UpdateCheck()->Finished());
        // Gives any late request time to reach the server's log.
        QTest::qWait(200);
        // The checkbox shows the stored switch.
        QVERIFY(!window.cbAllowAppUpdate->isChecked());
        QCOMPARE(server.Requests(), QStringList());
        QCOMPARE(waits.Shown, QStringList());
        // Apart from the main window, no top-level window may be visible, and the assertion names
        // any class that is.
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY2(w == &window || !w->isVisible(), w->metaObject()->className());
        // Not even the network access of the component was made.
        QVERIFY(window.UpdateCheck()->WbUpd->findChildren<QNetworkAccessManager *>().isEmpty());
    }

    void theSwitchTakesEffectAtTheNextStart()
    {
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.1"), NewFiles, &FKeys->Release));
        TestUpdateServer server(FWww);
        VERIFY_EMPTY(server.Failed);
        StoreUpdateSettings(true, server.Url(QStringLiteral("velox-communicator.json")));
        {
            TfrmServer window(UpdateTrust{FKeys->Release.PublicKey(), {}});
            window.UpdateCheck()->WbUpd->CurrentVersion =
                *AppVersion::Parse(QStringLiteral("1.0.0.1"));
            QVERIFY(window.cbAllowAppUpdate->isChecked());
            // Unchecked before the check runs: this start still checks.
            window.cbAllowAppUpdate->setChecked(false);
            window.show();
            QTRY_VERIFY(window.UpdateCheck()->Finished());
            // Two requests is the count for one check that finds no newer version; the next start
            // must add none.
            QCOMPARE(server.Requests().size(), 2);
            // The first window closes before the next one is made, so the next one starts with
            // whatever the first one left behind.
            window.close();
        }
        TfrmServer next(UpdateTrust{FKeys->Release.PublicKey(), {}});
        next.show();
        QTRY_VERIFY(next.UpdateCheck()->Finished());
        QTest::qWait(100);
        QCOMPARE(server.Requests().size(), 2); // nothing more asked
    }

    void theMainWindowTakesNoInputWhileTheCheckRuns()
    {
        ModalWatchdog watchdog;
        VERIFY_EMPTY(BuildRelease(FWww, QStringLiteral("1.0.0.1"), NewFiles, &FKeys->Release));
        TestUpdateServer server(FWww, nullptr, 0.5); // every answer held back half a second
        VERIFY_EMPTY(server.Failed);
        StoreUpdateSettings(true, server.Url(QStringLiteral("velox-communicator.json")));
        // Made on the heap with WA_DeleteOnClose, so a successful close really destroys it, and
        // alive shows when that happens.
        auto *window = new TfrmServer(UpdateTrust{FKeys->Release.PublicKey(), {}});
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->UpdateCheck()->WbUpd->CurrentVersion =
            *AppVersion::Parse(QStringLiteral("1.0.0.1"));
        QPointer<TfrmServer> alive(window);
        window->show();
        // An empty edit makes any typed character visible in currentText.
        window->cbLocalAddr->setEditText(QString());
        window->cbLocalAddr->setFocus();
        // While the check waits for the server, the user types into the main window and tries
        // to close it.
        bool tried = false;
        bool closed = true;
        QTimer user;
        // Fires every 10 ms but acts only once, and only while the wait window is shown and the
        // main window still exists.
        connect(&user, &QTimer::timeout, this, [&] {
            if (tried || WaitWindow() == nullptr || !alive)
                return;
            tried = true;
            TypeInto(alive->windowHandle(), "abc");
            // close() returns false when the window refuses to close.
            closed = alive->close();
        });
        user.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(alive && alive->UpdateCheck()->Finished(), 10000);
        user.stop();
        QVERIFY(tried);
        QVERIFY(!closed);
        QVERIFY(WaitWindow() == nullptr);
        // Pending events are handled first, so typed keys or a deferred close would take effect
        // before the checks.
        QCoreApplication::processEvents();
        QVERIFY(alive && alive->isVisible());
        QCOMPARE(alive->cbLocalAddr->currentText(), QString());
        // Afterwards it closes as usual.
        QVERIFY(alive->close());
        // The window is deleted later, from the event loop, so the test waits until the guarded
        // pointer becomes null.
        QTRY_VERIFY(alive.isNull());
    }

    void theInstallerStartsTheProgramOnceTheOldProcessEnded()
    {
        // The installer is written directly and run with /bin/sh, given the old process id, the
        // program and the program's argument.
        const QString installer = FTemp + QStringLiteral("/wusetup.exe");
        QVERIFY(WriteBytes(installer, TAppUpdateCheck::InstallerProgram()));
        QVERIFY(WriteBytes(FInstall + QStringLiteral("/velox-communicator"), NewFiles[0].Content,
                           true));
        const QString started = FInstall + QStringLiteral("/started");
        // The old process, which lives until the test ends it.
        QProcess old;
        // The installer is given this process's id and must wait for it to end.
        old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(old.waitForStarted());
        QProcess restarter;
        restarter.start(QStringLiteral("/bin/sh"),
                        {installer, QString::number(old.processId()),
                         FInstall + QStringLiteral("/velox-communicator"),
                         QStringLiteral("--after-update")});
        QVERIFY(restarter.waitForStarted());
        // While the old process still runs, the installer must neither start the program nor exit.
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(started)); // the old process still runs
        QCOMPARE(restarter.state(), QProcess::Running);
        old.kill();
        QVERIFY(old.waitForFinished(5000));
        QVERIFY(restarter.waitForFinished(10000));
        QCOMPARE(restarter.exitCode(), 0);
        // The new program writes its arguments into the note, which proves it was started with
        // --after-update.
        QCOMPARE(ReadBytes(started), QByteArray("new program --after-update\n"));
    }

private:
    QTemporaryDir FDir;
    std::unique_ptr<TestKeys> FKeys;
    std::unique_ptr<ScopedUserFolders> FFolders;
    QString FTemp;
    QString FInstall;
    QString FWww;
};

QTEST_MAIN(TestAppUpdateCheck)
#include "tst_appupdatecheck.moc"
