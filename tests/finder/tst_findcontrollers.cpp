// The Find Controllers window against a simulated controller: discovery off the window's
// thread, the list with its counts, channel values, and closing or pressing again during a
// discovery.
#include "app/uPLCVirtualize.h"
#include "finder/ControllerListModel.h"
#include "finder/uFindControllers.h"
#include "link/ControllerAnswers.h"
#include "platform/ExchangeLock.h"
#include "tests/support/ModalBoxes.h"
#include "tests/support/SimulatedController.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/UnprivilegedUser.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>

namespace {

const QString Local = QStringLiteral("10.77.0.1");
const QString Controller = QStringLiteral("10.77.0.2");
constexpr quint16 CommandPort = ControllerAnswers::CommandPort;
constexpr quint16 DiscoveryPort = ControllerAnswers::DiscoveryPort;
const QByteArray Request = QByteArray::fromHex("FF0402FB");

// A controller with one expansion module of 8 channels, answering discovery after Delay.
QList<ControllerRule> OneModuleController(double Delay)
{
    return {{DiscoveryPort, Request, {{DiscoveryAnswer(100, "Velox CPU VX200 fw 1.2"), Delay}}},
            {CommandPort, WithCrc("0C"), {{WithCrc("Slave count = 1")}}},
            {CommandPort, WithCrc("1x10"), {{WithCrc("M1 8 = 1x10")}}},
            {CommandPort, WithCrc("1x103"), {{WithCrc("CH 3 = 42.5")}}}};
}

QString Cell(TfrmFindControllers &w, int Column)
{
    return w.Controllers().index(0, Column).data().toString();
}

// Types Text into Field as the keyboard does, whatever digits the locale has.
void TypeInto(QSpinBox *Field, const QString &Text)
{
    Field->setFocus();
    Field->selectAll();
    for (const QChar c : Text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
}

} // namespace

class TestFindControllers : public QObject
{
    Q_OBJECT
private slots:
    void init() { FFolders = std::make_unique<ScopedUserFolders>(); }
    void cleanup() { FFolders.reset(); }

    void modelTexts()
    {
        QCOMPARE(ControllerListModel::ChannelsText({"6"}, 6), QStringLiteral("6"));
        QCOMPARE(ControllerListModel::ChannelsText({"6", "8", "4"}, 18),
                 QStringLiteral("6 + 8 + 4 = 18"));
        QCOMPARE(ControllerListModel::ChannelsText({"6", "-1"}, 5), QStringLiteral("6 + ? = ?"));
        ControllerListModel m;
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("IP Address"));
        m.SetEntries({{"10.0.0.5", "", "VX200", "Velox CPU VX200"}});
        QCOMPARE(m.index(0, ControllerListModel::ColModules).data().toString(), QString());
        m.SetCounts("10.0.0.5", -1, {}, -1);
        QCOMPARE(m.index(0, ControllerListModel::ColModules).data().toString(),
                 QStringLiteral("?"));
        QCOMPARE(m.index(0, ControllerListModel::ColChannels).data().toString(),
                 QStringLiteral("?"));
    }

