/*
 * Tests the global wait window: ShowWaitWindow, HideWaitWindow, SetWaitProgress and
 * SetWaitProgressMax, all acting on one TfrmWait that WaitWindow() returns. The tests cover the
 * first window's widgets, flags and defaults, and reuse of that window when switching between
 * animation and progress bar. They also cover messages broken as BreakLongRuns breaks them, a
 * progress maximum set only when it changes, and percent text in the default locale. Keys for the
 * main window are swallowed while the wait window shows, and the wait window keeps the activation.
 * cleanup hides any window and resets the locale, so each test starts with no window.
 */
#include "app/uPLCVirtualize.h"
#include "tests/support/TestEnvironment.h"
#include "update/BusyAnimation.h"
#include "update/WaitFrm.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>

namespace {

// Types Text as a person does, key by key into the window.
void TypeInto(QWindow *Window, const char *Text)
{
    // keyClick sends a press and a release for each character.
    for (const char *c = Text; *c; ++c)
        QTest::keyClick(Window, *c);
}

enum class Typing
{
    ThroughWindow, // typed into the main window through its window handle
    Queued,        // waiting in the queue for delivery when the wait window goes
};

struct KeyboardCase
{
    const char *Name;
    Typing How;
    // Passed to HideWaitWindow.
    bool Flush;
    bool Reaches; // the keys end up in the main window
};

// Keys typed while the wait window shows never reach the main window. Queued keys are dropped by a
// flush, and without one they are delivered after the window goes.
const KeyboardCase KeyboardCases[] = {
    {"typed into the main window, flushed", Typing::ThroughWindow, true, false},
    {"typed into the main window, not flushed", Typing::ThroughWindow, false, false},
    {"queued, flushed", Typing::Queued, true, false},
    {"queued, not flushed: delivered once the window is gone", Typing::Queued, false, true},
};

struct LocaleCase
{
    const char *Name;
    QLocale Locale;
};

// Locales whose number and percent texts may differ from C.
const LocaleCase LocaleCases[] = {
    {"C", QLocale::c()},
    {"de_DE", QLocale(QLocale::German, QLocale::Germany)},
    {"ar_EG", QLocale(QLocale::Arabic, QLocale::Egypt)},
};

} // namespace

