#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: its input as Qt bytes, inputs of several parts, and the check
// that stops the run on a wrong result, so that libFuzzer keeps the input that showed it.
namespace FuzzInput {

inline QByteArray Bytes(const uint8_t *Data, size_t Size)
{
    return QByteArray(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
}

// The parts of an input, separated by lines of "~~~" alone, so that seed files stay readable.
inline QList<QByteArray> Parts(const QByteArray &Input)
{
    static const QByteArray separator = QByteArrayLiteral("\n~~~\n");
    QList<QByteArray> parts;
    qsizetype from = 0;
    for (qsizetype at = Input.indexOf(separator); at >= 0; at = Input.indexOf(separator, from)) {
        parts << Input.mid(from, at - from);
        from = at + separator.size();
    }
    parts << Input.mid(from);
    return parts;
}

// Aborts with What on standard error when Ok is false.
inline void Expect(bool Ok, const char *What)
{
    if (Ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", What);
    std::abort();
}

// Some code posts events or asks for the application's locale; one application serves all runs.
inline void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        new QCoreApplication(argc, argv);
}

} // namespace FuzzInput
