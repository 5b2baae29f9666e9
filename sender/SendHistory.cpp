#include "sender/SendHistory.h"

#include "platform/CodePage.h"

#include <QFile>
#include <QSaveFile>

bool TSendHistory::Add(QStringList &Entries, const QString &Text)
{
    if (Entries.contains(Text, Qt::CaseInsensitive))
        return false;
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
    QSaveFile file(FileName);
    // A folder the user may not write, holding a history file the user may: no temporary file
    // can go beside it, so the file is rewritten in place rather than not at all.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