class TestWaitWindow : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function, so a window left by one test does not leak into the next.
    void cleanup()
    {
        HideWaitWindow(false);
        QLocale::setDefault(QLocale::c());
    }

    void firstShowIsTheDesignedWindow()
    {
        QVERIFY(WaitWindow() == nullptr);
        ShowWaitWindow(QString(), false, true);
        TfrmWait *w = WaitWindow();
        QVERIFY(w != nullptr);
        for (const char *name : {"lMessage", "JvGIFAnimator", "Panel1", "lWait", "pb", "Panel2"})
            QVERIFY2(w->findChild<QWidget *>(QLatin1String(name)) != nullptr, name);
        QVERIFY(w->isVisible());
        QCOMPARE(w->size(), QSize(TfrmWait::ClientWidth, TfrmWait::ClientHeight));
        QVERIFY(w->windowFlags().testFlag(Qt::Tool));
        QVERIFY(w->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w->windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!w->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QCOMPARE(w->windowModality(), Qt::ApplicationModal);
        QVERIFY(w->parentWidget() == nullptr);
        // An empty message on a new window: the designed one, broken as every message is.
        QCOMPARE(w->Message(), QStringLiteral("Operation in progress...\r\n"));
        // The label shows each CR LF as a single line feed.
        QCOMPARE(w->lMessage->text(), QStringLiteral("Operation in progress...\n"));
        QVERIFY(w->lMessage->font().bold());
        QCOMPARE(w->lWait->text(), QStringLiteral("Please wait..."));
        QVERIFY(w->lWait->isVisible() && w->JvGIFAnimator->isVisible());
        QVERIFY(w->JvGIFAnimator->Animate());
        QVERIFY(w->JvGIFAnimator->Transparent());
        QVERIFY(!w->pb->isVisible());
        QCOMPARE(w->pb->maximum(), 100);
        // Starts at 0, so the first SetWaitProgressMax with a positive maximum always sets the
        // bar.
        QCOMPARE(w->OldMaxVal(), 0);
        const int phase = w->JvGIFAnimator->Phase();
        // QTRY_VERIFY keeps the event loop running until the phase moves or its timeout passes.
        QTRY_VERIFY(w->JvGIFAnimator->Phase() != phase); // it runs

        // A QPointer turns null when its object is deleted. Being null right after
        // HideWaitWindow(true) shows the window was deleted within that call.
        QPointer<TfrmWait> gone(w);
        HideWaitWindow(true);
        QVERIFY(WaitWindow() == nullptr);
        QVERIFY(gone.isNull());
        HideWaitWindow(true); // nothing to hide: nothing happens
    }

    void progressWithoutAWindowDoesNothing()
    {
        // Without a window these calls must not create one.
        SetWaitProgressMax(500);
        SetWaitProgress(20);
        QVERIFY(WaitWindow() == nullptr);
    }

    void modesAndMessages()
    {
        ShowWaitWindow(QStringLiteral("Checking for application updates online. \r\nOne moment "
                                      "please..."),
                       false, true);
        TfrmWait *w = WaitWindow();
        QCOMPARE(w->Message(), QStringLiteral("Checking for application updates online. \r\nOne "
                                              "moment please...\r\n"));

        // Progress mode: the bar instead of the animation and its line.
        ShowWaitWindow(QString(), true, false);
        // A second show reuses the window and changes only its mode and, if given, its message.
        QCOMPARE(WaitWindow(), w); // the same window
        QVERIFY(w->ShowProgress());
        QVERIFY(w->pb->isVisible());
        QVERIFY(!w->lWait->isVisible() && !w->JvGIFAnimator->isVisible());
        QVERIFY(!w->JvGIFAnimator->Animate());
        QVERIFY(!w->JvGIFAnimator->Transparent());
        // An empty message leaves the one shown.
        QCOMPARE(w->Message(), QStringLiteral("Checking for application updates online. \r\nOne "
                                              "moment please...\r\n"));

        ShowWaitWindow(QStringLiteral("abc d"), false, true);
        QVERIFY(!w->pb->isVisible() && w->lWait->isVisible() && w->JvGIFAnimator->Animate());
        QCOMPARE(w->Message(), QStringLiteral("abc d\r\n"));
    }

    void progressMaximumIsSetOnlyWhenItChanges()
    {
        ShowWaitWindow(QStringLiteral("x"), true, true);
        TfrmWait *w = WaitWindow();
        SetWaitProgressMax(500);
        QCOMPARE(w->pb->maximum(), 500);
        SetWaitProgress(125);
        QCOMPARE(w->pb->value(), 125);
        // Sets the bar directly behind the wrapper's back. OldMaxVal is still 500, so the second
        // call with 500 must do nothing, and the 7 shows it did not touch the bar.
        w->pb->setMaximum(7); // what a second call with the same maximum must leave alone
        SetWaitProgressMax(500);
        QCOMPARE(w->pb->maximum(), 7);
        SetWaitProgressMax(600);
        QCOMPARE(w->pb->maximum(), 600);
        QCOMPARE(w->OldMaxVal(), 600);
    }

    void progressIsShownInTheUsersLocale_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(LocaleCases)); ++i)
            QTest::newRow(LocaleCases[i].Name) << i;
    }
    void progressIsShownInTheUsersLocale()
    {
        QFETCH(int, index);
        const QLocale locale = LocaleCases[index].Locale;
        QLocale::setDefault(locale);
        ShowWaitWindow(QStringLiteral("x"), true, true);
        SetWaitProgressMax(4000);
        SetWaitProgress(1000);
        // 1000 of 4000 is 25, written with the locale's digits and percent sign.
        QCOMPARE(WaitWindow()->pb->text(), locale.toString(25) + locale.percent());
    }

    void keyboardWhileShown_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(KeyboardCases)); ++i)
            QTest::newRow(KeyboardCases[i].Name) << i;
    }
    void keyboardWhileShown()
    {
        QFETCH(int, index);
        const KeyboardCase &c = KeyboardCases[index];
        ScopedUserFolders folders;
        TfrmServer main;
        main.show();
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        // An empty edit text, so what is read back is exactly what arrived.
        main.cbLocalAddr->setEditText(QString());
        main.cbLocalAddr->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), main.cbLocalAddr);

        ShowWaitWindow(QStringLiteral("busy"), false, true);
        QVERIFY(QTest::qWaitForWindowExposed(WaitWindow()));
        if (c.How == Typing::ThroughWindow) {
            TypeInto(main.windowHandle(), "abc");
        } else {
            for (QChar ch : QStringLiteral("abc")) {
                // Key_A to Key_Z are consecutive, so 'b' gives Key_A + 1, which is Key_B.
                const int key = Qt::Key_A + (ch.unicode() - u'a');
                // Posted events wait in the queue until the event loop handles them, here only
                // after HideWaitWindow.
                QCoreApplication::postEvent(
                    main.windowHandle(),
                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(ch)));
                QCoreApplication::postEvent(
                    main.windowHandle(),
                    new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch)));
            }
        }
        HideWaitWindow(c.Flush);
        // Delivers whatever posted keys are still queued after the hide.
        QCoreApplication::processEvents();
        QCOMPARE(main.cbLocalAddr->currentText(), c.Reaches ? QStringLiteral("abc") : QString());

        // Once the wait window is gone the main window takes the keyboard again.
        main.cbLocalAddr->setEditText(QString());
        TypeInto(main.windowHandle(), "xy");
        QCOMPARE(main.cbLocalAddr->currentText(), QStringLiteral("xy"));
    }

    void otherWindowsOfTheProgramCannotTakeTheActivation()
    {
        ScopedUserFolders folders;
        TfrmServer main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        ShowWaitWindow(QStringLiteral("busy"), false, true);
        TfrmWait *w = WaitWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        main.activateWindow();
        // Both ways of activating the main window are tried. The pause gives the window system
        // time to act, and QTRY_COMPARE then expects the wait window to hold the activation.
        QApplication::setActiveWindow(&main);
        QTest::qWait(50);
        QTRY_COMPARE(QApplication::activeWindow(), w);
        // The user cannot close it.
        QVERIFY(w->isVisible());
    }
};

// QTEST_MAIN, unlike the other files' guiless main, creates the QApplication that widgets need.
QTEST_MAIN(TestWaitWindow)
#include "tst_waitwindow.moc"
