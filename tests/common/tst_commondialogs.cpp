/*
 * Checks the shared message boxes: error and warning boxes show their text under a fixed caption
 * and icon, the yes/no question returns the answer picked by key, and an exception thrown from an
 * event handler ends up in an error box while later events are still delivered. Each test arms
 * AnswerNextBox with a SeenBox before the call that opens a box. The modal box is then answered by
 * a key press instead of blocking, and its caption, text and icon are recorded for the checks that
 * follow.
 */
#include "common/CommonDialogs.h"
#include "common/VeloxApplication.h"
#include "platform/VeloxError.h"
#include "tests/support/ModalBoxes.h"

#include <QPushButton>
#include <QTest>

namespace {

// The key arrives as an int because the data rows keep keys in int columns; it is cast back to
// Qt::Key here.
void Press(QMessageBox *box, int key)
{
    QTest::keyClick(box, static_cast<Qt::Key>(key));
}

// Throws from its event handler, as a handler that meets an error would.
class FailingObject : public QObject
{
public:
    // Counts both event kinds, so reaching 2 shows the second event was still delivered after the
    // first one threw.
    int Handled = 0;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) {
            ++Handled;
            throw VeloxError("Socket Error # 98\nAddress already in use");
        }
        // Handled without throwing, so its arrival proves event processing went on past the
        // exception.
        if (e->type() == QEvent::User + 1) {
            ++Handled;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestCommonDialogs : public QObject
{
    Q_OBJECT
private slots:
    void boxesCarryTheirCaptions_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("icon");
        QTest::newRow("error") << 0 << "Chyba" << int(QMessageBox::Critical);
        QTest::newRow("warning") << 1 << QString::fromUtf8("Upozornění")
                                 << int(QMessageBox::Warning);
    }
    void boxesCarryTheirCaptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(int, icon);
        SeenBox seen;
        // Armed before the box opens, because the modal box would otherwise wait for input and the
        // call would never return.
        AnswerNextBox(seen, [](QMessageBox *b) { Press(b, Qt::Key_Return); });
        if (kind == 0)
            ShowErrorBox("UDP Client not created!");
        else
            ShowWarningBox("UDP Client not created!");
        QVERIFY(seen.Shown);
        QCOMPARE(seen.Title, title);
        QCOMPARE(seen.Text, QStringLiteral("UDP Client not created!"));
        QCOMPARE(int(seen.Icon), icon);
    }

    void askYesNoAnswers_data()
    {
        QTest::addColumn<bool>("defaultYes");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answer");
        QTest::newRow("enter with No preselected") << false << int(Qt::Key_Return) << false;
        QTest::newRow("enter with Yes preselected") << true << int(Qt::Key_Return) << true;
        // Escape gives false even with Yes preselected, unlike Enter in the row before.
        QTest::newRow("escape") << true << int(Qt::Key_Escape) << false;
    }
    void askYesNoAnswers()
    {
        QFETCH(bool, defaultYes);
        QFETCH(int, key);
        QFETCH(bool, answer);
        SeenBox seen;
        AnswerNextBox(seen, [key](QMessageBox *b) { Press(b, key); });
        QCOMPARE(AskYesNo("Do you want to clear the list?", defaultYes), answer);
        QCOMPARE(seen.Title, QStringLiteral("Dotaz"));
        QCOMPARE(int(seen.Icon), int(QMessageBox::Question));
    }

    void uncaughtErrorIsShownAndTheProgramGoesOn()
    {
        FailingObject target;
        SeenBox seen;
        AnswerNextBox(seen, [](QMessageBox *b) { Press(b, Qt::Key_Return); });
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 1)));
        // Spins the event loop until both posted events are delivered, and the first one throws
        // inside that loop.
        QTRY_COMPARE(target.Handled, 2);
        QVERIFY(seen.Shown);
        // Uncaught errors are captioned with the application title, not the error box caption
        // checked in the first test.
        QCOMPARE(seen.Title, QString::fromLatin1(VeloxApplication::Title));
        QCOMPARE(seen.Text, QStringLiteral("Socket Error # 98\nAddress already in use"));
        QCOMPARE(int(seen.Icon), int(QMessageBox::Critical));
    }
};

int main(int argc, char **argv)
{
    VeloxApplication app(argc, argv);
    TestCommonDialogs test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_commondialogs.moc"
