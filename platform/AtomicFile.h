#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Writes Content to FileName so that a reader finds the old file or the whole new one, never a
// part of either: the bytes go to a temporary file beside it, which then takes its place. A
// folder the user may not write can hold a file the user may; no temporary file can go there, so
// the file is rewritten in place rather than not at all. Returns false when nothing could be
// written, with the reason in *Error when given; an existing file then stays as it was, except
// where a rewrite in place failed part way.
bool WriteFileAtomically(const QString &FileName, const QByteArray &Content,
                         QString *Error = nullptr);

// The same for content made while it is written, too large to hold in memory twice: Write puts
// the bytes into the device and returns false to give up, which leaves things as a failed write
// does.
bool WriteFileAtomically(const QString &FileName, const std::function<bool(QIODevice &)> &Write,
                         QString *Error = nullptr);
