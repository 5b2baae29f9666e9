#pragma once

#include <QString>

// Makes a message fit a narrow label that wraps only at spaces: a run of more than Width + 1
// characters without a space or line feed (a long address or path) gets a CR LF after every
// Width + 1 of its characters, and a message whose last run does not end in a space or line feed
// gets a CR LF at its end. A CR alone does not count as a separator. An empty text stays empty.
QString BreakLongRuns(const QString &Text, int Width);
