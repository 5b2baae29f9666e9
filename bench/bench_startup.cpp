// Time from process start to the main window shown (offscreen), median of several starts, each
// on a clean account; compared in the same run with a bare Qt Widgets program that shows one
// empty window (this executable started with --bare).
#include "BenchFigures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using BenchFigures::Median;

double TimeToShown(const QString &program, const QStringList &args)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VELOX_REPORT_SHOWN", "1");
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    while (!p.canReadLine())
        if (!p.waitForReadyRead(10000))
            return -1;
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (!p.readLine().startsWith("shown"))
        return -1;
    p.waitForFinished(10000);
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare") {
        QApplication app(argc, argv);
        QWidget w;
        w.resize(933, 546);
        w.show();
        QTimer::singleShot(0, &app, [] {
            std::printf("shown\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        return QApplication::exec();
    }
    QCoreApplication app(argc, argv);
    constexpr int Starts = 9;
    std::vector<double> program;
    std::vector<double> bare;
    TimeToShown(VELOX_EXECUTABLE, {}); // warms the file cache
    for (int i = 0; i < Starts; ++i) {
        program.push_back(TimeToShown(VELOX_EXECUTABLE, {}));
        bare.push_back(TimeToShown(QCoreApplication::applicationFilePath(), {"--bare"}));
        std::printf("start %d: program %.1f ms, bare Qt window %.1f ms\n", i + 1, program.back(),
                    bare.back());
    }
    const double programMs = Median(program);
    const double bareMs = Median(bare);
    std::printf("startup_ms_median: %.1f\n", programMs);
    std::printf("startup_bare_qt_ms_median: %.1f\n", bareMs);
    // Both medians come from the same run, so the ratio holds whatever else loads the machine.
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    std::printf("startup_ratio_vs_bare_qt: %.2f (goal <= 2.0; load %.2f)\n",
                programMs > 0 && bareMs > 0 ? programMs / bareMs : -1, load);
    return 0;
}
