/*
 * Checks how ReceiverSettings::Load and Save map onto the registry key at
 * ReceiverSettings::KeyPath, each test inside its own ScopedUserFolders. A missing key and a key
 * without values give different defaults for CheckCRC and CSVDelim. A saved set reads back with
 * its port text trimmed. A port that is no number leaves the key unwritten.
 */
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
        // The key is expected to be missing here, so Load returns the defaults for an absent key.
        ScopedUserFolders folders;
        RegistryKey r;
        const ReceiverSettings s = ReceiverSettings::Load(r);
        QCOMPARE(s.PortText, QStringLiteral("58000"));
        QVERIFY(s.RawData);
        QVERIFY(!s.CheckCRC);
        QCOMPARE(s.CSVDelim, QString());
        QVERIFY(!s.AppUpdateEnable);
        QVERIFY(!s.Bounds.Top && !s.Bounds.Left && !s.Bounds.Width && !s.Bounds.Height);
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
        // Unlike a missing key, an existing key lacking these values gives CRC checking on and ';'
        // as the delimiter.
        QVERIFY(s.CheckCRC);
        QCOMPARE(s.CSVDelim, QStringLiteral(";"));
        QVERIFY(!s.AppUpdateEnable);
        QCOMPARE(s.Bounds.Height, std::optional<int>(600));
        QVERIFY(!s.Bounds.Left && !s.Bounds.Top && !s.Bounds.Width);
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
        // The order is Top, Left, Width, Height, as the reads below show; a negative Top reads
        // back unchanged.
        out.Bounds = {-20, 15, 1000, 700};
        RegistryKey w;
        out.Save(w);
        RegistryKey r;
        const ReceiverSettings in = ReceiverSettings::Load(r);
        // The spaces around ' 1502 ' are dropped on the way through, giving '1502'.
        QCOMPARE(in.PortText, QStringLiteral("1502"));
        QVERIFY(!in.RawData && in.CheckCRC && in.AppUpdateEnable);
        QCOMPARE(in.CSVDelim, QStringLiteral(","));
        QCOMPARE(in.Bounds.Top, std::optional<int>(-20));
        QCOMPARE(in.Bounds.Left, std::optional<int>(15));
        QCOMPARE(in.Bounds.Width, std::optional<int>(1000));
        QCOMPARE(in.Bounds.Height, std::optional<int>(700));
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
        // Save stopped before creating the key, so nothing was written, not even the valid
        // CSVDelim.
        QVERIFY(!r.OpenKeyReadOnly(ReceiverSettings::KeyPath));
    }
};

QTEST_GUILESS_MAIN(TestReceiverSettings)
#include "tst_receiversettings.moc"
