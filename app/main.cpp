#include "app/ProgramBody.h"
#include "cli/CommandLine.h"

int main(int argc, char **argv)
{
    // A subcommand, --version or --help is for a script or a terminal: it runs before anything
    // that needs a display. Without them the desktop program starts as always.
    if (IsCommandLine(argc, argv))
        return RunCommandLine(argc, argv);
    return RunProgram(argc, argv);
}
