#include "modbus/MonitorSettingsFile.h"

#include "platform/AtomicFile.h"
#include "platform/Folders.h"

namespace MonitorSettingsFile {

namespace {

const QByteArray ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// The lines of Text, ended by CR LF, LF or CR; a line end at the very end starts no new line.
QStringList Lines(const QString &Text)
{
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        if (c != u'\r' && c != u'\n') {
            line += c;
            continue;
        }
        if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n')
            ++i;
        lines << line;
        line.clear();
    }
    if (!line.isEmpty())
        lines << line;
    return lines;
}

} // namespace

QByteArray Write(const QList<MonitorRow> &Rows)
{
    QByteArray out = ByteOrderMark;
    const auto line = [&out](const QString &Text) { out += Text.toUtf8() + "\r\n"; };
    line(QString::fromLatin1(Header));
    line(QString::number(Rows.size() + 1));
    for (const MonitorRow &r : Rows) {
        QString cells;
        for (int c = MonitorTable::NameColumn; c <= MonitorTable::AccessColumn; ++c)
            cells += r.Cell(c) + u';';
        line(cells);
    }
    return out;
}

QStringList SplitFields(const QString &Line)
{
    QStringList fields;
    const qsizetype n = Line.size();
    qsizetype i = 0;
    while (i < n) {
        QString field;
        if (Line[i] == u'"') {
            for (++i; i < n; ++i) { // an unclosed quote runs to the end of the line
                if (Line[i] != u'"') {
                    field += Line[i];
                } else if (i + 1 < n && Line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        // Plain text, or what follows a closing quote, up to the next ";".
        for (; i < n && Line[i] != u';'; ++i)
            field += Line[i];
        fields << field;
        if (i < n && ++i == n) // the ";" that ends the line starts a last, empty field
            fields << QString();
    }
    return fields;
}

Loaded Read(const QByteArray &Content, const QList<MonitorRow> &Current)
{
    MonitorRow first = Current.value(0);
    const QList<MonitorRow> kept{first};
    if (Content.size() > MaxFileBytes)
        return {Outcome::Malformed, kept};
    const QByteArray bytes = Content.startsWith(ByteOrderMark) ? Content.mid(3) : Content;
    const QStringList lines = Lines(QString::fromUtf8(bytes));
    if (lines.size() < 2 || lines[0].compare(QLatin1String(Header), Qt::CaseInsensitive) != 0)
        return {Outcome::NotSettings, kept};

    bool ok = false;
    int count = lines[1].trimmed().toInt(&ok);
    if (!ok || count < 1 || count - 1 > MaxRows)
        return {Outcome::Malformed, kept};
    count = std::max(count, 2); // a table has at least one data row

    QList<MonitorRow> rows(count - 1);
    first.Checked = false;
    rows[0] = first;
    for (qsizetype k = 2; k < lines.size() && k - 2 < rows.size(); ++k) {
        const QStringList fields = SplitFields(lines[k]);
        for (int c = 0; c < fields.size() && c < MonitorTable::ValueColumn; ++c)
            rows[k - 2].SetCell(MonitorTable::NameColumn + c, fields[c]);
    }
    return {Outcome::Loaded, rows};
}

bool Save(const QString &FileName, const QList<MonitorRow> &Rows, QString *Error)
{
    return WriteFileAtomically(FileName, Write(Rows), Error);
}

QString HistoryPath()
{
    return Folders::UserHistoryFile(QString::fromLatin1(HistoryFileName));
}

} // namespace MonitorSettingsFile
