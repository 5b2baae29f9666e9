#include "app/ReceiverSettings.h"
#include "platform/RegistryKey.h"
#include "tests/support/TestEnvironment.h"

#include <QTest>

class TestReceiverSettings : public QObject
{
    Q_OBJECT
private slots:
    void missingKeyGivesTheDesignedState()
    {
        ScopedUserFolders folders;
        RegistryKey r;
        const ReceiverSettings s = ReceiverSettings::Load(r);
        QCOMPARE(s.PortText, QStringLiteral("58000"));
        QVERIFY(s.RawData);
        QVERIFY(!s.CheckCRC);
        QCOMPARE(s.CSVDelim, QString());
        QVERIFY(!s.AppUpdateEnable);
        QVERIFY(!s.Top && !s.Left && !s.Width && !s.Height);
    }

    void missingValuesOfAnExistingKey()
    {
        ScopedUserFolders folders;
        {
            RegistryKey r;
            r.OpenKey(ReceiverSettings::KeyPath, true);
            r.WriteInteger("Height", 600); // a stored Height without a stored Left
        }
        RegistryKey r;
        const ReceiverSettings s = ReceiverSettings::Load(r);
        QCOMPARE(s.PortText, QStringLiteral("58000"));
        QVERIFY(s.RawData);
        QVERIFY(s.CheckCRC);
        QCOMPARE(s.CSVDelim, QStringLiteral(";"));
        QVERIFY(!s.AppUpdateEnable);
        QCOMPARE(s.Height, std::optional<int>(600));
        QVERIFY(!s.Left && !s.Top && !s.Width);
    }

    void savedValuesReadBack()
    {
        ScopedUserFolders folders;
        ReceiverSettings out;
        out.PortText = " 1502 ";
        out.RawData = false;
        out.CheckCRC = true;
        out.CSVDelim = ",";
        out.AppUpdateEnable = true;
        out.Top = -20;
        out.Left = 15;
        out.Width = 1000;
        out.Height = 700;
        RegistryKey w;
        out.Save(w);
        RegistryKey r;
        const ReceiverSettings in = ReceiverSettings::Load(r);
        QCOMPARE(in.PortText, QStringLiteral("1502"));
        QVERIFY(!in.RawData && in.CheckCRC && in.AppUpdateEnable);
        QCOMPARE(in.CSVDelim, QStringLiteral(","));
        QCOMPARE(in.Top, std::optional<int>(-20));
        QCOMPARE(in.Left, std::optional<int>(15));
        QCOMPARE(in.Width, std::optional<int>(1000));
        QCOMPARE(in.Height, std::optional<int>(700));
    }

    void portThatIsNoNumberEndsTheWriting()
    {
        ScopedUserFolders folders;
        ReceiverSettings out;
        out.PortText = "58x";
        out.CSVDelim = "|";
        RegistryKey w;
        out.Save(w);
        RegistryKey r;
        QVERIFY(!r.OpenKeyReadOnly(ReceiverSettings::KeyPath));
    }
};

QTEST_GUILESS_MAIN(TestReceiverSettings)
#include "tst_receiversettings.moc"
