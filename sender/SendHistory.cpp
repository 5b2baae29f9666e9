/*
 * Keeps the sender's data history as a list with the most recent entry first, capped at
 * MaxEntries, and reads and writes it as code-page lines.
 */
#include "sender/SendHistory.h"

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"

#include <QFile>

bool TSendHistory::Add(QStringList &Entries, const QString &Text)
{
    if (Entries.contains(Text, Qt::CaseInsensitive))
        return false;
    // Dropping the last entry before prepending keeps the size at MaxEntries: with 30 entries the
    // 30th goes and the new text becomes the first.
    if (Entries.size() >= MaxEntries)
        Entries.removeLast();
    Entries.prepend(Text);
    return true;
}

QStringList TSendHistory::Load(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    while (entries.size() < MaxEntries && !file.atEnd()) {
        QByteArray line = file.readLine();
        // LF is stripped, then CR, so lines ended by CR LF or by a bare LF both load, and a final
        // line with no end is kept.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        entries.append(FromSystemCodePage(line));
    }
    return entries;
}

bool TSendHistory::Save(const QString &FileName, const QStringList &Entries)
{
    QByteArray content;
    for (const QString &e : Entries)
        content += ToSystemCodePage(e) + "\r\n";
    return WriteFileAtomically(FileName, content);
}