    // The list fills while the window keeps working, then a channel is read; numbers are typed
    // in the user's locale.
    void findsListsAndReads_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C";
        QTest::newRow("German") << "de_DE";
        QTest::newRow("Egyptian Arabic, Arabic-Indic digits") << "ar_EG";
    }
    void findsListsAndReads()
    {
        QFETCH(QString, locale);
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, OneModuleController(0.5));
        const QLocale saved;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
        ModalWatchdog watchdog;

        auto *w = new TfrmFindControllers;
        const QPointer<TfrmFindControllers> guard(w);
        const auto closeIt = qScopeGuard([&] { delete guard.data(); });
        w->Finder().SetTimeOut(300);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->cbLocalAddr->findText(Local), 0); // this machine's addresses to choose from
        w->cbLocalAddr->setCurrentText(Local);
        QTest::mouseClick(w->bFind, Qt::LeftButton);
        // The click has returned long before the controller answers: nothing is listed yet and
        // the window goes on handling input.
        QVERIFY(!w->bFind->isEnabled());
        QCOMPARE(w->Controllers().rowCount(), 0);
        QCOMPARE(w->lStatus->text(), QStringLiteral("Searching for controllers from 10.77.0.1..."));
        TypeInto(w->eChannel, QLocale().toString(3));
        QCOMPARE(w->eChannel->value(), 3);

        QTRY_VERIFY_WITH_TIMEOUT(w->bFind->isEnabled(), 20000);
        QCOMPARE(w->lStatus->text(), QStringLiteral("Found 1 controller(s)."));
        QCOMPARE(w->Controllers().rowCount(), 1);
        QCOMPARE(Cell(*w, ControllerListModel::ColIP), Controller);
        QCOMPARE(Cell(*w, ControllerListModel::ColMAC), peer.PeerMac());
        QCOMPARE(Cell(*w, ControllerListModel::ColType), QStringLiteral("VX200"));
        QCOMPARE(Cell(*w, ControllerListModel::ColInfo), QStringLiteral("Velox CPU VX200 fw 1.2"));
        QCOMPARE(Cell(*w, ControllerListModel::ColModules), QStringLiteral("1"));
        QCOMPARE(Cell(*w, ControllerListModel::ColChannels), QStringLiteral("6 + 8 = 14"));

        QCOMPARE(w->eModule->maximum(), 1);
        TypeInto(w->eModule, QLocale().toString(1));
        QVERIFY(w->bReadChannel->isEnabled());
        QTest::mouseClick(w->bReadChannel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w->mValues->toPlainText().isEmpty(), 10000);
        QVERIFY2(w->mValues->toPlainText().endsWith("10.77.0.2  module 1, channel 3: 42.5"),
                 qPrintable(w->mValues->toPlainText()));
        QCOMPARE(w->lStatus->text(), QStringLiteral("Value read."));
    }

    // Closing during a discovery ends it: the window goes, its port is free, nothing reaches it.
    void closingDuringADiscovery()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, OneModuleController(1.0));
        auto *w = new TfrmFindControllers;
        const QPointer<TfrmFindControllers> guard(w);
        w->show();
        w->cbLocalAddr->setCurrentText(Local);
        QTest::mouseClick(w->bFind, Qt::LeftButton);
        QCOMPARE(controller.Heard(1).size(), 1); // the request is out, the answer not yet back
        QVERIFY(w->close());
        QTRY_VERIFY(guard.isNull());
        QUdpSocket port23;
        QVERIFY(port23.bind(QHostAddress(Local), DiscoveryPort));
        ExchangeLock lock(":0");
        QVERIFY(lock.Acquire(0));
        QTest::qWait(1500); // the answer arrives at a closed port and goes nowhere
    }

    // The same, while the discovery still waits for the exchange lock another process holds.
    void closingWhileWaitingForTheLock()
    {
        ExchangeLock other(":0");
        QVERIFY(other.Acquire(0));
        auto *w = new TfrmFindControllers;
        const QPointer<TfrmFindControllers> guard(w);
        w->show();
        w->cbLocalAddr->setCurrentText("127.0.0.1");
        QTest::mouseClick(w->bFind, Qt::LeftButton);
        QTest::qWait(100);
        QVERIFY(w->close());
        QTRY_VERIFY(guard.isNull());
    }

    // Pressing the window's button or the main window's again during a discovery starts none
    // and opens no second window; the one discovery fills the one list.
    void pressingAgainDuringADiscovery()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        START_CONTROLLER(controller, peer, OneModuleController(0.5));
        ModalWatchdog watchdog;
        TfrmServer main;
        main.show();
        QTest::mouseClick(main.bFindControllers, Qt::LeftButton);
        auto *w = main.findChild<TfrmFindControllers *>();
        QVERIFY(w != nullptr && w->isVisible());
        w->Finder().SetTimeOut(300);
        w->cbLocalAddr->setCurrentText(Local);
        QTest::mouseClick(w->bFind, Qt::LeftButton);
        QTest::mouseClick(w->bFind, Qt::LeftButton);
        QTest::keyClick(w->bFind, Qt::Key_Space);
        QTest::mouseClick(main.bFindControllers, Qt::LeftButton);
        QCOMPARE(main.findChildren<TfrmFindControllers *>().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(w->bFind->isEnabled(), 20000);
        QCOMPARE(w->Controllers().rowCount(), 1);
        int requests = 0;
        for (const HeardDatagram &d : controller.Heard())
            requests += d.Data == Request ? 1 : 0;
        QCOMPARE(requests, 1);
    }

    // An ordinary user may not use port 23: the window says why and how to allow it.
    void refusedPortIsExplained()
    {
        PeerHost peer;
        SKIP_WITHOUT_PEER(peer);
        auto *w = new TfrmFindControllers;
        const QPointer<TfrmFindControllers> guard(w);
        const auto closeIt = qScopeGuard([&] { delete guard.data(); });
        w->cbLocalAddr->setCurrentText(Local);
        {
            AsUnprivilegedUser user;
            if (!user.Active())
                QSKIP("needs root, to act as an ordinary user");
            QTest::mouseClick(w->bFind, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(w->bFind->isEnabled(), 20000);
        }
        QVERIFY2(w->lStatus->text().contains("Cannot use port 23: ports below 1024 are reserved") &&
                     w->lStatus->text().contains("sudo setcap cap_net_bind_service=+ep"),
                 qPrintable(w->lStatus->text()));
        QCOMPARE(w->Controllers().rowCount(), 0);
    }

    void localAddressMustBeAnAddress()
    {
        TfrmFindControllers w;
        w.cbLocalAddr->setCurrentText("no address");
        QTest::mouseClick(w.bFind, Qt::LeftButton);
        QTRY_VERIFY(w.bFind->isEnabled());
        QCOMPARE(w.lStatus->text(),
                 QStringLiteral("Choose the local IP address to search from (\"no address\" is "
                                "none)."));
    }

private:
    std::unique_ptr<ScopedUserFolders> FFolders;
};

QTEST_MAIN(TestFindControllers)
#include "tst_findcontrollers.moc"
