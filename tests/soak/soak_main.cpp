// The soak under faults: the program's slave and receiver under load for a given time, then its
// figures as `name: value`. Run through scripts/soak.sh, which builds it and runs it in a private
// network namespace. The same executable is the soak's peers: "masters" and "send".

#include "common/VeloxApplication.h"
#include "tests/soak/SoakFigures.h"
#include "tests/soak/SoakParts.h"
#include "tests/soak/SoakPeers.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "masters") == 0)
        return RunMasters(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]),
                          static_cast<unsigned>(std::atoi(argv[4])));
    if (argc == 8 && std::strcmp(argv[1], "send") == 0)
        return RunSender(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])),
                         std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                         std::atoi(argv[7]));
    if (argc != 3 || std::strcmp(argv[1], "run") != 0 || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s run <minutes>\n", argv[0]);
        return 2;
    }
    VeloxApplication app(argc, argv);
    if (!InPrivateNetwork()) {
        std::fprintf(stderr, "run the soak through scripts/netns-run.sh\n");
        return 2;
    }
    ScopedUserFolders folders;
    const int seconds = static_cast<int>(std::atof(argv[2]) * 60);
    SoakFigures f;
    f.Set(QStringLiteral("soak_seconds"), seconds);
    // A box the soak did not ask for is an error the program showed: counted, said and closed,
    // so that it fails the soak instead of hanging it.
    f.Set(QStringLiteral("error_boxes"), 0);
    QTimer errorBoxes;
    QObject::connect(&errorBoxes, &QTimer::timeout, [&f] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box->objectName() == QStringLiteral("ClearListQuestion"))
            return;
        f.Add(QStringLiteral("error_boxes"), 1);
        std::printf("error box: %s\n", qPrintable(box->text()));
        box->close();
    });
    errorBoxes.start(100);
    SoakSlave(seconds / 2, f);
    SoakReceiver(seconds - seconds / 2, f);
    if (f.Get(QStringLiteral("error_boxes")) != 0)
        f.Fail(QStringLiteral("the program showed errors"));
    f.Set(QStringLiteral("peak_rss_kb"), SampleProcess().PeakRssKb);
    f.Set(QStringLiteral("rss_after_kb"), SampleProcess().RssKb);
    f.Set(QStringLiteral("threads_after"), SampleProcess().Threads);
    f.Print();
    return f.Failures().isEmpty() ? 0 : 1;
}
