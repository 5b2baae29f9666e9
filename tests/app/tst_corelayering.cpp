// The core library is what tests and tools reach without a display: it must not need Qt Widgets.
// The test links velox_core alone and builds a connection and a settings key; a widget symbol in
// the core library would fail this link.
#include "link/BRUDPConnector.h"
#include "platform/RegistryKey.h"
#include "tests/support/TestEnvironment.h"

#include <QTest>

class TestCoreLayering : public QObject
{
    Q_OBJECT
private slots:
    void coreWorksWithoutWidgets()
    {
        ScopedUserFolders folders;
        TUDPConnection c;
        RegistryKey r;
        QVERIFY(!r.OpenKeyReadOnly("SOFTWARE"));
        QVERIFY(QCoreApplication::instance()->inherits("QCoreApplication"));
        QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    }
};

QTEST_GUILESS_MAIN(TestCoreLayering)
#include "tst_corelayering.moc"
