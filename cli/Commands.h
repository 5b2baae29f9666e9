#pragma once

#include <QStringList>

// The subcommands of the command line. Each takes its arguments with its own name first and
// returns the process's exit code (see Cli::ExitCode). They run under a QCoreApplication.
int RunListen(const QStringList &Arguments);
int RunSend(const QStringList &Arguments);
int RunModbus(const QStringList &Arguments);
int RunDiscover(const QStringList &Arguments);
int RunSlave(const QStringList &Arguments);
