/*
 * Checks BreakLongRuns against a table of texts and widths. Each row gives the input, the width
 * and the exact output. The rows fix these rules: a run with no space or line feed is cut after
 * width + 1 characters with CR LF. The result gets a closing CR LF unless it already ends in a
 * space or a line feed. A surrogate pair is never split.
 */
#include "update/BreakLongRuns.h"

#include <QTest>

namespace {

const QString Path50 = QStringLiteral("/opt/velox/releases/1.2.0.7/velox-communicator.bin");
// Keeps Path50 at exactly 50 characters, so its row's split of 36 + 14 at width 35 stays right.
static_assert(sizeof("/opt/velox/releases/1.2.0.7/velox-communicator.bin") - 1 == 50);

struct BreakCase
{
    const char *Name;
    QString Text;
    int Width;
    QString Expected;
};

// At width 35 a run is 36 characters long, one more than the width. The row with the emoji keeps
// its surrogate pair whole after 35 x's, so that line is 37 UTF-16 units, and the break comes
// after the pair.
const BreakCase BreakCases[] = {
    {"empty text", QString(), 35, QString()},
    {"the update check's message gets CR LF at its end",
     QStringLiteral("Checking for application updates online. \r\nOne moment please..."), 35,
     QStringLiteral("Checking for application updates online. \r\nOne moment please...\r\n")},
    {"a 50-character path: 36 characters, CR LF, 14 characters, CR LF", Path50, 35,
     Path50.left(36) + QStringLiteral("\r\n") + Path50.mid(36) + QStringLiteral("\r\n")},
    {"one-character last word after a space is kept", QStringLiteral("abc d"), 35,
     QStringLiteral("abc d\r\n")},
    {"ends in a space: nothing added", QStringLiteral("Please wait "), 35,
     QStringLiteral("Please wait ")},
    {"ends in a line feed: nothing added", QStringLiteral("Please wait\n"), 35,
     QStringLiteral("Please wait\n")},
    {"a CR alone is no separator", QStringLiteral("ab\rcd"), 35, QStringLiteral("ab\rcd\r\n")},
    {"exactly 36 characters without a separator", QString(36, u'x'), 35,
     QString(36, u'x') + QStringLiteral("\r\n")},
    {"37 characters: the 37th on a line of its own", QString(37, u'x'), 35,
     QString(36, u'x') + QStringLiteral("\r\nx\r\n")},
    {"a separator as the 36th character ends the run there",
     QString(35, u'x') + QStringLiteral(" yz"), 35, QString(35, u'x') + QStringLiteral(" yz\r\n")},
    {"downloading message with a long address",
     QStringLiteral("TALLYPORT APPLICATION UPDATER\r\n\r\nDownloading file [1]: "
                    "https://velox-communicator.example/update/files/velox-communicator"),
     35,
     QStringLiteral("TALLYPORT APPLICATION UPDATER\r\n\r\nDownloading file [1]: "
                    "https://velox-communicator.example/u\r\npdate/files/velox-communicator\r\n")},
    {"width 3: runs of 4", QStringLiteral("abcdefghij"), 3,
     QStringLiteral("abcd\r\nefgh\r\nij\r\n")},
    {"a character outside the basic plane is not split",
     QString(35, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("yy"), 35,
     QString(35, u'x') + QStringLiteral("\U0001F600") + QStringLiteral("\r\nyy\r\n")},
};

} // namespace

class TestBreakLongRuns : public QObject
{
    Q_OBJECT
private slots:
    // Rows carry only an index into BreakCases, so BreakCase never has to be registered as a
    // column type.
    void breaks_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(BreakCases)); ++i)
            QTest::newRow(BreakCases[i].Name) << i;
    }
    void breaks()
    {
        QFETCH(int, index);
        const BreakCase &c = BreakCases[index];
        // The output must match Expected exactly, including every CR LF added or left out.
        QCOMPARE(BreakLongRuns(c.Text, c.Width), c.Expected);
    }
};

QTEST_GUILESS_MAIN(TestBreakLongRuns)
#include "tst_breaklongruns.moc"
