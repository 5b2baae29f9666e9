#include "tests/support/CaseRows.h"

#include <QProcess>
#include <QTest>

// The ThreadSanitizer run is only worth something if it can still see a race once a test has
// started a process. This starts a program built like the tests that races after starting a
// peer, and passes only if the runtime reported the race (its exit code and its report), with
// the run's own options and suppressions, which the program inherits.
class TestTsanCanary : public QObject
{
    Q_OBJECT

    struct Case
    {
        const char *Name;
        const char *Kind;
        // Why tests/sanitizers/tsan.supp still hides this race, or nullptr: once the entry
        // goes, the row passes and this must go with it.
        const char *HiddenBy;
    };
    static constexpr Case Cases[] = {
        {"two threads on an int after a process start", "int", nullptr},
        {"QtCore copies a buffer another thread writes, after a process start", "copy",
         "called_from_lib:libQt6Core.so.6 ignores every memory access QtCore makes through the C "
         "library, also on our buffers"},
    };

private slots:
    void reportsRaceAfterProcessStart_data() { AddCaseRows(Cases); }
    void reportsRaceAfterProcessStart()
    {
        QFETCH(int, row);
        const Case &c = Cases[row];
        QProcess racer;
        racer.start(QStringLiteral(RACE_AFTER_START), {QString::fromLatin1(c.Kind)});
        QVERIFY2(racer.waitForFinished(60000), qPrintable(racer.errorString()));
        const QByteArray err = racer.readAllStandardError();
        if (c.HiddenBy)
            QEXPECT_FAIL("", c.HiddenBy, Abort);
        QVERIFY2(err.contains("WARNING: ThreadSanitizer: data race"), err.constData());
        QVERIFY2(err.contains("race_after_start.cpp"), err.constData());
        QCOMPARE(racer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(racer.exitCode(), 66);
    }
};

QTEST_GUILESS_MAIN(TestTsanCanary)
#include "tst_tsancanary.moc"
