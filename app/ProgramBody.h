#pragma once

class QWidget;
class QString;

// The program from start to end: the single-instance guard, the application, the main window
// and the message loop. Returns the process's exit code.
int RunProgram(int argc, char **argv);

// Brings a window back from the task bar and to the front, handing on the activation token of
// the start that asked for it.
void RestoreAndRaise(QWidget *Window, const QString &ActivationToken);

// True when Qt has a display to draw on (or a platform that needs none).
bool HasDisplay();
