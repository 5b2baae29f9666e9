/*
 * Checks CsvExport on a PacketListModel filled by AddRow. Content builds one CRLF-ended line per
 * row: time, sender and port, MAC, text and hex columns, joined by the given delimiter.
 * WithCsvExtension adds .csv when the name lacks it in any case. SaveListToCsv writes that content
 * to a file, replacing an older one or failing without leaving files behind. The last test hands
 * SaveListToCsv to CheckSaveAsUnprivilegedUser for each of SaveTargetCases.
 */
#include "receiver/CsvExport.h"
#include "receiver/PacketListModel.h"
#include "tests/support/UnprivilegedUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every row gets the same sender, port and arrival time, so only data, MAC and the column-4 flag
// vary between rows.
void AddRow(PacketListModel &list, const QByteArray &data, const QString &mac, bool textFirst)
{
    PacketListModel::NewRow row;
    row.Data = data.constData();
    row.Length = data.size();
    row.Sender = "10.77.0.2";
    row.Port = 40001;
    row.Mac = mac;
    row.TextInColumn4 = textFirst;
    row.TimeMs = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3)).toMSecsSinceEpoch();
    list.Append(row);
}

} // namespace

class TestCsvExport : public QObject
{
    Q_OBJECT
private slots:
    void linesAndDelimiters_data()
    {
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<bool>("asString");
        QTest::addColumn<QByteArray>("expected");
        // Day and month have no leading zeros, while hours, minutes and seconds take two digits
        // each, all dot-separated: 7 March 2024 at 09:05:03.
        const QByteArray date = "7.3.2024 09.05.03";
        QTest::newRow("semicolon, text mode")
            << ";" << true
            << date + ";10.77.0.2:40001;02:5A:11:22:33:44;Hi;48 69\r\n" + date +
                   ";10.77.0.2:40001;;a;b\nc;61 3B 62 0A 63\r\n" + date +
                   ";10.77.0.2:40001;02:5A:11:22:33:44;?x;C5 99 78\r\n";
        QTest::newRow("comma and space")
            << ", " << true
            << date + ", 10.77.0.2:40001, 02:5A:11:22:33:44, Hi, 48 69\r\n" + date +
                   ", 10.77.0.2:40001, , a;b\nc, 61 3B 62 0A 63\r\n" + date +
                   ", 10.77.0.2:40001, 02:5A:11:22:33:44, ?x, C5 99 78\r\n";
        // An empty delimiter runs the columns together, so port 40001 meets the MAC.
        QTest::newRow("empty delimiter")
            << "" << true
            << date + "10.77.0.2:4000102:5A:11:22:33:44Hi48 69\r\n" + date +
                   "10.77.0.2:40001a;b\nc61 3B 62 0A 63\r\n" + date +
                   "10.77.0.2:4000102:5A:11:22:33:44?xC5 99 78\r\n";
    }
    void linesAndDelimiters()
    {
        QFETCH(QString, delimiter);
        QFETCH(bool, asString);
        QFETCH(QByteArray, expected);
        PacketListModel list;
        AddRow(list, "Hi", "02:5A:11:22:33:44", true);
        AddRow(list, "a;b\nc", "", true); // delimiter and line break stay as they are
        AddRow(list, "\xC5\x99x", "02:5A:11:22:33:44", true); // ř is beyond ISO-8859-1
        // In the third row the character beyond ISO-8859-1 becomes ? in the text column, while the
        // hex column keeps all three raw bytes.
        QCOMPARE(CsvExport::Content(list, delimiter, asString), expected);
    }

    void hexModeStillPutsTextFourth()
    {
        PacketListModel list;
        AddRow(list, "Hi", "", false); // made with "Data as String" off: column 4 is hex
        // Even with asString false, the line matches the one text mode gives.
        QCOMPARE(CsvExport::Content(list, ";", false),
                 QByteArray("7.3.2024 09.05.03;10.77.0.2:40001;;Hi;48 69\r\n"));
    }

    void extensionRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::newRow("none") << "/tmp/report"
                              << "/tmp/report.csv";
        // Only .csv in any case counts; any other extension is kept and .csv is added after it.
        QTest::newRow("other") << "/tmp/report.txt"
                               << "/tmp/report.txt.csv";
        QTest::newRow("mixed case") << "/tmp/data.Csv"
                                    << "/tmp/data.Csv";
        QTest::newRow("upper case") << "/tmp/NAME.CSV"
                                    << "/tmp/NAME.CSV";
    }
    void extensionRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, result);
        QCOMPARE(CsvExport::WithCsvExtension(name), result);
    }

    void savingReplacesOrFailsCleanly()
    {
        QTemporaryDir dir;
        PacketListModel list;
        AddRow(list, "Hi", "", true);
        const QString file = dir.filePath("out.csv");
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The older content is longer than the new line, so a leftover tail would show in the
            // comparison.
            old.write("an older, longer file that must go entirely\r\n");
        }
        QVERIFY(CsvExport::SaveListToCsv(list, file, ";", true));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("7.3.2024 09.05.03;10.77.0.2:40001;;Hi;48 69\r\n"));
        // A subfolder that does not exist makes the save fail, and only the earlier file stays in
        // the folder.
        QVERIFY(!CsvExport::SaveListToCsv(list, dir.filePath("missing/out.csv"), ";", true));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.csv"});
    }

    void savingAsAnOrdinaryUser_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(SaveTargetCases)); ++i)
            QTest::newRow(SaveTargetCases[i].Name) << i;
    }
    void savingAsAnOrdinaryUser()
    {
        QFETCH(int, index);
        QTemporaryDir dir;
        PacketListModel list;
        AddRow(list, "Hi", "", true);
        // Passes the folder, the case, the file name, the older content, the line expected after
        // the save, and a callable that does the save.
        CheckSaveAsUnprivilegedUser(dir.path(), SaveTargetCases[index], "out.csv",
                                    "an older, longer file that must go entirely\r\n",
                                    "7.3.2024 09.05.03;10.77.0.2:40001;;Hi;48 69\r\n",
                                    [&list](const QString &file) {
                                        // list is captured by reference; it lives in this function
                                        // until the call that runs the callable has returned.
                                        return CsvExport::SaveListToCsv(list, file, ";", true);
                                    });
    }
};

QTEST_GUILESS_MAIN(TestCsvExport)
#include "tst_csvexport.moc"
