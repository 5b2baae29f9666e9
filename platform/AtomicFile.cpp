/*
 * Both overloads open a QSaveFile, let it fall back to rewriting in place, fill it and commit. Any
 * failing step puts errorString into *Error and cancels the pending write, so commit is the only
 * step that replaces the target.
 */
#include "platform/AtomicFile.h"

#include <QSaveFile>

bool WriteFileAtomically(const QString &FileName, const QByteArray &Content, QString *Error)
{
    QSaveFile file(FileName);
    file.setDirectWriteFallback(true);
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(Content) == Content.size() && file.commit();
    if (!written) {
        if (Error)
            *Error = file.errorString();
        file.cancelWriting();
    }
    return written;
}

bool WriteFileAtomically(const QString &FileName, const std::function<bool(QIODevice &)> &Write,
                         QString *Error)
{
    QSaveFile file(FileName);
    file.setDirectWriteFallback(true);
    // Checked after Write returns: a device write that failed inside the callback sets this error
    // even when Write still returns true.
    const bool written = file.open(QIODevice::WriteOnly) && Write(file) &&
                         file.error() == QFileDevice::NoError && file.commit();
    if (!written) {
        if (Error)
            *Error = file.errorString();
        file.cancelWriting();
    }
    return written;
}
