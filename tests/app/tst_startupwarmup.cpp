// The start-up warm-up does its work on its own threads: once waited for, the font
// configuration's cache and Qt's image format plugins are in the process, and nothing else in
// this test loads them.
#include "app/StartupWarmUp.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

namespace {

// Whether a file whose path contains all of Parts is mapped into this process.
bool Mapped(const QByteArrayList &Parts)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        bool all = true;
        for (const QByteArray &part : Parts)
            all = all && line.contains(part);
        if (all)
            return true;
    }
    return false;
}

} // namespace

class TestStartupWarmUp : public QObject
{
    Q_OBJECT
private slots:
    void workIsDoneOnceWaitedFor_data()
    {
        QTest::addColumn<bool>("imageFormats");
        QTest::addColumn<QByteArrayList>("mapped");
        // fontconfig maps its font cache files as it reads the configuration.
        QTest::newRow("font configuration") << false << QByteArrayList{"/fontconfig/", ".cache-"};
        QTest::newRow("image format plugins") << true << QByteArrayList{"/imageformats/"};
    }
    void workIsDoneOnceWaitedFor()
    {
        QFETCH(bool, imageFormats);
        QFETCH(QByteArrayList, mapped);
        QVERIFY(!Mapped(mapped));
        StartupWarmUp warmUp;
        if (!imageFormats && !warmUp.ReadsFonts())
            QSKIP("Qt does not use fontconfig here");
        if (imageFormats)
            warmUp.StartImageFormats();
        warmUp.WaitForFonts();
        if (imageFormats)
            warmUp.Wait();
        QVERIFY(Mapped(mapped));
    }

    void endsBeforeItGoes()
    {
        // Destroyed without a wait, and a second start of the plugins' loading: both return.
        auto warmUp = std::make_unique<StartupWarmUp>();
        warmUp->StartImageFormats();
        warmUp->StartImageFormats();
        warmUp.reset();
    }
};

QTEST_GUILESS_MAIN(TestStartupWarmUp)
#include "tst_startupwarmup.moc"
