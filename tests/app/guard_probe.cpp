// A stand-in program for the single-instance tests: runs the guard for an installation path
// given on the command line and reports what happens on standard output.
//
//   guard_probe <installation path> <maximum>
//
// Prints "RUN" or "END" (then exits with 3), later "RAISE <token>" for every refused start.
// Reads commands from standard input: "count" prints "COUNT <n>", "exit" runs the exit hook
// and ends.
#include "app/InstanceGuard.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    InstanceGuard guard(path);
    if (guard.GuardSingleInstance(QByteArray(argv[2]).toInt())) {
        std::printf("END\n");
        std::fflush(stdout);
        return 3;
    }
    std::printf("RUN\n");
    std::fflush(stdout);
    QObject::connect(&guard, &InstanceGuard::RestoreRequested, [](const QString &token) {
        std::printf("RAISE %s\n", token.isEmpty() ? "-" : token.toUtf8().constData());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        const QByteArray command = QByteArray(line, n > 0 ? n : 0).trimmed();
        if (n <= 0 || command == "exit") {
            guard.ExitHook();
            app.quit();
        } else if (command == "count") {
            std::printf("COUNT %d\n", InstanceGuard::QueryInstanceCount(path));
            std::fflush(stdout);
        }
    });
    return QCoreApplication::exec();
}
