#pragma once

// The command line of the program: subcommands for scripts, run without a display.

// True when the arguments ask for the command line: the first one names a subcommand, or is
// --version or --help. Anything else starts the desktop program.
bool IsCommandLine(int argc, char **argv);

// Runs the command line under a QCoreApplication; returns the exit code.
int RunCommandLine(int argc, char **argv);
